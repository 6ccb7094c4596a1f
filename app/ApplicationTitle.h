#pragma once

#include <string>
#include <string_view>

namespace app {

// The application title made from the executable's path: the file name cut before its first ".",
// with every character after the first in lower case ("ChangeYearToval.exe" -> "Changeyeartoval").
std::string applicationTitle(std::string_view executablePath);

} // namespace app
