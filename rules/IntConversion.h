#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rules {

// Raised when a text is not an integer; the message is "'TEXT' is not a valid integer value".
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(std::string_view text);
};

// Converts a text to a signed 32-bit integer the way the year rule expects: leading spaces are
// skipped, then an optional sign, then decimal digits, or hexadecimal digits after "$", "x" or "0x"
// (at most eight significant ones, taken as a 32-bit pattern, so "$FFFFFFFF" is -1). Anything else
// raises ConversionError.
std::int32_t toInt32(std::string_view text);

} // namespace rules
