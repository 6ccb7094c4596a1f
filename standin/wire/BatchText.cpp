#include "standin/wire/BatchText.h"
#include "text/Text.h"

#include <algorithm>
#include <utility>

namespace standin {

namespace {

// Bytes of UTF-16 converted at a time: small beside a large batch, large beside the work of a call.
constexpr std::size_t piece = 256 * 1024;

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit < 0xDC00;
}

char16_t unitAt(const Bytes& bytes, std::size_t at)
{
    return static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
}

} // namespace

void BatchText::take(Bytes& payload, std::size_t headers, bool last)
{
    const std::size_t from = started_ ? 0 : std::min(headers, payload.size());
    if (!last && payload.size() - from < piece)
        return;
    started_ = true;
    std::size_t units = (payload.size() - from) / 2;
    // A surrogate pair stays whole: its second half comes with the next packet.
    if (!last && units > 0 && isHighSurrogate(unitAt(payload, from + 2 * (units - 1))))
        --units;
    std::u16string part;
    for (std::size_t at = 0; at < units; at += part.size()) {
        part.clear();
        const std::size_t end = std::min(units, at + piece / 2);
        for (std::size_t unit = at; unit < end; ++unit)
            part.push_back(unitAt(payload, from + 2 * unit));
        // Within the payload too, a pair is converted in one piece.
        if (end < units && isHighSurrogate(part.back()))
            part.push_back(unitAt(payload, from + 2 * end));
        utf8_ += text::toUtf8(part);
    }
    payload.erase(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(from + 2 * units));
    if (last)
        payload.clear();  // an odd last byte is no character
}

std::string BatchText::finish()
{
    started_ = false;
    return std::exchange(utf8_, std::string());
}

} // namespace standin
