#pragma once

#ifndef CHANGEYEAR_DB_INTERNALS
#error "db/internal/ is private to the data layer: include db/Connection.h, db/Query.h or db/Error.h"
#endif

// Private to the data layer: RAII for ODBC handles, diagnostics turned into db::Error, and the
// parts of Connection that Query needs. Never included by a public header.

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include "db/Connection.h"
#include "db/Error.h"

#include <string>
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

// The error of a failed call: the cleaned text of the first diagnostic record (or, after the
// server's generic login failure, of the server's own message that says why), every value of
// `secrets` hidden; without a text, one that names the SQLSTATE.
Error errorFrom(SQLSMALLINT handleType, SQLHANDLE handle, const std::vector<std::string>& secrets);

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

    // The error of a failed call on this connection or one of its statements; when the link to the
    // server is gone, the message says so before the driver's own text.
    Error failure(SQLSMALLINT handleType, SQLHANDLE handle) const;
    void setAutocommit(bool on);
    void endTransaction(short completion);  // SQL_COMMIT or SQL_ROLLBACK, then autocommit again
};

} // namespace db
