#pragma once

// The bytes of a remote procedure call: the procedures a request calls, by name or by number, and
// their parameters, each with the type it was sent as (TYPE_INFO) and its value decoded; and the
// other way, a parameter's type and value written for the RETURNVALUE of an output parameter.

#include "standin/wire/Wire.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace standin {

// The procedures a client may call by number instead of by name.
namespace procedureId {
inline constexpr std::uint16_t executeSql = 10;
inline constexpr std::uint16_t prepare = 11;
inline constexpr std::uint16_t execute = 12;
inline constexpr std::uint16_t prepareExecute = 13;
inline constexpr std::uint16_t unprepare = 15;
} // namespace procedureId

// A parameter's type as TYPE_INFO carries it.
struct WireType {
    std::uint8_t type = tdsType::null;
    std::uint32_t length = 0;  // the largest value in bytes; 0xFFFF for a (MAX) type
    std::uint8_t precision = 0;
    std::uint8_t scale = 0;    // also of time, datetime2 and datetimeoffset
    bool operator==(const WireType&) const = default;
};

// A value as this server keeps it: SQLite's kinds. Dates and times are text as SQL Server writes
// them (2024-01-31 12:00:00.000), decimals and money are real unless they are whole.
struct WireValue {
    enum class Kind { null, integer, real, text, binary };
    Kind kind = Kind::null;
    long long integer = 0;
    double real = 0;
    std::string bytes;  // the text in UTF-8, or the binary value
    bool operator==(const WireValue&) const = default;
};

// The status flags of a parameter.
namespace parameterStatus {
inline constexpr std::uint8_t byReference = 0x01;  // an output parameter
inline constexpr std::uint8_t defaultValue = 0x02;
} // namespace parameterStatus

struct RpcParameter {
    std::string name;  // "@p", or empty for one given by position
    std::uint8_t status = 0;
    std::uint8_t wireType = 0;  // as sent, before the legacy types are mapped onto today's
    WireType type;
    WireValue value;
    bool output() const { return status & parameterStatus::byReference; }
};

struct RpcCall {
    std::string procedure;                  // empty when called by number
    std::optional<std::uint16_t> number;
    std::vector<RpcParameter> parameters;
};

// A request that breaks the RPC's form: SQL Server's error for it.
struct RpcFault {
    std::uint32_t number;
    std::string text;
};

// The calls of an RPC request (after its ALL_HEADERS), or what breaks its form.
std::variant<std::vector<RpcCall>, RpcFault> readRpcRequest(ByteReader& reader);

// TYPE_INFO of a type, then the value in that type: the body of a RETURNVALUE after its flags.
// A value that the type cannot hold goes as NULL.
void writeTypedValue(ByteWriter& out, const WireType& type, const WireValue& value);

// The largest request value of a (MAX) type, and the length that marks such a type.
inline constexpr std::uint32_t maxTypeLength = 0xFFFF;

} // namespace standin
