#pragma once

#include <string>
#include <vector>

namespace db {

// Translates one of our connection strings (OLE DB attributes) into an ODBC connection string for
// the given driver. `settings` holds the attributes of CHANGEYEAR_ODBC ("key=value;..."), which are
// added to, or replace, the derived ones (an empty value takes one away); a UID among them drops
// Trusted_Connection. Every value is written in braces with "}" doubled, so no value can add an
// attribute; for FreeTDS, which does not read doubled braces, in braces as it is, each attribute ended
// by ";", and a value holding "};" is refused (db::Error). A program name given goes to the server as
// the connection's application name (APP), which its session view shows.
// The server name goes to the driver in the form it knows: ".", "(local)" and "localhost" (before
// "\INSTANCE" too) are this machine, "localhost" for a driver that knows no other name of it, or
// `localAddress`, a loopback address that stands for it (CHANGEYEAR_LOCAL_ADDRESS, for tests); for
// FreeTDS, "tcp:" goes and ",PORT" becomes Port.
std::string toOdbcConnectionString(const std::string& connectionString, const std::string& settings,
                                   const std::vector<std::string>& installedDrivers,
                                   const std::string& programName = {}, const std::string& localAddress = {});

} // namespace db
