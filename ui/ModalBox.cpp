#include "ui/ModalBox.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QSet>

namespace ui {

namespace {

// Watches every key of the program: which keys were pressed while a box was shown and are still
// down, and which of them are kept from the windows until released, once the box has closed.
class HeldKeys : public QObject {
public:
    static HeldKeys& instance()
    {
        static auto* keys = new HeldKeys(qApp);
        return *keys;
    }

    void boxShown() { pressedInBox_.clear(); }
    void boxClosed() { heldOver_ = pressedInBox_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto* key = static_cast<const QKeyEvent*>(event);
            // Auto-repeat comes as presses, or on some systems as release and press pairs; only the
            // last release lets the key go.
            const bool letGo = event->type() == QEvent::KeyRelease && !key->isAutoRepeat();
            if (heldOver_.contains(key->key())) {
                if (letGo)
                    heldOver_.remove(key->key());
                return true;
            }
            // A new key pressed means the held ones are let go, even when their release never came
            // (a desktop that hands the keyboard back to the window only after the key went up):
            // a system repeats only the last key pressed, so nothing more of them is the box's.
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
                heldOver_.clear();
            if (event->type() == QEvent::KeyPress)
                pressedInBox_.insert(key->key());
            else if (letGo)
                pressedInBox_.remove(key->key());
            break;
        }
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit HeldKeys(QObject* application) : QObject(application) { application->installEventFilter(this); }

    QSet<int> pressedInBox_;
    QSet<int> heldOver_;
};

} // namespace

void runModal(QDialog& box)
{
    HeldKeys& keys = HeldKeys::instance();
    keys.boxShown();
    // Taken when the box finishes, inside the key press that closes it, before any event the window
    // behind may get once the box is gone.
    const auto connection = QObject::connect(&box, &QDialog::finished, &keys, [&keys] { keys.boxClosed(); });
    box.exec();
    QObject::disconnect(connection);
}

} // namespace ui
