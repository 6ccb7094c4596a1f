// The start-up floor: a bare Qt Widgets program that shows one empty window of the tool's size and
// exits once it is on screen. Reports shown_us, the time from launch to the first paint.

#include "bench/Clock.h"
#include "bench/FirstPaint.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(431, 240);
    new bench::FirstPaint(&window, [] {
        bench::report("shown_us", bench::microsSinceLaunch());
        QCoreApplication::quit();
    });
    window.show();
    return QApplication::exec();
}
