#pragma once

#include "bench/Clock.h"
#include "bench/MemoryMap.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>
#include <utility>

namespace bench {

// Runs an action once a window has been painted for the first time, i.e. once it is on screen:
// the action is queued behind the paint, so it runs after the paint has completed.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* window, std::function<void()> action)
        : QObject(window), action_(std::move(action))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && action_) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(this, std::exchange(action_, {}), Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> action_;
};

// The whole life of a floor program's window: shows it, reports show_us once show returns and
// shown_us (with the memory map) once it is painted, and then ends the event loop.
inline int showUntilFirstPaint(QWidget& window)
{
    new FirstPaint(&window, [] {
        report("shown_us", microsSinceLaunch());
        reportMemoryMap();
        QCoreApplication::quit();
    });
    window.show();
    report("show_us", microsSinceLaunch());
    return QCoreApplication::exec();
}

} // namespace bench
