#pragma once

// Keeps what a client sends inside the database file it opened and inside T-SQL. SQLite itself can
// attach, create and load files anywhere the server may write (ATTACH, VACUUM INTO,
// load_extension, some PRAGMAs), and has functions and tables of its own (sqlite_version(),
// sqlite_master); none of that is T-SQL, and none of it is let through. What a statement reads
// and writes is noted on the way, for its locks.

#include <set>
#include <string>

struct sqlite3;

namespace standin {

// What the statement being prepared reads and writes, and what was turned away.
struct StatementAccess {
    std::string refusedFunction;  // a function that is not the server's
    std::set<std::string> reads, writes;  // tables of the database, in lower case

    void clear() { *this = StatementAccess{}; }
};

// A name of SQLite's own tables and functions (sqlite_master, sqlite_version, pragma_table_info).
bool isSqliteName(const std::string& name);

// Statements of SQLite's own that reach other files; T-SQL has none of them.
bool isFileStatement(const std::string& firstWord);

// `access` must outlive the connection.
void confine(sqlite3* db, StatementAccess& access);

} // namespace standin
