#pragma once

// The data layer throws db::Error alone (and std::bad_alloc when memory runs out): after a failed ODBC
// call with the server's or driver's diagnostics, and for what it refuses before any call (a connection
// string it cannot pass on, a misuse of a connection or a query) with a plain message of its own.

#include <stdexcept>
#include <string>

namespace db {

// Every failure of the data layer. After a failed ODBC call the message is the server's (or driver's)
// own text, without the "[vendor][driver]..." prefixes and without trailing blanks and full stops,
// with the SQLSTATE and native error of its diagnostic record. What is refused before any call (a
// commit with no transaction under way, a field read where the query stands on no row, a connection
// string that is malformed) has a message of our own and the SQLSTATE that ODBC gives such a fault.
class Error : public std::runtime_error {
public:
    Error(const std::string& message, std::string sqlState, int nativeError = 0, bool connectionLost = false);
    const std::string& sqlState() const noexcept { return sqlState_; }
    int nativeError() const noexcept { return nativeError_; }
    // The link to the server broke during the call: what the server did with it is not known.
    bool connectionLost() const noexcept { return connectionLost_; }
    // The statement ran longer than the statement time-out and was cancelled (SQLSTATE HYT00), as
    // when another connection holds a lock on what it changes.
    bool timedOut() const noexcept { return sqlState_ == "HYT00"; }

private:
    std::string sqlState_;
    int nativeError_;
    bool connectionLost_;
};

} // namespace db
