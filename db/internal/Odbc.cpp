#include "db/internal/Odbc.h"

#include "db/internal/Text.h"

#include <algorithm>

namespace db::internal {

namespace {

std::string fromWide(const SQLWCHAR* text, std::size_t length)
{
    return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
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
        if (!succeeded(rc))
            break;
        const std::size_t textLength = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                                             text.size() - 1);
        records.push_back({fromWide(state, 5), static_cast<int>(native), fromWide(text.data(), textLength)});
    }
    return records;
}

Error errorFrom(SQLSMALLINT handleType, SQLHANDLE handle, const std::vector<std::string>& secrets)
{
    const auto records = diagnostics(handleType, handle);
    if (records.empty())
        return Error("The data-access call failed without a diagnostic record", "HY000");
    const Diagnostic& first = records.front();
    std::string message = cleanDiagnosticText(first.text);
    if (message.empty())
        message = "The data-access call failed with SQLSTATE " + first.sqlState;
    return Error(redact(message, secrets), first.sqlState, first.nativeError);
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
