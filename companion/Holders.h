#pragma once

#include "db/Connection.h"
#include "db/Query.h"

// executeRename throws db::Error alone: the server's refusal of the rename (with who holds the
// database added when that is why), or the failure of the query that looks for those holders.
namespace companion {

// Runs the query's statement, the rename of `database`. When the server refuses it because others use the database,
// and they are only the tool's own connections, closing as the tool ends (or none can be seen), it
// waits for them a few seconds at most and tries again; otherwise the error says who holds the database (host, program
// and login of each other connection, from the server's session view, one per line) and how to go on.
void executeRename(db::Connection& connection, db::Query& query, const std::string& database);

} // namespace companion
