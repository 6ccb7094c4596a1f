#pragma once

// Keeps what a client sends inside the database file it opened. SQLite itself can attach, create
// and load files anywhere the server may write (ATTACH, VACUUM INTO, load_extension, some
// PRAGMAs); none of that is T-SQL, and none of it is let through.

#include <string>

struct sqlite3;

namespace standin {

// What the latest refusal on a connection turned away: a function (by its name) or else a statement.
struct Refusal {
    std::string function;
};

// Statements of SQLite's own that reach other files; T-SQL has none of them.
bool isFileStatement(const std::string& firstWord);

// `refusal` must outlive the connection.
void confine(sqlite3* db, Refusal& refusal);

} // namespace standin
