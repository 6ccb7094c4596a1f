#include "ui/DropDownList.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>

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
}

void DropDownList::hidePopup()
{
    // The toolkit also calls this when nothing is dropped down; only a real close-up counts.
    const bool droppedDown = view()->window()->isVisible();
    QComboBox::hidePopup();
    if (droppedDown && !closingWithoutChoice_)
        QMetaObject::invokeMethod(this, &DropDownList::closedUp, Qt::QueuedConnection);
}

void DropDownList::clearEntries()
{
    closingWithoutChoice_ = true;
    hidePopup();
    closingWithoutChoice_ = false;
    clear();
}
