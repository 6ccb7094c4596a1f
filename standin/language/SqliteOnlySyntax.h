#pragma once

// What SQLite reads but T-SQL has not (|| joins, LIMIT, X'41', INSERT OR REPLACE, COLLATE NOCASE, a
// column without a type, rowid, substr, ...), refused as SQL Server refuses it before the batch
// runs. Only what a client sent is read here: the rewriting for SQLite, which writes some of these
// forms itself on purpose (LIMIT for TOP, COLLATE), comes after.

#include "standin/language/BatchSplitter.h"
#include "standin/language/Sql.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace standin {

struct SqliteOnlyRefusal {
    ServerError error;
    std::size_t at;  // the token SQL Server names the line of
};

// The refusal of a construct of SQLite's own that starts at tokens[i]; nullopt when there is none.
std::optional<SqliteOnlyRefusal> sqliteOnlySyntaxAt(const std::vector<Token>& tokens, std::size_t i);

} // namespace standin
