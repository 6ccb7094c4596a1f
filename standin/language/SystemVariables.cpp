#include "standin/language/SystemVariables.h"

#include "standin/language/Sql.h"
#include "standin/wire/Reply.h"
#include "text/Text.h"

#include <algorithm>

namespace standin {

namespace {

constexpr long long textSize = 2147483647, maxPrecision = 38;
// What SQL Server gives whatever the configured cap of user connections.
constexpr long long maxConnections = 32767;

} // namespace

std::optional<SystemValue> systemVariable(const std::string& name, const SessionFacts& facts)
{
    const std::string key = text::upperAscii(name);
    if (key == "@@TRANCOUNT")
        return SystemValue(static_cast<long long>(facts.transactionCount));
    if (key == "@@SPID")
        return SystemValue(static_cast<long long>(facts.spid));
    if (key == "@@ROWCOUNT")
        return SystemValue(static_cast<long long>(facts.rowCount));
    if (key == "@@ERROR" || key == "@@OPTIONS")
        return SystemValue(0LL);
    if (key == "@@LOCK_TIMEOUT")
        return SystemValue(static_cast<long long>(facts.lockTimeoutMilliseconds));
    if (key == "@@MAX_PRECISION")
        return SystemValue(maxPrecision);
    if (key == "@@TEXTSIZE")
        return SystemValue(textSize);
    if (key == "@@IDENTITY")
        return facts.lastIdentity ? SystemValue(static_cast<long long>(facts.lastIdentity)) : SystemValue(NullValue{});
    if (key == "@@VERSION")
        return SystemValue(std::string("Microsoft SQL Server 2022 (RTM) - ") + productVersion + " (X64) tds-standin");
    if (key == "@@MAX_CONNECTIONS")
        return SystemValue(maxConnections);
    if (key == "@@SERVERNAME" || key == "@@SERVICENAME")
        return SystemValue(std::string(serverName));
    if (key == "@@LANGUAGE")
        return SystemValue(std::string("us_english"));
    return std::nullopt;
}

bool isSystemVariable(const std::string& name)
{
    return systemVariable(name, SessionFacts{}).has_value();
}

std::string sqlLiteral(const SystemValue& value)
{
    if (const auto* number = std::get_if<long long>(&value))
        return std::to_string(*number);
    if (const auto* text = std::get_if<std::string>(&value))
        return quoteString(*text);
    return "NULL";
}

} // namespace standin
