#include "db/internal/Text.h"

#include <algorithm>

namespace db::internal {

namespace {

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

} // namespace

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
