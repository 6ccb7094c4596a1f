#include "text/Text.h"

#include <algorithm>
#include <cwchar>
#include <locale>
#include <tuple>
#include <utility>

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

// Converts the whole of [from, end): `convert` runs the facet over what is left and says where it
// stopped in the input and the output; a unit it stopped at becomes `replace`'s output and the
// conversion goes on after it.
template <class From, class To, class Convert, class Replace>
To* convertReplacingErrors(const From* from, const From* end, To* to, Convert convert, Replace replace)
{
    while (from != end) {
        std::tie(from, to) = convert(from, to);
        if (from != end) {
            to = replace(to);
            ++from;
        }
    }
    return to;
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

// The facet takes the UTF-8 form of a surrogate (ED A0..BF) for a character, so each stretch of the
// input ends before one: a surrogate is no character, and its bytes become U+FFFD.
std::u16string toUtf16(std::string_view utf8)
{
    const Utf16Facet& facet = utf16Facet();
    std::u16string out(utf8.size(), u'\0');
    const auto* const begin = reinterpret_cast<const char8_t*>(utf8.data());
    const auto* const end = begin + utf8.size();
    const auto surrogateLead = [](char8_t first, char8_t second) { return first == 0xED && second >= 0xA0; };
    char16_t* const outEnd = out.data() + out.size();
    const auto convert = [&](const char8_t* from, char16_t* to) {
        const char8_t* const stop = std::adjacent_find(from, end, surrogateLead);
        std::mbstate_t state{};
        facet.in(state, from, stop, from, to, outEnd, to);
        return std::pair(from, to);
    };
    const auto replace = [](char16_t* to) {
        *to = replacementCharacter;
        return to + 1;
    };
    const char16_t* written = convertReplacingErrors(begin, end, out.data(), convert, replace);
    out.resize(static_cast<std::size_t>(written - out.data()));
    return out;
}

std::string toUtf8(std::u16string_view utf16)
{
    const Utf16Facet& facet = utf16Facet();
    std::u8string out(utf16.size() * 3, u8'\0');
    char8_t* const outEnd = out.data() + out.size();
    const auto convert = [&](const char16_t* from, char8_t* to) {
        std::mbstate_t state{};
        facet.out(state, from, utf16.data() + utf16.size(), from, to, outEnd, to);
        return std::pair(from, to);
    };
    const auto replace = [](char8_t* to) { return std::ranges::copy(std::u8string_view(replacementUtf8), to).out; };
    const char8_t* written = convertReplacingErrors(utf16.data(), utf16.data() + utf16.size(), out.data(), convert, replace);
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(written - out.data()));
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
