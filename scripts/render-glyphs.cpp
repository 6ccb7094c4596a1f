// Renders the buttons' glyphs from their SVG sources through the toolkit's SVG icon engine, at the
// size each button draws it (the SVG's own size) and at 2x and 3x that, into NAME.png, NAME@2x.png
// and NAME@3x.png. Run by scripts/render-glyphs.sh; not part of the build.

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QXmlStreamReader>

#include <cstdio>

static QSize svgSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("svg"))
            return {xml.attributes().value("width").toInt(), xml.attributes().value("height").toInt()};
    }
    return {};
}

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: render-glyphs OUT_DIR FILE.svg...\n");
        return 2;
    }
    const QDir out(arguments.at(1));
    for (const QString& source : arguments.mid(2)) {
        const QSize size = svgSize(source);
        const QIcon icon(source);
        if (size.isEmpty() || icon.isNull()) {
            std::fprintf(stderr, "%s: no SVG size, or no SVG icon engine (install qt6-svg-dev)\n", qPrintable(source));
            return 1;
        }
        const QString name = QFileInfo(source).completeBaseName();
        for (int scale = 1; scale <= 3; ++scale) {
            QImage image = icon.pixmap(size, scale).toImage().convertToFormat(QImage::Format_ARGB32);
            image.setDevicePixelRatio(1);
            if (image.size() != size * scale) {
                std::fprintf(stderr, "%s: rendered %dx%d at %dx\n", qPrintable(source), image.width(), image.height(), scale);
                return 1;
            }
            const QString file = out.filePath(name + (scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale)) + ".png");
            if (!image.save(file, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
        }
    }
    return 0;
}
