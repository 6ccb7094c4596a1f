#include "text/Text.h"

#include <algorithm>
#include <cwchar>
#include <locale>

namespace text {

namespace {

constexpr char16_t replacementCharacter = 0xFFFD;
constexpr char8_t replacementUtf8[] = u8"\uFFFD";

// The standard's UTF-16 <-> UTF-8 conversion, present in every locale.
using Utf16Facet = std::codecvt<char16_t, char8_t, std::mbstate_t>;

const Utf16Facet& utf16Facet()
{
    static const Utf16Facet& facet = std::use_facet<Utf16Facet>(std::locale::classic());
    return facet;
}

} // namespace

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return lowerAscii(c); });
    return out;
}

std::string upperAscii(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return upperAscii(c); });
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return lowerAscii(c); };
    return std::ranges::equal(a, b, {}, lower, lower);
}

// The facet stops at a sequence it cannot convert; that byte becomes U+FFFD and the rest goes on.
// It takes the UTF-8 form of a surrogate (ED A0..BF) for a character, so that lead byte is refused
// here first: a surrogate is no character.
std::u16string toUtf16(std::string_view utf8)
{
    const Utf16Facet& facet = utf16Facet();
    std::u16string out(utf8.size(), u'\0');
    const auto* from = reinterpret_cast<const char8_t*>(utf8.data());
    const auto* const end = from + utf8.size();
    const auto isSurrogateLead = [end](const char8_t* at) { return at[0] == 0xED && at + 1 != end && at[1] >= 0xA0; };
    char16_t* to = out.data();
    const char8_t* stop = from;
    while (from != end) {
        if (stop < from)
            stop = from;
        while (stop != end && !isSurrogateLead(stop))
            ++stop;
        std::mbstate_t state{};
        const char8_t* next = from;
        char16_t* written = to;
        facet.in(state, from, stop, next, to, out.data() + out.size(), written);
        from = next;
        to = written;
        if (from != end) {
            *to++ = replacementCharacter;
            ++from;
        }
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

std::string toUtf8(std::u16string_view utf16)
{
    const Utf16Facet& facet = utf16Facet();
    std::u8string out(utf16.size() * 3, u8'\0');
    const char16_t* from = utf16.data();
    const char16_t* const end = from + utf16.size();
    char8_t* to = out.data();
    while (from != end) {
        std::mbstate_t state{};
        const char16_t* next = from;
        char8_t* written = to;
        facet.out(state, from, end, next, to, out.data() + out.size(), written);
        from = next;
        to = written;
        if (from != end) {
            to = std::ranges::copy(std::u8string_view(replacementUtf8), to).out;
            ++from;
        }
    }
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(to - out.data()));
}

std::filesystem::path pathFromUtf8(std::string_view utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8FromPath(const std::filesystem::path& path)
{
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

} // namespace text
