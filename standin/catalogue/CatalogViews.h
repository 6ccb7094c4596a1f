#pragma once

// The server's catalog views that a client may read (the list of databases, and the sessions as
// master.dbo.sysprocesses shows them), kept for each statement that names one as a temporary table
// of the session's SQLite connection.

#include "standin/language/Sql.h"

#include <cstddef>
#include <string>
#include <vector>

struct sqlite3;

namespace standin {

class Catalog;

// The view named at tokens[i], however it is spelled ("master.dbo.sysdatabases", "sys.databases",
// "sysdatabases"...): the temporary table that holds it and how many tokens its name takes; none:
// nullptr.
const char* catalogViewAt(const std::vector<Token>& tokens, std::size_t from, std::size_t i, std::size_t to,
                                 std::size_t& length);

// Fills the tables of the views afresh from the catalog.
void refreshViews(sqlite3* db, const Catalog& catalog, const std::vector<std::string>& tables);

} // namespace standin
