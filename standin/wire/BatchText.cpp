#include "standin/wire/BatchText.h"
#include "text/Text.h"

namespace standin {

namespace {

// UTF-16 units converted at a time: small beside a large batch, large beside the work of a call.
constexpr std::size_t piece = 64 * 1024;

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit < 0xDC00;
}

} // namespace

std::string utf8FromUtf16Bytes(const std::uint8_t* data, std::size_t size)
{
    const std::size_t units = size / 2;
    std::string utf8;
    utf8.reserve(units);  // exact for ASCII; other text grows it
    std::u16string part;
    part.reserve(piece + 1);
    for (std::size_t at = 0; at < units;) {
        part.clear();
        const std::size_t end = std::min(units, at + piece);
        for (; at < end; ++at)
            part.push_back(static_cast<char16_t>(data[2 * at] | (data[2 * at + 1] << 8)));
        // A surrogate pair stays whole.
        if (at < units && isHighSurrogate(part.back())) {
            part.push_back(static_cast<char16_t>(data[2 * at] | (data[2 * at + 1] << 8)));
            ++at;
        }
        utf8 += text::toUtf8(part);
    }
    return utf8;
}

} // namespace standin
