#pragma once

// The types SQL Server gives the columns of a SELECT where the expression alone decides them: a
// literal, a CAST or CONVERT, GETDATE(), NULL, integer arithmetic. SQLite types each value, not each
// column, so these are found in the statement as written; a column of a table gets its declared type
// from SQLite instead.

#include "standin/language/Sql.h"
#include "standin/language/SqlTypes.h"

#include <optional>
#include <vector>

namespace standin {

// One entry for each item of the select list of the SELECT in [from, to), nullopt where the
// expression does not decide it; empty when the statement is no SELECT or its list holds a *.
std::vector<std::optional<SqlType>> selectListTypes(const std::vector<Token>& tokens, std::size_t from, std::size_t to);

// The type named by the tokens from `begin` ("decimal", "(", "18", ",", "4", ")"), where a text type
// without a length has `textLength`; `end` is set after its last token.
std::optional<SqlType> typeNamedAt(const std::vector<Token>& tokens, std::size_t begin, std::size_t to,
                                   std::size_t& end, int textLength);

// A number written as 0x followed by hexadecimal digits: a binary literal.
bool isBinaryLiteral(const Token& token);

} // namespace standin
