#pragma once

// The T-SQL functions SQLite lacks or has otherwise (LEN without trailing blanks, GETDATE, GETUTCDATE, ISNULL,
// a checked divisor and integer conversion), and the errors they raise as SQL Server's own.

#include "standin/language/BatchSplitter.h"

#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_context;

namespace standin {

void installFunctions(sqlite3* db);

// Whether a client may call the function (letter case ignored): the T-SQL built-ins this server
// has; SQLite's own functions are not reachable.
bool isServerFunction(const std::string& name);

// A function's failure carries SQL Server's message through SQLite's error text.
void raiseServerError(sqlite3_context* context, const ServerError& error);
std::optional<ServerError> serverErrorIn(const std::string& sqliteText);

} // namespace standin
