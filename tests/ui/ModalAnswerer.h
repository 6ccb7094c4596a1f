#pragma once

#include <QApplication>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

// Answers the modal boxes that the code under test shows: a timer looks for the active modal window,
// notes what it shows, and runs an action on it (by default Enter on its focused control).
class ModalAnswerer : public QObject {
public:
    struct Box {
        bool isErrorBox = false;  // the error box, else the tool's message box
        QString title;
        QString text;
        QString focused;          // object name of the box's focused control
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttonCount = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
    };
    using Action = std::function<void(QWidget* box)>;

    ModalAnswerer()
    {
        connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
        timer_.start(10);
    }

    void setAction(Action action) { action_ = std::move(action); }
    // Gives the activation back only this long after a box has closed, once the handler that showed
    // it has gone on (as a window manager does, or an operator's click on a bare X server); by
    // default at once, before the handler goes on.
    void setReactivationDelay(int milliseconds) { reactivationDelay_ = milliseconds; }
    // What the boxes, in the order shown, held when they were answered.
    const QList<Box>& boxes() const { return boxes_; }
    void clear() { boxes_.clear(); }

    static void press(QWidget* box, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = box->focusWidget() ? box->focusWidget() : box;
        QTest::keyClick(target, key, modifiers);
    }

private:
    void poll()
    {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || !box->isVisible() || box == answered_)
            return;
        Box seen;
        seen.title = box->windowTitle();
        seen.focused = box->focusWidget() ? box->focusWidget()->objectName() : QString();
        seen.direction = box->layoutDirection();
        if (auto* errorBox = qobject_cast<QMessageBox*>(box)) {
            seen.isErrorBox = true;
            seen.text = errorBox->text();
            seen.icon = errorBox->icon();
            seen.buttonCount = int(errorBox->buttons().size());
        } else if (auto* panel = box->findChild<QLabel*>(QStringLiteral("Msg"))) {
            seen.text = panel->text();
        }
        boxes_.append(seen);
        if (action_)
            action_(box);
        else
            press(box, Qt::Key_Return);
        // A box still open after its action is not answered twice; a dismissed one may come again.
        answered_ = box->isVisible() ? box : nullptr;
        if (!box->isVisible()) {
            if (reactivationDelay_ < 0)
                reactivateWindowBelow();
            else
                QTimer::singleShot(reactivationDelay_, this, &ModalAnswerer::reactivateWindowBelow);
        }
    }

    // A desktop gives the activation back to the window under a closed box; the offscreen platform
    // does not, so it is done here, as the window manager would.
    static void reactivateWindowBelow()
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->windowType() != Qt::Popup
                && !window->inherits("QMessageBox") && window->objectName() != QLatin1String("MsgFM")) {
                QApplication::setActiveWindow(window);
                return;
            }
        }
    }

    QTimer timer_;
    Action action_;
    QList<Box> boxes_;
    QPointer<QWidget> answered_;
    int reactivationDelay_ = -1;
};
