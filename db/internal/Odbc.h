#pragma once

#ifndef CHANGEYEAR_DB_INTERNALS
#error "db/internal/ is private to the data layer: include db/Connection.h, db/Query.h or db/Error.h"
#endif

// Private to the data layer: RAII for ODBC handles, the one check of ODBC return codes (failures
// turned into db::Error), and the parts of Connection that Query needs. Never included by a public
// header.

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include "db/Connection.h"
#include "db/Error.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db::internal {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the data layer passes UTF-16 to the wide ODBC calls");

inline bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

template <SQLSMALLINT Type>
class Handle {
public:
    Handle() = default;
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }

    SQLHANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    SQLHANDLE* out() { reset(); return &handle_; }
    // The return code of SQLFreeHandle is let go: nothing could be done about a handle that cannot be
    // freed, and a destructor must not throw.
    void reset()
    {
        if (handle_ != nullptr)
            SQLFreeHandle(Type, std::exchange(handle_, nullptr));
    }

private:
    SQLHANDLE handle_ = nullptr;
};

using EnvironmentHandle = Handle<SQL_HANDLE_ENV>;
using ConnectionHandle = Handle<SQL_HANDLE_DBC>;
using StatementHandle = Handle<SQL_HANDLE_STMT>;

struct Diagnostic {
    std::string sqlState;
    int nativeError = 0;
    std::string text;  // as the driver gave it
};

std::vector<Diagnostic> diagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

// An ODBC call as its failure is told: the handle it was made on, whose diagnostic records say why;
// the values never to show in a message (those of CHANGEYEAR_ODBC); and, for a call on an open
// connection or one of its statements, that connection, so that an error which finds the link to
// the server gone says so. `withoutRecord` is the message when the handle holds no record.
struct Call {
    SQLSMALLINT handleType;
    SQLHANDLE handle;
    std::span<const std::string> secrets = {};
    SQLHANDLE openConnection = SQL_NULL_HANDLE;
    std::string_view withoutRecord = "The data-access call failed without a diagnostic record";
};

// What a call may return besides SQL_SUCCESS and SQL_SUCCESS_WITH_INFO without failing: SQL_NO_DATA
// ends the rows, the results of a batch or the pieces of a value.
enum class Expect { Success, SuccessOrNoData };

// The one check of an ODBC return code in the data layer: `rc` back when the call succeeded (with
// information or not), or returned SQL_NO_DATA where `expect` allows it; otherwise (an error, a
// handle the driver does not know, a call that wants more) a db::Error is thrown. Its message is the
// cleaned text of the first diagnostic record (or, after the server's generic login failure, of the
// server's own message that says why) with every secret hidden, or one that names the SQLSTATE when
// the record has no text; when the call's open connection turns out broken, it begins "The
// connection to the server was lost: " and connectionLost() is true. A return code that does not
// come here is let go on purpose, and says why where it is.
SQLRETURN checked(SQLRETURN rc, const Call& call, Expect expect = Expect::Success);

// The SQLSTATEs, as ODBC names them, of the misuses that the data layer refuses before any call.
namespace misuse {
inline constexpr const char* connectionInUse = "08002";
inline constexpr const char* connectionNotOpen = "08003";
inline constexpr const char* invalidCursorState = "24000";
inline constexpr const char* invalidTransactionState = "25000";
inline constexpr const char* columnNotFound = "42S22";
} // namespace misuse

// The informational texts of a call that succeeded with information, cleaned and with `secrets`
// hidden; data truncation (01004) is our own business and left out.
void collectMessages(SQLSMALLINT handleType, SQLHANDLE handle, const std::vector<std::string>& secrets,
                     std::vector<std::string>& messages);

// What a Query does when its connection closes or goes away: give up its statement at once, since
// disconnecting frees every statement of the connection.
class StatementUser {
public:
    virtual void connectionClosing() noexcept = 0;
    virtual void connectionGone() noexcept = 0;

protected:
    ~StatementUser() = default;
};

} // namespace db::internal

namespace db {

struct Connection::Impl {
    std::string connectionString;
    internal::EnvironmentHandle environment;
    internal::ConnectionHandle connection;
    bool open = false;
    bool inTransaction = false;
    // The values of CHANGEYEAR_ODBC as read by open(): never shown in a message.
    std::vector<std::string> secrets;
    std::vector<internal::StatementUser*> users;

    // A call on this open connection (the connection handle) or on one of its statements: its
    // failure hides the secrets and tells a link to the server that is gone.
    internal::Call call(SQLSMALLINT handleType, SQLHANDLE handle) const
    {
        return {handleType, handle, secrets, connection.get()};
    }
    internal::Call call() const { return call(SQL_HANDLE_DBC, connection.get()); }
    void setAutocommit(bool on);
    void endTransaction(short completion);  // SQL_COMMIT or SQL_ROLLBACK, then autocommit again
};

} // namespace db
