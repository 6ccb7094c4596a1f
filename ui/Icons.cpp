#include "ui/Icons.h"

#include <QDir>

// Q_INIT_RESOURCE names the resource's own function, which lies outside every namespace.
static void registerIcons()
{
    Q_INIT_RESOURCE(icons);
}

namespace ui {

void initIconResources()
{
    registerIcons();
}

} // namespace ui
