#pragma once

#include <stdexcept>
#include <string>

namespace db {

// Every failure of the data layer. The message is the server's (or driver's) own text, without the
// "[vendor][driver]..." prefixes and without trailing blanks and full stops.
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
