#pragma once

// SQL Server's types of values, as a column is declared or a value is converted (CAST, CONVERT),
// and the conversion of a value as SQLite holds it to each of them. SQLite keeps a declared type
// as written and types each value alone; these give a result column the type SQL Server gives it.

#include "standin/language/BatchSplitter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace standin {

struct SqlType {
    enum Kind { intType, bigintType, bitType, decimalType, numericType, floatType, moneyType, nvarcharType,
                varcharType, varbinaryType, dateType, datetimeType, datetime2Type };
    Kind kind = nvarcharType;
    int length = 0;  // characters of a text, bytes of a varbinary; maxLength for (MAX)
    int precision = 0;
    int scale = 0;   // digits after the point of a decimal, of the seconds of a datetime2

    static constexpr int maxLength = -1;
    bool operator==(const SqlType&) const = default;
};

// A type as T-SQL names it ("decimal(18, 4)", "NVARCHAR(30)", "datetime"; letter case and blanks
// ignored); nullopt for one this server does not type. A text type without a length is sized
// by `textLength` (1 in a declaration, 30 in a conversion).
std::optional<SqlType> parseSqlType(std::string_view name, int textLength = 1);
// The name as SQL Server writes it: "decimal(18,4)", "nvarchar(max)", "datetime2(7)".
std::string sqlTypeName(const SqlType& type);

// A date and time of day, in the proleptic Gregorian calendar.
struct DateTime {
    int year = 1900, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    std::int64_t fraction = 0;  // in units of 10^-7 s
};

// What a value is once converted to its type: a number of ten-thousandths for money, a signed
// count of 10^-scale for a decimal, bytes for a binary, UTF-8 for a text.
struct TypedValue {
    struct Decimal {
        bool negative = false;
        unsigned __int128 magnitude = 0;
    };
    std::variant<std::monostate, std::int64_t, double, Decimal, DateTime, std::string> value;
    bool isNull() const { return std::holds_alternative<std::monostate>(value); }
};

// A value as SQLite gives it: its storage class and what it holds.
struct SqliteValue {
    int storage;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    std::int64_t integer = 0;
    double real = 0;
    std::string_view bytes;
};

// The value converted to the type as SQL Server converts it, or the error SQL Server gives.
// `sourceType` names a text's type in the messages ("varchar", "nvarchar").
std::variant<TypedValue, ServerError> convertTo(const SqlType& type, const SqliteValue& value,
                                                std::string_view sourceType = "nvarchar");

// The text SQL Server shows for a date and time of the type ("2025-03-20 13:45:30.123").
std::string dateTimeText(const SqlType& type, const DateTime& value);
// A decimal with `scale` digits after the point ("-12.3400").
std::string decimalText(const TypedValue::Decimal& value, int scale);
// Days from 0001-01-01.
std::int64_t daysFromYearOne(const DateTime& value);

} // namespace standin
