#include "ui/Fonts.h"

#include <QFont>
#include <QString>

namespace ui {

// The toolkit consults a family's substitutes only when the family itself is not installed, so they
// are declared for every named family without asking the font database first: asking would make it
// enumerate every installed font at start-up, before the first window needs any.
void registerFontSubstitutes()
{
    for (const auto& entry : fontSubstitutes)
        QFont::insertSubstitution(QString::fromUtf8(entry.family), QString::fromUtf8(entry.substitute));
}

} // namespace ui
