#include "ui/Fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace ui {

void registerFontSubstitutes()
{
    static const struct {
        const char* family;
        const char* substitute;
    } substitutes[] = {
        {"B Titr", "Titr"},
        {"B Homa", "Homa"},
        {"Tahoma", "DejaVu Sans"},
        {"Arial", "Liberation Sans"},
        {"Times New Roman", "Liberation Serif"},
    };
    const QStringList installed = QFontDatabase::families();
    for (const auto& entry : substitutes) {
        const QString family = QString::fromUtf8(entry.family);
        if (!installed.contains(family, Qt::CaseInsensitive))
            QFont::insertSubstitution(family, QString::fromUtf8(entry.substitute));
    }
}

} // namespace ui
