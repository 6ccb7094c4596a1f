#include "ui/DropDownList.h"

#include <QAbstractItemView>

void DropDownList::hidePopup()
{
    // The toolkit also calls this when nothing is dropped down; only a real close-up counts.
    const bool droppedDown = view()->window()->isVisible();
    QComboBox::hidePopup();
    if (droppedDown)
        QMetaObject::invokeMethod(this, &DropDownList::closedUp, Qt::QueuedConnection);
}
