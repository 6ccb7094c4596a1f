#include "standin/language/ParameterDeclarations.h"

#include "standin/language/Sql.h"
#include "standin/wire/Reply.h"
#include "text/Text.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace standin {

namespace {

ServerError syntaxError(const std::string& near)
{
    return {102, 1, severity::syntax, "Incorrect syntax near '" + near + "'."};
}

// The bytes of a decimal of the given precision, its sign byte included.
std::uint32_t decimalLength(std::uint8_t precision)
{
    return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

// A type by its name and the numbers in parentheses after it (none: -1; MAX: 0xFFFF).
std::optional<WireType> typeNamed(const std::string& name, long first, long second)
{
    const std::string lower = text::lowerAscii(name);
    const auto sized = [&](std::uint8_t type, long units, std::uint32_t unitBytes) -> std::optional<WireType> {
        if (units == static_cast<long>(maxTypeLength))
            return WireType{type, maxTypeLength, 0, 0};
        const long length = units < 0 ? 1 : units;
        if (length < 1 || length * static_cast<long>(unitBytes) > 8000)
            return std::nullopt;
        return WireType{type, static_cast<std::uint32_t>(length) * unitBytes, 0, 0};
    };
    const auto scaled = [&](std::uint8_t type, std::uint32_t length) -> std::optional<WireType> {
        const long scale = first < 0 ? 7 : first;
        if (scale > 7)
            return std::nullopt;
        return WireType{type, length, 0, static_cast<std::uint8_t>(scale)};
    };
    if (lower == "tinyint") return WireType{tdsType::intN, 1, 0, 0};
    if (lower == "smallint") return WireType{tdsType::intN, 2, 0, 0};
    if (lower == "int") return WireType{tdsType::intN, 4, 0, 0};
    if (lower == "bigint") return WireType{tdsType::intN, 8, 0, 0};
    if (lower == "bit") return WireType{tdsType::bitN, 1, 0, 0};
    if (lower == "real") return WireType{tdsType::floatN, 4, 0, 0};
    if (lower == "float") return WireType{tdsType::floatN, first >= 1 && first <= 24 ? 4u : 8u, 0, 0};
    if (lower == "money") return WireType{tdsType::moneyN, 8, 0, 0};
    if (lower == "smallmoney") return WireType{tdsType::moneyN, 4, 0, 0};
    if (lower == "datetime") return WireType{tdsType::dateTimeN, 8, 0, 0};
    if (lower == "smalldatetime") return WireType{tdsType::dateTimeN, 4, 0, 0};
    if (lower == "date") return WireType{tdsType::date, 3, 0, 0};
    if (lower == "uniqueidentifier") return WireType{tdsType::guid, 16, 0, 0};
    if (lower == "decimal" || lower == "numeric" || lower == "dec") {
        const long precision = first < 0 ? 18 : first, scale = second < 0 ? 0 : second;
        if (precision < 1 || precision > 38 || scale > precision)
            return std::nullopt;
        return WireType{lower == "numeric" ? tdsType::numericN : tdsType::decimalN,
                        decimalLength(static_cast<std::uint8_t>(precision)), static_cast<std::uint8_t>(precision),
                        static_cast<std::uint8_t>(scale)};
    }
    if (lower == "time") return scaled(tdsType::time, 5);
    if (lower == "datetime2") return scaled(tdsType::dateTime2, 8);
    if (lower == "datetimeoffset") return scaled(tdsType::dateTimeOffset, 10);
    if (lower == "nvarchar") return sized(tdsType::nVarChar, first, 2);
    if (lower == "nchar") return sized(tdsType::nChar, first, 2);
    if (lower == "varchar") return sized(tdsType::bigVarChar, first, 1);
    if (lower == "char") return sized(tdsType::bigChar, first, 1);
    if (lower == "varbinary") return sized(tdsType::bigVarBinary, first, 1);
    if (lower == "binary") return sized(tdsType::bigBinary, first, 1);
    if (lower == "sysname") return WireType{tdsType::nVarChar, 256, 0, 0};
    if (lower == "ntext") return WireType{tdsType::nVarChar, maxTypeLength, 0, 0};
    if (lower == "text") return WireType{tdsType::bigVarChar, maxTypeLength, 0, 0};
    if (lower == "image") return WireType{tdsType::bigVarBinary, maxTypeLength, 0, 0};
    return std::nullopt;
}

// The type's name as SQL Server's messages write it.
std::string typeName(const WireType& type)
{
    switch (type.type) {
    case tdsType::intN: return type.length == 1 ? "tinyint" : type.length == 2 ? "smallint" : type.length == 4 ? "int" : "bigint";
    case tdsType::bitN: return "bit";
    case tdsType::floatN: return type.length == 4 ? "real" : "float";
    case tdsType::moneyN: return type.length == 4 ? "smallmoney" : "money";
    case tdsType::decimalN: return "decimal";
    case tdsType::numericN: return "numeric";
    case tdsType::dateTimeN: return type.length == 4 ? "smalldatetime" : "datetime";
    case tdsType::date: return "date";
    case tdsType::time: return "time";
    case tdsType::dateTime2: return "datetime2";
    case tdsType::dateTimeOffset: return "datetimeoffset";
    case tdsType::guid: return "uniqueidentifier";
    default: return "nvarchar";
    }
}

bool isNumberType(const WireType& type)
{
    return type.type == tdsType::intN || type.type == tdsType::bitN || type.type == tdsType::floatN ||
           type.type == tdsType::moneyN || type.type == tdsType::decimalN || type.type == tdsType::numericN;
}

} // namespace

std::variant<std::vector<DeclaredParameter>, ServerError> readParameterDeclarations(const std::string& declarations)
{
    const std::vector<Token> tokens = tokenize(declarations);
    std::vector<DeclaredParameter> parameters;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) -> const Token* { return k < tokens.size() ? &tokens[k] : nullptr; };
    while (i < tokens.size()) {
        const Token& name = tokens[i];
        if (name.kind != Token::variable || name.text.size() < 2)
            return syntaxError(name.text);
        const Token* type = at(i + 1);
        if (!type)
            return syntaxError(name.text);
        if (!type->isName())
            return syntaxError(type->text);
        i += 2;
        long first = -1, second = -1;
        if (at(i) && at(i)->isSymbol("(")) {
            const Token* size = at(i + 1);
            if (!size || !(size->kind == Token::number || size->is("MAX")))
                return syntaxError(size ? size->text : "(");
            first = size->is("MAX") ? static_cast<long>(maxTypeLength) : std::strtol(size->text.c_str(), nullptr, 10);
            i += 2;
            if (at(i) && at(i)->isSymbol(",") && at(i + 1) && at(i + 1)->kind == Token::number) {
                second = std::strtol(at(i + 1)->text.c_str(), nullptr, 10);
                i += 2;
            }
            if (!at(i) || !at(i)->isSymbol(")"))
                return syntaxError(at(i) ? at(i)->text : size->text);
            ++i;
        }
        const auto wire = typeNamed(type->text, first, second);
        if (!wire)
            return ServerError{2715, 3, severity::user,
                               "Column, parameter, or variable #" + std::to_string(parameters.size() + 1) +
                                   ": Cannot find data type " + type->text + "."};
        DeclaredParameter parameter{name.text, *wire, false};
        if (at(i) && (at(i)->is("OUTPUT") || at(i)->is("OUT"))) {
            parameter.output = true;
            ++i;
        }
        parameters.push_back(parameter);
        if (i < tokens.size()) {
            if (!tokens[i].isSymbol(","))
                return syntaxError(tokens[i].text);
            if (++i == tokens.size())
                return syntaxError(",");
        }
    }
    return parameters;
}

std::variant<WireValue, ServerError> convertToParameterType(const WireValue& value, const WireType& type)
{
    using Kind = WireValue::Kind;
    if (value.kind == Kind::null)
        return value;
    if (isNumberType(type)) {
        double number = value.kind == Kind::integer ? static_cast<double>(value.integer) : value.real;
        if (value.kind == Kind::text || value.kind == Kind::binary) {
            char* end = nullptr;
            number = std::strtod(value.bytes.c_str(), &end);
            if (value.bytes.empty() || *end != '\0' || value.kind == Kind::binary)
                return ServerError{245, 1, severity::user,
                                   "Conversion failed when converting the nvarchar value '" + value.bytes +
                                       "' to data type " + typeName(type) + "."};
        }
        const bool whole = type.type == tdsType::intN || type.type == tdsType::bitN ||
                           ((type.type == tdsType::decimalN || type.type == tdsType::numericN) && type.scale == 0);
        if (type.type == tdsType::bitN)
            return WireValue{Kind::integer, number != 0, 0, {}};
        if (whole && value.kind == Kind::integer)
            return value;
        if (whole)
            return WireValue{Kind::integer, static_cast<long long>(type.type == tdsType::intN ? std::trunc(number) : std::round(number)), 0, {}};
        if (type.type == tdsType::moneyN)
            number = std::round(number * 10000.0) / 10000.0;
        else if (type.type != tdsType::floatN)
            number = std::round(number * std::pow(10.0, type.scale)) / std::pow(10.0, type.scale);
        return WireValue{Kind::real, 0, number, {}};
    }
    WireValue converted = value;
    const bool textType = type.type == tdsType::nVarChar || type.type == tdsType::nChar || type.type == tdsType::bigVarChar ||
                          type.type == tdsType::bigChar;
    if (textType) {
        if (value.kind == Kind::integer || value.kind == Kind::real) {
            char number[64];
            if (value.kind == Kind::integer)
                std::snprintf(number, sizeof number, "%lld", value.integer);
            else
                std::snprintf(number, sizeof number, "%.15g", value.real);
            converted = WireValue{Kind::text, 0, 0, number};
        }
        converted.kind = Kind::text;
        const bool unicode = type.type == tdsType::nVarChar || type.type == tdsType::nChar;
        if (type.length != maxTypeLength)
            if (auto cut = cutToUnits(converted.bytes, unicode ? type.length / 2 : type.length))
                converted.bytes = *cut;
    } else if (type.type == tdsType::bigVarBinary || type.type == tdsType::bigBinary) {
        converted.kind = Kind::binary;
        if (type.length != maxTypeLength && converted.bytes.size() > type.length)
            converted.bytes.resize(type.length);
    }
    return converted;
}

std::optional<SqlType> resultTypeOf(const WireType& type)
{
    SqlType result;
    const bool max = type.length == 0xFFFF;
    switch (type.type) {
    case tdsType::int4:
        result.kind = SqlType::intType;
        break;
    case tdsType::int8:
        result.kind = SqlType::bigintType;
        break;
    case tdsType::intN:
        if (type.length != 4 && type.length != 8)
            return std::nullopt;
        result.kind = type.length == 8 ? SqlType::bigintType : SqlType::intType;
        break;
    case tdsType::bit:
    case tdsType::bitN:
        result.kind = SqlType::bitType;
        break;
    case tdsType::decimalN:
    case tdsType::numericN:
        result.kind = type.type == tdsType::decimalN ? SqlType::decimalType : SqlType::numericType;
        result.precision = type.precision;
        result.scale = type.scale;
        break;
    case tdsType::float8:
        result.kind = SqlType::floatType;
        break;
    case tdsType::floatN:
        if (type.length != 8)
            return std::nullopt;
        result.kind = SqlType::floatType;
        break;
    case tdsType::money:
        result.kind = SqlType::moneyType;
        break;
    case tdsType::moneyN:
        if (type.length != 8)
            return std::nullopt;
        result.kind = SqlType::moneyType;
        break;
    case tdsType::date:
        result.kind = SqlType::dateType;
        break;
    case tdsType::dateTime:
        result.kind = SqlType::datetimeType;
        break;
    case tdsType::dateTimeN:
        if (type.length != 8)
            return std::nullopt;
        result.kind = SqlType::datetimeType;
        break;
    case tdsType::dateTime2:
        result.kind = SqlType::datetime2Type;
        result.scale = type.scale;
        break;
    case tdsType::nVarChar:
        result.kind = SqlType::nvarcharType;
        result.length = max ? SqlType::maxLength : static_cast<int>(type.length / 2);
        break;
    case tdsType::bigVarChar:
        result.kind = SqlType::varcharType;
        result.length = max ? SqlType::maxLength : static_cast<int>(type.length);
        break;
    case tdsType::bigVarBinary:
        result.kind = SqlType::varbinaryType;
        result.length = max ? SqlType::maxLength : static_cast<int>(type.length);
        break;
    default:
        return std::nullopt;
    }
    return result;
}

} // namespace standin
