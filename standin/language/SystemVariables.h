#pragma once

// The @@ variables a client may read, and their values for one session.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace standin {

// What the variables are made of, as the session stands.
struct SessionFacts {
    int transactionCount = 0;
    std::uint16_t spid = 0;
    std::uint64_t rowCount = 0;
    std::int64_t lastIdentity = 0;
    long lockTimeoutMilliseconds = -1;
};

// The version SQL Server 2022's first release gives (@@VERSION, SERVERPROPERTY('ProductVersion')).
inline constexpr const char* productVersion = "16.0.1000.6";

struct NullValue {};
using SystemValue = std::variant<NullValue, long long, std::string>;

// The value of a variable; nullopt for a name the server does not know.
std::optional<SystemValue> systemVariable(const std::string& name, const SessionFacts& facts);
bool isSystemVariable(const std::string& name);
// The value as an SQL literal (NULL, a number, a quoted text).
std::string sqlLiteral(const SystemValue& value);

} // namespace standin
