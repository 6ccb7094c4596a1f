#pragma once

// Values beyond 8000 bytes: the (MAX) types as SQLite is given them, long string literals bound to
// their statement instead of written into its text, the columns declared (MAX), and REPLICATE, which
// cuts its result at 8000 bytes unless its argument is of a (MAX) type, as SQL Server does.

#include "standin/language/Sql.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

namespace standin {

// A string literal left out of a statement's SQL text: the parameter that stands for it there.
struct BoundText {
    std::string parameter;  // ":name" as written in the SQL
    std::string_view text;  // the token's value; the tokens outlive the statement
};

// A literal this long goes to SQLite as a parameter: SQLite then keeps no copy of it in the
// prepared statement, and the rewritten SQL none either. Shorter ones stay in the text, where
// they give a result column its name as SQLite derives it.
inline constexpr std::size_t longestWrittenLiteral = 64 * 1024;

// The batch's text without the insides of its long literals, which their tokens hold: the text is
// kept while the batch runs for the lines and the blanks between tokens, and the value would be held
// twice. The line breaks inside a literal stay, and each token's place follows the shorter text.
void dropLongLiterals(std::string& text, std::vector<Token>& tokens);

// The parameter for the string literal at tokens[i].
BoundText boundText(const std::vector<Token>& tokens, std::size_t i);
// Binds each text that the prepared statement names (a batch of several statements names some).
void bindTexts(sqlite3_stmt* statement, const std::vector<BoundText>& texts);

// What a type written (MAX) becomes for SQLite, for the tokens [k, k + 4) of "VARCHAR ( MAX )",
// "NVARCHAR ( MAX )" or "VARBINARY ( MAX )": a stored type keeps its name, with the length -1 by
// which SQL Server's catalog shows max; a binary type converted to is SQLite's BLOB, whose affinity
// keeps the bytes as they are. nullopt when no such type stands at k.
std::optional<std::string> maxTypeForSqlite(const std::vector<Token>& tokens, std::size_t k, std::size_t to,
                                            bool stored);
// A result column's declared type, as SQLite gives it, is one of the (MAX) types.
bool declaredAsMax(const char* declaredType);

// A text converted to a (MAX) type, or REPLICATE's of one, carries this mark out of its function, so
// that its result column is sent as a (MAX) type as SQL Server sends it, however short the value.
void markAsMax(sqlite3_context* context);
bool isMarkedAsMax(sqlite3_value* value);
// The flags a function that marks its result needs, besides its others.
int markingFunctionFlags();

// The length of a text in UTF-16 units, without converting it.
std::size_t utf16Length(std::string_view utf8);

// REPLICATE(x, n) becomes REPLICATE(x, n, longest): the characters its result keeps (-1: all of
// them, for a (MAX) argument), which the text of its first argument tells; what to write before
// which token.
std::vector<std::pair<std::size_t, std::string>> replicateLimits(const std::vector<Token>& tokens, std::size_t from,
                                                                 std::size_t to);
void installLargeValueFunctions(sqlite3* db);

} // namespace standin
