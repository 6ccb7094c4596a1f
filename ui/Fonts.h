#pragma once

namespace ui {

// The fonts the windows name, as the tool always has, each with the free font of the same kind
// that stands in for it where it is not installed, so Persian text never shows as empty boxes.
struct FontSubstitute {
    const char* family;
    const char* substitute;
};

inline constexpr FontSubstitute fontSubstitutes[] = {
    {"B Titr", "Titr"},
    {"B Homa", "Homa"},
    {"Tahoma", "DejaVu Sans"},
    {"Arial", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"},
};

// Registers the stand-ins of fontSubstitutes; each one is used only where its family is not
// installed.
void registerFontSubstitutes();

} // namespace ui
