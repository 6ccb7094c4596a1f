// The start-up floor: a bare Qt Widgets program that shows one empty window of the tool's size and
// exits once it is on screen. Reports shown_us, the time from launch to the first paint, and the
// times at which main began, the application object was made and show returned.
//   bench-bare-window [--text]   with --text, the window holds one line of Persian text, to show
//                                what drawing any text at all costs (fonts, shaping)

#include "bench/Clock.h"
#include "bench/FirstPaint.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char* argv[])
{
    bench::report("main_us", bench::microsSinceLaunch());
    const bool withText = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    QApplication application(argc, argv);
    bench::report("application_us", bench::microsSinceLaunch());
    QWidget window;
    window.setFixedSize(431, 240);
    if (withText) {
        window.setLayoutDirection(Qt::RightToLeft);
        auto* label = new QLabel(QStringLiteral("بانک اطلاعاتي :"), &window);
        label->setGeometry(10, 10, 411, 30);
    }
    return bench::showUntilFirstPaint(window);
}
