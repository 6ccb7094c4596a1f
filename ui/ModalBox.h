#pragma once

class QDialog;

namespace ui {

// Shows a box modally and returns once it has closed. A key still held down when the box closes
// (the Enter that dismissed it, held a moment, its auto-repeat, or the press a system sends again
// when the window behind gets the keyboard back) belongs to the box: none of its presses or
// releases reaches any window until the key is released, or until another key is pressed (its
// release may never reach the program).
void runModal(QDialog& box);

} // namespace ui
