#pragma once

namespace ui {

// Registers the forms' glyphs (icons.qrc). They are built into this static library, whose resources
// no one registers by merely linking it: each form calls this before it is set up, so a window made
// without the program's main(), as in the tests, has its glyphs too.
void initIconResources();

} // namespace ui
