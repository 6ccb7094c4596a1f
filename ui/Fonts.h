#pragma once

namespace ui {

// The windows name their fonts as the tool always has ("B Titr", "B Homa", "Tahoma", "Arial",
// "Times New Roman"); where one is not installed, a free font of the same kind stands in for it,
// so Persian text never shows as empty boxes.
void registerFontSubstitutes();

} // namespace ui
