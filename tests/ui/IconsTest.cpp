// The buttons' glyphs are built into the window's library, which registers them itself: each window
// made without the program's main(), as here, draws its glyphs, whichever window comes first. Each
// glyph is compared with the reference picture beside this test (glyphs/), rendered once from the
// SVG drawings the buttons showed through the toolkit's SVG engine, so the buttons look as they did.
// Run once as it is and once with "--scale 2", the operator's 200 % display.

#include "ui/Login.h"
#include "ui/MsgUn.h"

#include <QPixmapCache>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>
#include <memory>

// Q_INIT_RESOURCE and Q_CLEANUP_RESOURCE name the resource's own function, outside every namespace.
static void unregisterIcons()
{
    Q_CLEANUP_RESOURCE(icons);
}

static void registerReferences()
{
    Q_INIT_RESOURCE(glyphs);
}

// The largest difference of one colour channel between two pictures of one size, both unpremultiplied.
static int largestChannelDifference(const QImage& left, const QImage& right)
{
    const QImage a = left.convertToFormat(QImage::Format_ARGB32);
    const QImage b = right.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // A colour under full transparency is no colour at all.
            if (qAlpha(p) == 0 && qAlpha(q) == 0)
                continue;
            largest = std::max({largest, std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                                std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

class IconsTest : public QObject {
    Q_OBJECT

public:
    explicit IconsTest(int scale) : scale(scale) {}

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
        QTest::addColumn<QString>("glyph");
        QTest::newRow("message box, confirm") << true << "BitBtn1" << "tick-spaced";
        QTest::newRow("year-change window, confirm") << false << "OkBitBtn" << "tick";
        QTest::newRow("year-change window, cancel") << false << "CancelBitBtn" << "cross";
        QTest::newRow("year-change window, server") << false << "btn_con_server" << "server";
    }
    void buttonsDrawTheirGlyphs()
    {
        QFETCH(bool, messageBox);
        QFETCH(QString, button);
        QFETCH(QString, glyph);
        QVERIFY(!QFile::exists(QStringLiteral(":/icons/tick.png")));
        std::unique_ptr<QWidget> window;
        if (messageBox)
            window = std::make_unique<TMsgFM>();
        else
            window = std::make_unique<Tfr_Login>();
        const auto* pushButton = window->findChild<QPushButton*>(button);
        QVERIFY(pushButton);
        QCOMPARE(pushButton->devicePixelRatio(), qreal(scale));

        const QImage drawn = pushButton->icon().pixmap(pushButton->iconSize(), scale).toImage();
        const QString name = scale == 1 ? glyph : QStringLiteral("%1@%2x").arg(glyph).arg(scale);
        const QImage reference(QStringLiteral(":/references/%1.png").arg(name));
        QVERIFY2(!reference.isNull(), qPrintable(name));
        QCOMPARE(drawn.size(), pushButton->iconSize() * scale);
        QCOMPARE(drawn.size(), reference.size());
        QVERIFY2(largestChannelDifference(drawn, reference) <= 8,
                 qPrintable(QStringLiteral("%1 differs from its reference by %2 in a channel")
                                .arg(name)
                                .arg(largestChannelDifference(drawn, reference))));
    }

private:
    int scale;
};

// "--scale N" draws at N times the size, as a display set to N00 % does. It goes before the
// application exists, since the toolkit reads the scale once; it is set here rather than outside,
// since Wine does not pass the toolkit's variables on to a Windows program.
int main(int argc, char* argv[])
{
    int scale = 1;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--scale" && i + 1 < argc)
            scale = std::atoi(argv[++i]);
        else
            arguments.push_back(argv[i]);
    }
    if (scale < 1 || scale > 3) {
        std::fprintf(stderr, "--scale takes 1, 2 or 3\n");
        return 2;
    }
    if (scale != 1)
        qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    int count = int(arguments.size());
    QApplication app(count, arguments.data());
    registerReferences();
    IconsTest test(scale);
    return QTest::qExec(&test, count, arguments.data());
}

#include "IconsTest.moc"
