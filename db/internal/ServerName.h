#pragma once

#ifndef CHANGEYEAR_DB_INTERNALS
#error "db/internal/ is private to the data layer: include db/Connection.h, db/Query.h or db/Error.h"
#endif

// Private to the data layer: the forms of a server name as operators and administrators type them
// ("(local)", ".\SQLEXPRESS", "tcp:sql01,1433", ...), and what a driver must be given for each.

#include <string>
#include <string_view>

namespace db::internal {

struct ServerName {
    std::string protocol;  // "tcp:" as typed, or empty
    std::string host;
    std::string instance;  // after "\", or empty for the default instance
    std::string port;      // after ",", digits alone, or empty
    // "." or "(local)" or "localhost": the machine the program runs on.
    bool local = false;
};

// Splits a server name into its parts. A part that is not of its form (a port that is no number
// from 1 to 65535) stays in the host, so the driver gets it as typed and says what is wrong.
ServerName parseServerName(std::string_view typed);

// The name of the machine itself for the drivers that do not know "." and "(local)" ("localhost"),
// or `localAddress` when one is given: a loopback address that stands for this machine, so that
// tests can give each server of the machine an address of its own. A local address beyond
// loopback is refused (db::Error).
std::string localMachine(const std::string& localAddress);

// What the operator is told when the server of that name cannot be reached: in Persian, then in
// English, the name as typed and what to check for its form (the instance's name and the SQL Server
// Browser for "HOST\INSTANCE", the port for ",PORT", else that SQL Server runs there on port 1433),
// then the driver's own text.
std::string unreachableServerMessage(const std::string& typed, const std::string& driverText);

} // namespace db::internal
