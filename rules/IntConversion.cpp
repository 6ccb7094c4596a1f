#include "rules/IntConversion.h"

#include <optional>

namespace rules {

namespace {
// The whole text goes into the message. A NUL in it would end the message wherever it is read as a
// C string (what() is one), so it is shown as U+FFFD instead.
std::string conversionMessage(std::string_view text)
{
    std::string message = "'";
    for (char c : text) {
        if (c == '\0')
            message += "\xEF\xBF\xBD";
        else
            message += c;
    }
    message += "' is not a valid integer value";
    return message;
}
} // namespace

ConversionError::ConversionError(std::string_view text) : std::runtime_error(conversionMessage(text)) {}

namespace {

std::optional<unsigned> hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

std::optional<std::uint32_t> parseHex(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        auto digit = hexDigitValue(c);
        // A ninth significant digit would shift bits out of the 32-bit pattern.
        if (!digit || value > 0x0FFFFFFFu)
            return std::nullopt;
        value = value << 4 | *digit;
    }
    return value;
}

// The magnitude of a decimal number, up to 2^31 (which only a negative number may reach).
std::optional<std::uint32_t> parseDecimal(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 0x80000000u)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::int32_t toInt32(std::string_view text)
{
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);

    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }

    std::optional<std::uint32_t> magnitude;
    bool hex = false;
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
        hex = true;
        magnitude = parseHex(rest.substr(1));
    } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
        hex = true;
        magnitude = parseHex(rest.substr(2));
    } else {
        magnitude = parseDecimal(rest);
    }

    if (!magnitude || (!hex && !negative && *magnitude > 0x7FFFFFFFu))
        throw ConversionError(text);

    // Unsigned arithmetic wraps, which is exactly the two's-complement pattern wanted here.
    std::uint32_t pattern = negative ? 0u - *magnitude : *magnitude;
    return static_cast<std::int32_t>(pattern);
}

} // namespace rules
