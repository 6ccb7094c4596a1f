#include "standin/Sql.h"

namespace standin {

namespace {

bool wordChar(unsigned char c)
{
    return c == '_' || c == '#' || c == '$' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z') || c >= 0x80;
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool Token::is(std::string_view keyword) const
{
    if (kind != word || text.size() != keyword.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != lower(keyword[i]))
            return false;
    return true;
}

std::vector<Token> tokenize(std::string_view s)
{
    std::vector<Token> tokens;
    bool lineStart = true;
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto quoted = [&](char close, std::size_t from, std::string& value) {
        std::size_t k = from;
        while (k < n) {
            if (s[k] == close) {
                if (k + 1 < n && s[k + 1] == close) {
                    value += close;
                    k += 2;
                    continue;
                }
                return k + 1;
            }
            value += s[k++];
        }
        return n;
    };
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n') {
            lineStart = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const std::size_t close = s.find("*/", i + 2);
            i = close == std::string_view::npos ? n : close + 2;
            continue;
        }
        Token t{Token::symbol, {}, i, i, lineStart};
        lineStart = false;
        if ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'') {
            t.kind = Token::string;
            t.national = true;
            t.end = quoted('\'', i + 2, t.text);
        } else if (c == '\'') {
            t.kind = Token::string;
            t.end = quoted('\'', i + 1, t.text);
        } else if (c == '[') {
            t.kind = Token::quotedName;
            t.end = quoted(']', i + 1, t.text);
        } else if (c == '"') {
            t.kind = Token::quotedName;
            t.end = quoted('"', i + 1, t.text);
        } else if (c == '@') {
            std::size_t k = i + 1;
            const bool system = k < n && s[k] == '@';
            if (system)
                ++k;
            while (k < n && wordChar(static_cast<unsigned char>(s[k])))
                ++k;
            t.kind = system ? Token::systemVariable : Token::variable;
            t.text = std::string(s.substr(i, k - i));
            t.end = k;
        } else if (c >= '0' && c <= '9') {
            std::size_t k = i;
            while (k < n && (wordChar(static_cast<unsigned char>(s[k])) || s[k] == '.'))
                ++k;
            t.kind = Token::number;
            t.text = std::string(s.substr(i, k - i));
            t.end = k;
        } else if (wordChar(c)) {
            std::size_t k = i;
            while (k < n && wordChar(static_cast<unsigned char>(s[k])))
                ++k;
            t.kind = Token::word;
            t.text = std::string(s.substr(i, k - i));
            t.end = k;
        } else {
            static const char* const pairs[] = {"<>", "<=", ">=", "!=", "||", "==", "!<", "!>"};
            t.end = i + 1;
            for (const char* pair : pairs)
                if (s.substr(i, 2) == pair)
                    t.end = i + 2;
            t.text = std::string(s.substr(i, t.end - i));
        }
        i = t.end;
        tokens.push_back(std::move(t));
    }
    return tokens;
}

std::string quoteString(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'";
}

} // namespace standin
