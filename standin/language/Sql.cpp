#include "standin/language/Sql.h"
#include "text/Text.h"

#include <algorithm>

namespace standin {

namespace {

bool wordChar(unsigned char c)
{
    return c == '_' || c == '#' || c == '$' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z') || c >= 0x80;
}

} // namespace

bool Token::is(std::string_view keyword) const
{
    return kind == word && text::equalsIgnoringCase(text, keyword);
}

namespace {

class Lexer {
public:
    explicit Lexer(std::string_view source) : s_(source), n_(source.size()) {}

    std::vector<Token> run()
    {
        std::vector<Token> tokens;
        while (i_ < n_) {
            if (skipBlankOrComment())
                continue;
            Token t{Token::symbol, {}, i_, i_, lineStart_};
            lineStart_ = false;
            read(t);
            i_ = t.end;
            tokens.push_back(std::move(t));
        }
        return tokens;
    }

private:
    bool skipBlankOrComment()
    {
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '\n') {
            lineStart_ = true;
            ++i_;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i_;
        } else if (c == '-' && i_ + 1 < n_ && s_[i_ + 1] == '-') {
            while (i_ < n_ && s_[i_] != '\n')
                ++i_;
        } else if (c == '/' && i_ + 1 < n_ && s_[i_ + 1] == '*') {
            const std::size_t close = s_.find("*/", i_ + 2);
            i_ = close == std::string_view::npos ? n_ : close + 2;
        } else {
            return false;
        }
        return true;
    }

    // Text up to the closing character, a doubled one standing for itself; where it ends.
    std::size_t quoted(char close, std::size_t from, std::string& value) const
    {
        std::size_t k = from;
        while (k < n_) {
            // Up to the next closing character at once: a literal may be a hundred megabytes.
            const std::size_t next = std::min(s_.find(close, k), n_);
            value.append(s_.substr(k, next - k));
            k = next;
            if (k == n_)
                break;
            if (k + 1 < n_ && s_[k + 1] == close) {
                value += close;
                k += 2;
                continue;
            }
            return k + 1;
        }
        return n_;
    }

    std::size_t wordEnd(std::size_t k, bool dots) const
    {
        while (k < n_ && (wordChar(static_cast<unsigned char>(s_[k])) || (dots && s_[k] == '.')))
            ++k;
        return k;
    }

    void read(Token& t) const
    {
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        if ((c == 'N' || c == 'n') && i_ + 1 < n_ && s_[i_ + 1] == '\'') {
            t.kind = Token::string;
            t.national = true;
            t.end = quoted('\'', i_ + 2, t.text);
        } else if (c == '\'' || c == '[' || c == '"') {
            t.kind = c == '\'' ? Token::string : Token::quotedName;
            t.end = quoted(c == '[' ? ']' : static_cast<char>(c), i_ + 1, t.text);
        } else if (c == '@') {
            const bool system = i_ + 1 < n_ && s_[i_ + 1] == '@';
            t.kind = system ? Token::systemVariable : Token::variable;
            t.end = wordEnd(i_ + (system ? 2 : 1), false);
            t.text = std::string(s_.substr(i_, t.end - i_));
        } else if (wordChar(c)) {
            t.kind = c >= '0' && c <= '9' ? Token::number : Token::word;
            t.end = wordEnd(i_, t.kind == Token::number);
            t.text = std::string(s_.substr(i_, t.end - i_));
        } else {
            static const char* const pairs[] = {"<>", "<=", ">=", "!=", "||", "==", "!<", "!>"};
            t.end = i_ + 1;
            for (const char* pair : pairs)
                if (s_.substr(i_, 2) == pair)
                    t.end = i_ + 2;
            t.text = std::string(s_.substr(i_, t.end - i_));
        }
    }

    std::string_view s_;
    std::size_t n_;
    std::size_t i_ = 0;
    bool lineStart_ = true;
};

} // namespace

std::vector<Token> tokenize(std::string_view source)
{
    return Lexer(source).run();
}

std::size_t matchingClose(const std::vector<Token>& tokens, std::size_t open, std::size_t to)
{
    int depth = 0;
    for (std::size_t k = open; k < to; ++k) {
        depth += tokens[k].isSymbol("(") ? 1 : tokens[k].isSymbol(")") ? -1 : 0;
        if (depth == 0)
            return k;
    }
    return to;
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
