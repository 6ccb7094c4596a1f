#include "db/internal/Odbc.h"

#include "db/internal/Text.h"
#include "text/Text.h"

#include <algorithm>

namespace db::internal {

namespace {

std::string fromWide(const SQLWCHAR* text, std::size_t length)
{
    return text::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

} // namespace

std::vector<Diagnostic> diagnostics(SQLSMALLINT handleType, SQLHANDLE handle)
{
    std::vector<Diagnostic> records;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::vector<SQLWCHAR> text(1024);
        SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, text.data(),
                                      static_cast<SQLSMALLINT>(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
            text.resize(static_cast<std::size_t>(length) + 1);
            rc = SQLGetDiagRecW(handleType, handle, record, state, &native, text.data(),
                                static_cast<SQLSMALLINT>(text.size()), &length);
        }
        // SQL_NO_DATA after the last record; any other failure ends the records too, since the
        // reading of diagnostics has none of its own to tell.
        if (!succeeded(rc))
            break;
        const std::size_t textLength = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                                             text.size() - 1);
        records.push_back({fromWide(state, 5), static_cast<int>(native), fromWide(text.data(), textLength)});
    }
    return records;
}

namespace {

constexpr int loginFailed = 18456;

// The record that says why: the first one, unless that is the server's generic login failure and
// the server also sent a message of its own (such as 4060, "Cannot open database ..."); the drivers'
// own records (native error 0, "Unable to connect to data source") say less than either.
const Diagnostic& tellingRecord(const std::vector<Diagnostic>& records)
{
    if (records.front().nativeError == loginFailed)
        for (const auto& record : records)
            if (record.nativeError != loginFailed && record.nativeError != 0)
                return record;
    return records.front();
}

// The error that the diagnostics of a failed call tell, without a word on the link to the server.
Error diagnosedError(const Call& call)
{
    // A call without a handle (the driver manager's first) has no place for diagnostics.
    const auto records = call.handle == SQL_NULL_HANDLE ? std::vector<Diagnostic>{}
                                                        : diagnostics(call.handleType, call.handle);
    if (records.empty())
        return Error(std::string(call.withoutRecord), "HY000");
    const Diagnostic& first = tellingRecord(records);
    std::string message = cleanDiagnosticText(first.text);
    if (message.empty())
        message = "The data-access call failed with SQLSTATE " + first.sqlState;
    return Error(redact(message, {call.secrets.begin(), call.secrets.end()}), first.sqlState, first.nativeError);
}

// Whether the link of an open connection is gone: the error is one of the connection's (class 08),
// or the driver tells the connection dead. A driver that cannot tell leaves the link taken as whole,
// so the return code of that question is let go. "Server rejected the connection" (08004) is also
// what a USE of a database that is not there gets on a link that stays whole: only the driver's
// word makes it a loss.
bool linkLost(const Error& error, SQLHANDLE connection)
{
    constexpr std::string_view rejected = "08004";
    SQLUINTEGER dead = SQL_CD_FALSE;
    return (error.sqlState().starts_with("08") && error.sqlState() != rejected)
        || (succeeded(SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))
            && dead == SQL_CD_TRUE);
}

} // namespace

SQLRETURN checked(SQLRETURN rc, const Call& call, Expect expect)
{
    if (succeeded(rc) || (rc == SQL_NO_DATA && expect == Expect::SuccessOrNoData))
        return rc;
    Error error = diagnosedError(call);
    if (call.openConnection == SQL_NULL_HANDLE || !linkLost(error, call.openConnection))
        throw error;
    throw Error("The connection to the server was lost: " + std::string(error.what()), error.sqlState(),
                error.nativeError(), true);
}

void collectMessages(SQLSMALLINT handleType, SQLHANDLE handle, const std::vector<std::string>& secrets,
                     std::vector<std::string>& messages)
{
    for (const auto& record : diagnostics(handleType, handle)) {
        if (record.sqlState == "01004")
            continue;
        std::string text = cleanDiagnosticText(record.text);
        if (!text.empty())
            messages.push_back(redact(std::move(text), secrets));
    }
}

} // namespace db::internal
