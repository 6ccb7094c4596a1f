#include "db/internal/Attributes.h"

#include "db/Error.h"

namespace db::internal {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

[[noreturn]] void malformed(std::string_view key)
{
    throw Error("The connection string is malformed at the value of '" + std::string(key) + "'", "08001");
}

// Reads the attributes of `text`; `opensQuote` tells whether a character opens a quoted value and
// `closing` gives the character that ends it (doubled inside to stand for itself).
template <typename OpensQuote, typename Closing>
std::vector<Attribute> parse(std::string_view text, OpensQuote opensQuote, Closing closing)
{
    std::vector<Attribute> attributes;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t equals = text.find('=', i);
        const std::size_t semicolon = text.find(';', i);
        if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
            // A part without "=": nothing to set (empty parts between ";;" land here too).
            if (semicolon == std::string_view::npos)
                break;
            i = semicolon + 1;
            continue;
        }
        Attribute attribute;
        attribute.key = std::string(trimmed(text.substr(i, equals - i)));
        i = equals + 1;
        while (i < text.size() && isBlank(text[i]))
            ++i;
        if (i < text.size() && opensQuote(text[i])) {
            const char close = closing(text[i]);
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == close) {
                    if (i + 1 < text.size() && text[i + 1] == close) {
                        attribute.value += close;
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                attribute.value += text[i++];
            }
            if (!closed)
                malformed(attribute.key);
            while (i < text.size() && isBlank(text[i]))
                ++i;
            if (i < text.size() && text[i] != ';')
                malformed(attribute.key);
            ++i;
        } else {
            const std::size_t end = std::min(text.find(';', i), text.size());
            attribute.value = std::string(trimmed(text.substr(i, end - i)));
            i = end + 1;
        }
        if (!attribute.key.empty())
            attributes.push_back(std::move(attribute));
    }
    return attributes;
}

} // namespace

std::vector<Attribute> parseQuotedAttributes(std::string_view text)
{
    return parse(
        text, [](char c) { return c == '"' || c == '\''; }, [](char c) { return c; });
}

std::vector<Attribute> parseOdbcAttributes(std::string_view text)
{
    return parse(
        text, [](char c) { return c == '{'; }, [](char) { return '}'; });
}

} // namespace db::internal
