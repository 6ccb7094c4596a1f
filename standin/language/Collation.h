#pragma once

// SQL Server's default collation as clients meet it: text compares without regard to letter case,
// trailing blanks do not count in comparisons, and LIKE has its own wildcards and [...] classes.
// Accents still count, as in the server's "_CI_AS" collations.

#include <string_view>

struct sqlite3;

namespace standin {

// Negative, zero or positive, as a is ordered before, with or after b (UTF-8 texts): first by the
// letters alone (so "e" < "é" < "f"), then by their accents.
int compareText(std::string_view a, std::string_view b);
// The same, with texts that differ in letter case alone ordered lower case first, as the server
// lists them ("a A b B").
int orderText(std::string_view a, std::string_view b);
inline bool sameText(std::string_view a, std::string_view b) { return compareText(a, b) == 0; }

// SQL Server's LIKE on Unicode text: % _ [abc] [a-z] [^abc], letter case ignored, every blank
// significant. `escape` is 0 when the statement names no ESCAPE character.
bool likeMatches(std::string_view text, std::string_view pattern, char32_t escape = 0);

// The collation's name in SQL given to SQLite.
inline constexpr const char* collationName = "SERVER_CI_AS";
// The collation that orders (ORDER BY): the same equality, ties broken by letter case.
inline constexpr const char* orderCollationName = "SERVER_CI_AS_ORDER";

// Teaches a connection the collation and replaces its LIKE with SQL Server's.
void installCollation(sqlite3* db);

} // namespace standin
