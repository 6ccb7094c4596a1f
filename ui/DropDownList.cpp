#include "ui/DropDownList.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QEvent>

namespace {

// The items are drawn by the toolkit's own delegate, in the style of the platform, only at the list's
// item height.
class FixedHeightItems : public QAbstractItemDelegate {
public:
    FixedHeightItems(QAbstractItemDelegate* drawing, const DropDownList* list)
        : QAbstractItemDelegate(const_cast<DropDownList*>(list)), drawing_(drawing), list_(list)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        drawing_->paint(painter, option, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {drawing_->sizeHint(option, index).width(), list_->itemHeight()};
    }

private:
    QAbstractItemDelegate* drawing_;
    const DropDownList* list_;
};

} // namespace

DropDownList::DropDownList(QWidget* parent) : QComboBox(parent)
{
    setItemDelegate(new FixedHeightItems(itemDelegate(), this));
    // The drop-down part is closed by hidePopup only on some ways: the toolkit closes every pop-up
    // itself when the program loses the activation. Its hiding is the one sign common to all.
    view()->window()->installEventFilter(this);
}

bool DropDownList::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && watched == view()->window() && !closingWithoutChoice_)
        QMetaObject::invokeMethod(this, &DropDownList::closedUp, Qt::QueuedConnection);
    return QComboBox::eventFilter(watched, event);
}

void DropDownList::clearEntries()
{
    closingWithoutChoice_ = true;
    hidePopup();
    closingWithoutChoice_ = false;
    clear();
}
