#include "db/internal/Text.h"

#include <algorithm>

namespace db::internal {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// Bytes >= 0x80 count as letters: they are parts of non-Latin letters in UTF-8.
bool isWordByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

// Whether the position lies between a pair of quotes (single or double) or square brackets. A quote
// opens only after a non-word character and closes only before one, so the apostrophe of "doesn't"
// is no quote.
bool insideQuotes(std::string_view text, std::size_t position)
{
    auto closes = [&](std::size_t i, char close) {
        return text[i] == close && (close == ']' || i + 1 >= text.size() || !isWordByte(text[i + 1]));
    };
    char close = 0;
    for (std::size_t i = 0; i < position; ++i) {
        const char c = text[i];
        if (close == 0 && (c == '[' || ((c == '\'' || c == '"') && (i == 0 || !isWordByte(text[i - 1])))))
            close = c == '[' ? ']' : c;
        else if (close != 0 && closes(i, close))
            close = 0;
    }
    if (close == 0)
        return false;
    for (std::size_t i = position; i < text.size(); ++i)
        if (closes(i, close))
            return true;
    return false;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

std::u16string toUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
        }
        bool valid = length > 0 && i + length <= utf8.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b & 0xC0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (b & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        if (valid) {
            appendUtf16(out, c);
            i += length;
        } else {
            appendUtf16(out, replacementCharacter);
            ++i;
        }
    }
    return out;
}

std::string toUtf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00
            && utf16[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, replacementCharacter);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string cleanDiagnosticText(std::string_view text)
{
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            break;
        text.remove_prefix(close + 1);
    }
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && (isBlank(text.back()) || text.back() == '.'))
        text.remove_suffix(1);
    return std::string(text);
}

std::string redact(std::string text, std::vector<std::string> secrets)
{
    static const std::string mask = "***";
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets) {
        if (secret.empty())
            continue;
        // Outside quotes a token of letters alone is a word of the message itself ("Login failed"
        // with the password "failed"); values are inserted in quotes, or hold a digit or a sign.
        const bool lettersOnly = std::all_of(secret.begin(), secret.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        });
        std::size_t from = 0;
        while ((from = text.find(secret, from)) != std::string::npos) {
            const std::size_t end = from + secret.size();
            const bool joinedBefore = from > 0 && isWordByte(text[from - 1]) && isWordByte(secret.front());
            const bool joinedAfter = end < text.size() && isWordByte(text[end]) && isWordByte(secret.back());
            if (joinedBefore || joinedAfter || (lettersOnly && !insideQuotes(text, from))) {
                ++from;
                continue;
            }
            text.replace(from, secret.size(), mask);
            from += mask.size();
        }
    }
    return text;
}

} // namespace db::internal
