#pragma once

#include <string>
#include <string_view>

namespace rules {

// The text of the error box: the message, with "." added when its last character sorts after ".",
// so "... value" gets a full stop while "...'SK'." or "(x)" stay as they are.
std::string errorDisplayText(std::string_view message);

// The application title made from the executable's path: the file name cut before its first ".",
// with every character after the first in lower case ("ChangeYearToval.exe" -> "Changeyeartoval").
std::string applicationTitle(std::string_view executablePath);

} // namespace rules
