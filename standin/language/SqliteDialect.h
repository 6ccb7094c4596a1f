#pragma once

// T-SQL as SQLite runs it: one statement's tokens written out again for SQLite. Text compares under
// the server's collation wherever SQL Server compares it (comparisons, IN, BETWEEN, ORDER BY,
// GROUP BY, DISTINCT); TOP becomes LIMIT; owner and database prefixes go; catalog views become the
// session's temporary tables; @@ variables become their values; a divisor, a conversion (CAST,
// CONVERT) and + are checked and computed as SQL Server does them, 0x... is a binary; the
// table hints NOLOCK and READUNCOMMITTED go, and the tables they name are told to the locks.

#include "standin/language/ExpressionTypes.h"
#include "standin/language/LargeValues.h"
#include "standin/language/Sql.h"
#include "standin/language/SqlTypes.h"
#include "standin/language/SystemVariables.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// The catalog views, which the layer that keeps the catalog knows: the session's temporary table
// that stands for the view named at tokens[i] and how many tokens its name takes; none: nullptr.
using ViewFinder = std::function<const char*(const std::vector<Token>& tokens, std::size_t from, std::size_t i,
                                             std::size_t to, std::size_t& length)>;

struct DialectContext {
    std::string_view source;  // the batch text the tokens come from
    std::string database;     // the session's current database
    SessionFacts facts;
    ViewFinder findView;      // none: no name is a view
    ColumnTypeFinder findColumnType;  // none: a column's type in an expression is unknown
};

struct SqliteStatement {
    std::string sql;
    std::vector<std::string> views;  // the tables of the catalog views it reads
    std::set<std::string> readWithoutLocks;  // tables named WITH (NOLOCK), in lower case
    std::vector<std::optional<SqlType>> columnTypes;  // of its result columns, where the statement decides them
    std::vector<BoundText> texts;            // long literals, bound once prepared
};

SqliteStatement toSqlite(const std::vector<Token>& tokens, std::size_t from, std::size_t to,
                         const DialectContext& context);

// The functions the rewriting calls, registered by SqlFunctions.
inline constexpr const char* divisorFunction = "tds_divisor";
inline constexpr const char* integerCastFunction = "tds_cast_int";
inline constexpr const char* textCastFunction = "tds_cast_text";
inline constexpr const char* additionFunction = "tds_add";

} // namespace standin
