#pragma once

#include <string>
#include <string_view>

namespace rules {

// The text of the error box: the message, with "." added when its last character sorts after ".",
// so "... value" gets a full stop while "...'SK'." or "(x)" stay as they are.
std::string errorDisplayText(std::string_view message);

} // namespace rules
