// The buttons' glyphs are built into the window's library, which registers them itself: each window
// made without the program's main(), as here, draws its glyphs, whichever window comes first.

#include "ui/Login.h"
#include "ui/MsgUn.h"

#include <QPixmapCache>
#include <QPushButton>
#include <QtTest>

#include <memory>

// Q_CLEANUP_RESOURCE names the resource's own function, which lies outside every namespace.
static void unregisterIcons()
{
    Q_CLEANUP_RESOURCE(icons);
}

class IconsTest : public QObject {
    Q_OBJECT

private slots:
    // Each case starts with no glyphs registered, so only the window it makes can bring them.
    void init()
    {
        unregisterIcons();
        QPixmapCache::clear();
    }

    void buttonsDrawTheirGlyphs_data()
    {
        QTest::addColumn<bool>("messageBox");
        QTest::addColumn<QString>("button");
        QTest::newRow("message box, confirm") << true << "BitBtn1";
        QTest::newRow("year-change window, confirm") << false << "OkBitBtn";
        QTest::newRow("year-change window, cancel") << false << "CancelBitBtn";
        QTest::newRow("year-change window, server") << false << "btn_con_server";
    }
    void buttonsDrawTheirGlyphs()
    {
        QFETCH(bool, messageBox);
        QFETCH(QString, button);
        QVERIFY(!QFile::exists(QStringLiteral(":/icons/tick.svg")));
        std::unique_ptr<QWidget> window;
        if (messageBox)
            window = std::make_unique<TMsgFM>();
        else
            window = std::make_unique<Tfr_Login>();
        const auto* pushButton = window->findChild<QPushButton*>(button);
        QVERIFY(pushButton);
        QVERIFY(!pushButton->icon().pixmap(16, 16).isNull());
    }
};

QTEST_MAIN(IconsTest)
#include "IconsTest.moc"
