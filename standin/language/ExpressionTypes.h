#pragma once

// The types SQL Server gives the columns of a SELECT where the expression alone decides them: a
// literal, a CAST or CONVERT, GETDATE(), NULL, integer arithmetic. SQLite types each value, not each
// column, so these are found in the statement as written; a column of a table gets its declared type
// from SQLite instead.

#include "standin/language/Sql.h"
#include "standin/language/SqlTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace standin {

// The declared type of a column of the tables a statement names; nullopt when none has it, or
// when they declare it otherwise.
using ColumnTypeFinder = std::function<std::optional<SqlType>(const std::string& column)>;

// One entry for each item of the select list of the SELECT in [from, to), nullopt where the
// expression does not decide it; empty when the statement is no SELECT or its list holds a *.
// A column of a table in an expression has the type `findColumn` gives it (none: unknown), and so
// has a variable, by its name with the @.
std::vector<std::optional<SqlType>> selectListTypes(const std::vector<Token>& tokens, std::size_t from, std::size_t to,
                                                    const ColumnTypeFinder& findColumn = {});

// The declared types of the columns of the tables of db that the tokens in [from, to) name.
ColumnTypeFinder declaredColumnTypes(sqlite3* db, const std::vector<Token>& tokens, std::size_t from, std::size_t to);

// The type named by the tokens from `begin` ("decimal", "(", "18", ",", "4", ")"), where a text type
// without a length has `textLength`; `end` is set after its last token.
std::optional<SqlType> typeNamedAt(const std::vector<Token>& tokens, std::size_t begin, std::size_t to,
                                   std::size_t& end, int textLength);

// A number written as 0x followed by hexadecimal digits: a binary literal.
bool isBinaryLiteral(const Token& token);

} // namespace standin
