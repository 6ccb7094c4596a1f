// The fonts of both windows: each named family draws as itself or as its stand-in, and every text
// of the windows draws with real glyphs, never the empty box of a missing one.

#include "rules/Messages.h"
#include "ui/Fonts.h"
#include "ui/Login.h"
#include "ui/MsgUn.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QTextLayout>
#include <QtTest>

namespace {

// The glyph indexes that the text gets in the font; 0 is the box drawn for a character that no font
// at hand has.
QList<quint32> glyphsOf(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<quint32> glyphs;
    for (const QGlyphRun& run : layout.glyphRuns())
        glyphs += run.glyphIndexes();
    return glyphs;
}

} // namespace

class FontsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ui::registerFontSubstitutes();
        fr_Login = new Tfr_Login;
        MsgFM = new TMsgFM;
        // The box holds a message only while it shows one; one of its messages stands for all.
        const auto message = rules::messages::enterNewYear;
        MsgFM->findChild<QLabel*>(QStringLiteral("Msg"))
            ->setText(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
    }
    void cleanupTestCase()
    {
        delete MsgFM;
        delete fr_Login;
    }

    void namedFamilyOrItsStandIn_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("standIn");
        for (const auto& entry : ui::fontSubstitutes)
            QTest::newRow(entry.family) << QString::fromUtf8(entry.family) << QString::fromUtf8(entry.substitute);
    }
    void namedFamilyOrItsStandIn()
    {
        QFETCH(QString, family);
        QFETCH(QString, standIn);
        const QString drawnWith = QFontInfo(QFont(family)).family();
        QVERIFY2(drawnWith == family || drawnWith == standIn,
                 qPrintable(family + QStringLiteral(" draws as ") + drawnWith));
    }

    // A stand-in is declared whether or not its family is installed; an installed family must still
    // draw as itself.
    void installedFamilyIsNotReplaced()
    {
        const QString installed = QStringLiteral("DejaVu Sans");
        QCOMPARE(QFontInfo(QFont(installed)).family(), installed);
        QFont::insertSubstitution(installed, QStringLiteral("Liberation Serif"));
        const QString drawnWith = QFontInfo(QFont(installed)).family();
        QFont::removeSubstitutions(installed);
        QCOMPARE(drawnWith, installed);
    }

    void textsDrawWithGlyphs_data()
    {
        QTest::addColumn<QWidget*>("item");
        for (QWidget* window : {static_cast<QWidget*>(fr_Login), static_cast<QWidget*>(MsgFM)}) {
            for (QWidget* item : window->findChildren<QWidget*>()) {
                if (qobject_cast<QLabel*>(item) || qobject_cast<QAbstractButton*>(item))
                    QTest::newRow(qPrintable(item->objectName())) << item;
            }
        }
    }
    void textsDrawWithGlyphs()
    {
        QFETCH(QWidget*, item);
        item->ensurePolished();
        const auto* label = qobject_cast<QLabel*>(item);
        const QString text = label ? label->text() : qobject_cast<QAbstractButton*>(item)->text();
        QVERIFY(!text.isEmpty());
        const QList<quint32> glyphs = glyphsOf(text, item->font());
        QVERIFY(!glyphs.isEmpty());
        QVERIFY2(!glyphs.contains(0u), qPrintable(text + QStringLiteral(" in ") + QFontInfo(item->font()).family()));
    }
};

QTEST_MAIN(FontsTest)
#include "FontsTest.moc"
