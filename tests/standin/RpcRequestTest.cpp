// The bytes of remote procedure call parameters: each type the server gives an output parameter
// back as, written (TYPE_INFO and value) and read again as a request's parameter, gives the value
// it started from; and the declarations of sp_executesql's @params. No server is started.

#include "standin/language/ParameterDeclarations.h"
#include "standin/wire/RpcRequest.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace standin {

// Failures show the value, not its bytes.
void PrintTo(const WireValue& value, std::ostream* out)
{
    static const char* const kinds[] = {"null", "integer", "real", "text", "binary"};
    *out << kinds[static_cast<int>(value.kind)] << " " << value.integer << " " << value.real << " '"
         << value.bytes.substr(0, 40) << "'";
}

} // namespace standin

namespace {

using namespace standin;
using Kind = WireValue::Kind;

WireValue text(const std::string& value) { return {Kind::text, 0, 0, value}; }
WireValue integer(long long value) { return {Kind::integer, value, 0, {}}; }
WireValue real(double value) { return {Kind::real, 0, value, {}}; }
WireValue binary(const std::string& value) { return {Kind::binary, 0, 0, value}; }

WireType declared(const std::string& declaration)
{
    const auto parsed = readParameterDeclarations("@p " + declaration);
    const auto* parameters = std::get_if<std::vector<DeclaredParameter>>(&parsed);
    if (!parameters || parameters->size() != 1)
        throw std::runtime_error("not a declaration: " + declaration);
    return parameters->front().type;
}

// The value as a request carries it back: sp_executesql by number with one parameter.
WireValue roundTrip(const WireType& type, const WireValue& value)
{
    ByteWriter request;
    request.u16(0xFFFF);
    request.u16(procedureId::executeSql);
    request.u16(0);
    request.bVarchar("@p");
    request.u8(0);
    writeTypedValue(request, type, value);
    ByteReader reader(request.bytes);
    const auto calls = readRpcRequest(reader);
    if (const auto* fault = std::get_if<RpcFault>(&calls))
        throw std::runtime_error(fault->text);
    return std::get<std::vector<RpcCall>>(calls).at(0).parameters.at(0).value;
}

struct Case {
    const char* declaration;
    WireValue value;
    WireValue readBack;
};

const Case cases[] = {
    {"tinyint", integer(255), integer(255)},
    {"smallint", integer(-32768), integer(-32768)},
    {"int", integer(-2147483647 - 1), integer(-2147483647 - 1)},
    {"bigint", integer(1LL << 62), integer(1LL << 62)},
    {"int", text("42"), integer(42)},
    {"int", integer(1LL << 40), {}},  // beyond an int: NULL
    {"bit", integer(5), integer(1)},
    {"float", real(1.25), real(1.25)},
    {"real", real(0.5), real(0.5)},
    {"decimal(5,2)", real(-1.25), real(-1.25)},
    {"decimal(38,0)", integer(123456789012345LL), integer(123456789012345LL)},
    {"numeric(10,4)", integer(7), real(7)},
    {"money", real(-1.5), real(-1.5)},
    {"smallmoney", real(2.25), real(2.25)},
    {"date", text("2024-01-31"), text("2024-01-31")},
    {"date", text("0001-01-01"), text("0001-01-01")},
    {"datetime", text("2024-01-31 12:30:05.123"), text("2024-01-31 12:30:05.123")},
    {"datetime", text("1899-12-31 23:59:59.997"), text("1899-12-31 23:59:59.997")},
    {"smalldatetime", text("2024-01-31 12:30:00"), text("2024-01-31 12:30:00")},
    {"datetime2", text("2024-01-31 12:30:05.1234567"), text("2024-01-31 12:30:05.1234567")},
    {"datetime2(0)", text("9999-12-31 23:59:59"), text("9999-12-31 23:59:59")},
    {"datetime2(3)", text("2024-01-31"), text("2024-01-31 00:00:00.000")},
    {"time(3)", text("12:30:05.5"), text("12:30:05.500")},
    {"datetimeoffset(0)", text("2024-01-31 01:30:05 +03:30"), text("2024-01-31 01:30:05 +03:30")},
    {"datetimeoffset(2)", text("2024-01-31 23:30:05.25 -02:00"), text("2024-01-31 23:30:05.25 -02:00")},
    {"datetime", text("not a date"), {}},
    {"nvarchar(10)", text("Sára ✓"), text("Sára ✓")},
    {"nvarchar(3)", text("abcdef"), text("abc")},
    {"nvarchar(max)", text(std::string(9000, 'x')), text(std::string(9000, 'x'))},
    {"nvarchar(10)", integer(12), text("12")},
    {"varchar(10)", text("café"), text("café")},
    {"char(3)", text("ab"), text("ab")},
    {"varbinary(4)", binary(std::string("\x01\x00\xFF", 3)), binary(std::string("\x01\x00\xFF", 3))},
    {"varbinary(max)", binary(std::string(20000, '\x7F')), binary(std::string(20000, '\x7F'))},
    {"uniqueidentifier", text("00112233-4455-6677-8899-AABBCCDDEEFF"), {}},
};

TEST(RpcRequest, EveryOutputTypeReadsBackAsItsValue)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration);
        EXPECT_EQ(roundTrip(declared(c.declaration), c.value), c.readBack);
        EXPECT_EQ(roundTrip(declared(c.declaration), WireValue{}), WireValue{}) << "NULL";
    }
}

TEST(RpcRequest, DeclarationsAsSqlServerReadsThem)
{
    const auto parsed = readParameterDeclarations("@a int, @B nvarchar(MAX) OUTPUT,@c decimal(10, 3) out, @d datetime2(3)");
    const auto& parameters = std::get<std::vector<DeclaredParameter>>(parsed);
    ASSERT_EQ(parameters.size(), 4u);
    EXPECT_EQ(parameters[1].name, "@B");
    EXPECT_TRUE(parameters[1].output);
    EXPECT_EQ(parameters[1].type, (WireType{tdsType::nVarChar, maxTypeLength, 0, 0}));
    EXPECT_EQ(parameters[2].type, (WireType{tdsType::decimalN, 9, 10, 3}));
    EXPECT_TRUE(parameters[2].output);
    EXPECT_EQ(parameters[3].type, (WireType{tdsType::dateTime2, 8, 0, 3}));

    struct Refusal {
        const char* declarations;
        std::uint32_t number;
        const char* text;
    };
    const Refusal refusals[] = {
        {"@a int,", 102, "Incorrect syntax near ','."},
        {"a int", 102, "Incorrect syntax near 'a'."},
        {"@a int @b int", 102, "Incorrect syntax near '@b'."},
        {"@a int, @b nosuch", 2715, "Column, parameter, or variable #2: Cannot find data type nosuch."},
        {"@a decimal(40,2)", 2715, "Column, parameter, or variable #1: Cannot find data type decimal."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.declarations);
        const auto refused = readParameterDeclarations(r.declarations);
        const auto* error = std::get_if<ServerError>(&refused);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->number, r.number);
        EXPECT_EQ(error->text, r.text);
    }
}

} // namespace
