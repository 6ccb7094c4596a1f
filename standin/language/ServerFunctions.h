#pragma once

// The built-ins a database administrator's client calls first: SERVERPROPERTY, CHARINDEX,
// DATALENGTH and NEWID here; DB_ID, DB_NAME(id) and SUSER_SNAME read the catalog, which registers
// them (catalogue/CatalogFunctions), but are named here so that the confinement lets them through.

#include "standin/language/Sql.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace standin {

bool isAdministrationFunction(const std::string& name);

// A moment of the server's local time as GETDATE() and the catalog's dates give it:
// "2026-12-18 22:48:03.123".
std::string localTimestamp(std::chrono::system_clock::time_point when);
// The same in the server's local time or in UTC (GETUTCDATE()).
std::string timestamp(std::chrono::system_clock::time_point when, bool utc);
void installAdministrationFunctions(sqlite3* db);

// DATALENGTH counts a quoted text without N as varchar (a byte a character), anything else as
// what the columns hold (nvarchar): the text to add before the closing parenthesis of each
// DATALENGTH('...') in [from, to), with its place.
std::vector<std::pair<std::size_t, std::string>> dataLengthTypes(const std::vector<Token>& tokens, std::size_t from,
                                                                 std::size_t to);

} // namespace standin
