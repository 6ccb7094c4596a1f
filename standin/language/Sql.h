#pragma once

// A lexer for the T-SQL the stand-in receives. Statements are told apart and rewritten for SQLite
// token by token, so quoted text and bracketed names are never mistaken for keywords.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Token {
    enum Kind { word, string, quotedName, number, variable, systemVariable, symbol };
    Kind kind;
    std::string text;        // the word, the string's value, the name inside [] or "", the symbol
    std::size_t begin, end;  // where it stands in the source
    bool lineStart = false;  // first token on its line
    bool national = false;   // N'...'

    bool is(std::string_view keyword) const;   // a word, letter case ignored
    bool isSymbol(std::string_view s) const { return kind == symbol && text == s; }
    bool isName() const { return kind == word || kind == quotedName; }
};

std::vector<Token> tokenize(std::string_view source);

// The index of the ")" that closes the "(" at tokens[open]; `to` when none does before it.
std::size_t matchingClose(const std::vector<Token>& tokens, std::size_t open, std::size_t to);

// An SQL string literal for SQLite.
std::string quoteString(std::string_view text);

} // namespace standin
