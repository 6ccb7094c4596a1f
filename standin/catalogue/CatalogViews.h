#pragma once

// The server's catalog views that a client may read (the databases, the sessions, the tables and
// columns of the current database, in SQL Server's views, compatibility views and
// INFORMATION_SCHEMA), kept for each statement that names one as a temporary table of the
// session's SQLite connection. Each view is an entry of a table: its name, its columns in SQL
// Server's order and how each is made from the catalog's facts.

#include "standin/language/Sql.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace standin {

class Catalog;

// The view named at tokens[i], however it is spelled ("master.dbo.sysdatabases", "sys.databases",
// "sysdatabases", "[db].INFORMATION_SCHEMA.TABLES"...): the temporary table that holds it and how
// many tokens its name takes; none: nullptr.
const char* catalogViewAt(const std::vector<Token>& tokens, std::size_t from, std::size_t i, std::size_t to,
                          std::size_t& length);

// The session that reads the views: the one that is running (the others wait for a command).
struct AskingSession {
    std::string database;
    std::uint16_t spid = 0;
};

// Fills the tables of the views afresh from the catalog (and the current database's schema).
void refreshViews(sqlite3* db, const Catalog& catalog, const std::vector<std::string>& tables,
                  const AskingSession& asking);

// SQL for the text `expression` padded with blanks to the width of an nchar(width) column (and cut
// to it), as SQL Server's fixed-width columns show a text.
std::string paddedColumn(const std::string& expression, int width);

// The SQL with each ?db made the (quoted) name of the database.
std::string withDatabase(std::string sql, const std::string& database);

// The temporary tables of the catalog's facts that the views and the system procedures are made
// of, filled by refreshViews when named among its tables.
namespace facts {
inline constexpr const char* databases = "temp.tds_databases";
inline constexpr const char* sessions = "temp.tds_sessions";
inline constexpr const char* objects = "temp.tds_objects";
inline constexpr const char* columns = "temp.tds_columns";
} // namespace facts

} // namespace standin
