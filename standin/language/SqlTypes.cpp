#include "standin/language/SqlTypes.h"

#include "standin/wire/Calendar.h"
#include "standin/wire/Reply.h"
#include "text/Text.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace standin {

namespace {

struct NamedKind {
    const char* name;
    SqlType::Kind kind;
};

constexpr NamedKind namedKinds[] = {
    {"int", SqlType::intType},           {"integer", SqlType::intType},        {"bigint", SqlType::bigintType},
    {"bit", SqlType::bitType},           {"decimal", SqlType::decimalType},    {"dec", SqlType::decimalType},
    {"numeric", SqlType::numericType},   {"float", SqlType::floatType},        {"money", SqlType::moneyType},
    {"nvarchar", SqlType::nvarcharType}, {"varchar", SqlType::varcharType},    {"varbinary", SqlType::varbinaryType},
    {"date", SqlType::dateType},         {"datetime", SqlType::datetimeType},  {"datetime2", SqlType::datetime2Type},
};

const char* kindName(SqlType::Kind kind)
{
    for (const NamedKind& named : namedKinds)
        if (named.kind == kind && std::string_view(named.name) != "integer" && std::string_view(named.name) != "dec")
            return named.name;
    return "";
}

std::optional<int> smallNumber(std::string_view digits)
{
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::atoi(std::string(digits).c_str());
}

ServerError conversionFailed(std::string_view source, std::string_view text, const char* target)
{
    return {245, 1, severity::user,
            "Conversion failed when converting the " + std::string(source) + " value '" + std::string(text) +
                "' to data type " + target + "."};
}

ServerError overflow(const std::string& target)
{
    return {8115, 2, severity::user, "Arithmetic overflow error converting expression to data type " + target + "."};
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A number written in decimal digits, rounded half away from zero to `scale` digits after the point.
std::optional<TypedValue::Decimal> parseDecimal(std::string_view text, int scale, int& integerDigits)
{
    text = trimmed(text);
    TypedValue::Decimal out;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        out.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if ((whole.empty() && fraction.empty()) || whole.find_first_not_of("0123456789") != std::string_view::npos ||
        fraction.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    integerDigits = 0;
    for (char c : whole) {
        if (integerDigits > 0 || c != '0')
            ++integerDigits;
        if (integerDigits > 38)
            return std::nullopt;
        out.magnitude = out.magnitude * 10 + static_cast<unsigned>(c - '0');
    }
    for (int i = 0; i < scale; ++i)
        out.magnitude = out.magnitude * 10 + (i < static_cast<int>(fraction.size()) ? static_cast<unsigned>(fraction[i] - '0') : 0);
    if (static_cast<int>(fraction.size()) > scale && fraction[static_cast<std::size_t>(scale)] >= '5')
        ++out.magnitude;
    if (out.magnitude == 0)
        out.negative = false;
    return out;
}

int digitsOf(unsigned __int128 magnitude)
{
    int digits = 0;
    for (; magnitude > 0; magnitude /= 10)
        ++digits;
    return digits;
}

std::variant<TypedValue, ServerError> toDecimal(const SqlType& type, const SqliteValue& value, std::string_view source)
{
    const bool money = type.kind == SqlType::moneyType;
    const int scale = money ? 4 : type.scale;
    const int precision = money ? 19 : type.precision;
    std::string text;
    std::string from(source);
    switch (value.storage) {
    case SQLITE_INTEGER: text = std::to_string(value.integer); from = "int"; break;
    case SQLITE_FLOAT: {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "%.*f", std::min(scale + 1, 38), value.real);
        text = buffer;
        from = "float";
        break;
    }
    default: text = std::string(value.bytes); break;
    }
    int integerDigits = 0;
    const auto decimal = parseDecimal(text, scale, integerDigits);
    if (!decimal && value.storage != SQLITE_TEXT)
        return overflow(money ? "money" : "numeric");
    if (!decimal && money)
        return ServerError{235, 0, severity::user, "Cannot convert a char value to money. The char value has incorrect syntax."};
    if (!decimal)
        return ServerError{8114, 5, severity::user, "Error converting data type " + from + " to numeric."};
    const bool fits = money ? decimal->magnitude <= static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())
                            : digitsOf(decimal->magnitude) <= precision;
    if (!fits && money)
        return overflow("money");
    if (!fits)
        return ServerError{8115, 8, severity::user, "Arithmetic overflow error converting " + from + " to data type numeric."};
    return TypedValue{*decimal};
}

std::variant<TypedValue, ServerError> toInteger(const SqlType& type, const SqliteValue& value, std::string_view source)
{
    const bool four = type.kind == SqlType::intType;
    const char* name = four ? "int" : "bigint";
    std::int64_t integer = 0;
    switch (value.storage) {
    case SQLITE_INTEGER: integer = value.integer; break;
    case SQLITE_FLOAT:
        if (!(std::abs(value.real) < 9.2e18))
            return overflow(name);
        integer = static_cast<std::int64_t>(std::trunc(value.real));
        break;
    case SQLITE_BLOB:
        for (unsigned char c : value.bytes)
            integer = static_cast<std::int64_t>(static_cast<std::uint64_t>(integer) << 8 | c);
        break;
    default: {
        const std::string text(trimmed(value.bytes));
        char* end = nullptr;
        errno = 0;
        const long long parsed = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || text.find_first_of(" \t") != std::string::npos)
            return conversionFailed(source, value.bytes, name);
        if (errno == ERANGE)
            return overflow(name);
        integer = parsed;
        break;
    }
    }
    if (four && (integer < std::numeric_limits<std::int32_t>::min() || integer > std::numeric_limits<std::int32_t>::max()))
        return overflow(name);
    return TypedValue{integer};
}

std::variant<TypedValue, ServerError> toBit(const SqliteValue& value, std::string_view source)
{
    switch (value.storage) {
    case SQLITE_INTEGER: return TypedValue{std::int64_t{value.integer != 0}};
    case SQLITE_FLOAT: return TypedValue{std::int64_t{value.real != 0}};
    default: break;
    }
    const std::string text = text::lowerAscii(std::string(trimmed(value.bytes)));
    if (text == "true" || text == "false")
        return TypedValue{std::int64_t{text == "true"}};
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0')
        return conversionFailed(source, value.bytes, "bit");
    return TypedValue{std::int64_t{number != 0}};
}

std::variant<TypedValue, ServerError> toFloat(const SqliteValue& value, std::string_view source)
{
    if (value.storage == SQLITE_INTEGER)
        return TypedValue{static_cast<double>(value.integer)};
    if (value.storage == SQLITE_FLOAT)
        return TypedValue{value.real};
    const std::string text(trimmed(value.bytes));
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0')
        return ServerError{8114, 5, severity::user, "Error converting data type " + std::string(source) + " to float."};
    return TypedValue{number};
}

bool leapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

// 0001-01-01 is day 719162 before 1970-01-01.
constexpr std::int64_t daysFromYearOneTo1970 = 719162;

DateTime fromDaysSinceYearOne(std::int64_t days)
{
    const CivilDate civil = civilFromDays(days - daysFromYearOneTo1970);
    DateTime out;
    out.year = static_cast<int>(civil.year);
    out.month = static_cast<int>(civil.month);
    out.day = static_cast<int>(civil.day);
    return out;
}

// Digits [at, at + count) of text as a number; advances at.
std::optional<int> digitsAt(std::string_view text, std::size_t& at, std::size_t fewest, std::size_t most)
{
    std::size_t count = 0;
    int number = 0;
    while (at < text.size() && count < most && text[at] >= '0' && text[at] <= '9') {
        number = number * 10 + (text[at++] - '0');
        ++count;
    }
    return count >= fewest ? std::optional<int>(number) : std::nullopt;
}

bool parseTime(std::string_view text, std::size_t& at, DateTime& out)
{
    const auto hour = digitsAt(text, at, 1, 2);
    if (!hour || at >= text.size() || text[at++] != ':')
        return false;
    const auto minute = digitsAt(text, at, 1, 2);
    if (!minute)
        return false;
    out.hour = *hour;
    out.minute = *minute;
    if (at < text.size() && text[at] == ':') {
        ++at;
        const auto second = digitsAt(text, at, 1, 2);
        if (!second)
            return false;
        out.second = *second;
        if (at < text.size() && text[at] == '.') {
            ++at;
            std::int64_t units = 10'000'000;
            out.fraction = 0;
            for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
                if ((units /= 10) > 0)
                    out.fraction += (text[at] - '0') * units;
        }
    }
    return out.hour < 24 && out.minute < 60 && out.second < 60;
}

// The forms SQL Server reads whatever the language: 2025-03-20, 2025/03/20, 20250320, each with
// a time after a blank or a T, or a time alone (on 1900-01-01). Nullopt: no date; calendarFailed:
// the form of one, but a day the calendar has not.
std::optional<DateTime> parseDateTime(std::string_view text, bool& calendarFailed)
{
    text = trimmed(text);
    DateTime out;
    calendarFailed = false;
    if (text.empty())
        return out;
    std::size_t at = 0;
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos && colon <= 2) {
        if (!parseTime(text, at, out) || at != text.size())
            return std::nullopt;
        return out;
    }
    if (text.size() >= 8 && text.substr(0, 8).find_first_not_of("0123456789") == std::string_view::npos) {
        out.year = std::atoi(std::string(text.substr(0, 4)).c_str());
        out.month = std::atoi(std::string(text.substr(4, 2)).c_str());
        out.day = std::atoi(std::string(text.substr(6, 2)).c_str());
        at = 8;
    } else {
        const auto year = digitsAt(text, at, 4, 4);
        if (!year || at >= text.size())
            return std::nullopt;
        const char separator = text[at++];
        if (separator != '-' && separator != '/' && separator != '.')
            return std::nullopt;
        const auto month = digitsAt(text, at, 1, 2);
        if (!month || at >= text.size() || text[at++] != separator)
            return std::nullopt;
        const auto day = digitsAt(text, at, 1, 2);
        if (!day)
            return std::nullopt;
        out.year = *year;
        out.month = *month;
        out.day = *day;
    }
    if (at < text.size()) {
        if (text[at] != ' ' && text[at] != 'T')
            return std::nullopt;
        while (at < text.size() && text[at] == ' ')
            ++at;
        if (at < text.size() && text[at] == 'T')
            ++at;
        if (!parseTime(text, at, out) || at != text.size())
            return std::nullopt;
    }
    if (out.year < 1 || out.month < 1 || out.month > 12 || out.day < 1 || out.day > daysInMonth(out.year, out.month)) {
        calendarFailed = true;
        return std::nullopt;
    }
    return out;
}

// The date and time rounded to what the type keeps: 1/300 s for datetime, 10^-scale s for
// datetime2, the day for date.
DateTime rounded(const SqlType& type, DateTime value)
{
    constexpr std::int64_t second = 10'000'000;
    std::int64_t days = daysFromYearOne(value);
    std::int64_t units = (value.hour * 3600 + value.minute * 60 + value.second) * second + value.fraction;
    if (type.kind == SqlType::dateType) {
        units = 0;
    } else if (type.kind == SqlType::datetimeType) {
        const std::int64_t ticks = (units * 300 + second / 2) / second;
        units = (ticks * second + 150) / 300;
    } else {
        std::int64_t step = 1;
        for (int i = type.scale; i < 7; ++i)
            step *= 10;
        units = (units + step / 2) / step * step;
    }
    if (units >= 86400 * second) {
        units -= 86400 * second;
        ++days;
    }
    DateTime out = fromDaysSinceYearOne(days);
    out.hour = static_cast<int>(units / (3600 * second));
    out.minute = static_cast<int>(units / (60 * second) % 60);
    out.second = static_cast<int>(units / second % 60);
    out.fraction = units % second;
    return out;
}

std::variant<TypedValue, ServerError> toDateTime(const SqlType& type, const SqliteValue& value, std::string_view source)
{
    const char* target = kindName(type.kind);
    const bool datetime = type.kind == SqlType::datetimeType;
    DateTime parsed;
    if (value.storage == SQLITE_INTEGER || value.storage == SQLITE_FLOAT) {
        // A number is a count of days from 1900-01-01; only datetime takes one.
        if (!datetime)
            return ServerError{529, 2, severity::user,
                               std::string("Explicit conversion from data type ") +
                                   (value.storage == SQLITE_INTEGER ? "int" : "float") + " to " + target + " is not allowed."};
        const double days = value.storage == SQLITE_INTEGER ? static_cast<double>(value.integer) : value.real;
        const double whole = std::floor(days);
        if (!(std::abs(whole) < 3'000'000))
            return ServerError{8115, 2, severity::user, "Arithmetic overflow error converting expression to data type datetime."};
        parsed = fromDaysSinceYearOne(693595 + static_cast<std::int64_t>(whole));
        const auto units = static_cast<std::int64_t>(std::llround((days - whole) * 86400.0 * 10'000'000));
        parsed.hour = static_cast<int>(units / 36'000'000'000);
        parsed.minute = static_cast<int>(units / 600'000'000 % 60);
        parsed.second = static_cast<int>(units / 10'000'000 % 60);
        parsed.fraction = units % 10'000'000;
    } else {
        bool calendarFailed = false;
        const auto found = parseDateTime(value.bytes, calendarFailed);
        if (!found && calendarFailed && datetime)
            return ServerError{242, 3, severity::user,
                               "The conversion of a " + std::string(source) +
                                   " data type to a datetime data type resulted in an out-of-range value."};
        if (!found)
            return ServerError{241, 1, severity::user, "Conversion failed when converting date and/or time from character string."};
        parsed = *found;
    }
    const DateTime out = rounded(type, parsed);
    if (datetime && (out.year < 1753 || out.year > 9999))
        return ServerError{242, 3, severity::user,
                           "The conversion of a " + std::string(source) +
                               " data type to a datetime data type resulted in an out-of-range value."};
    if (out.year > 9999)
        return ServerError{241, 1, severity::user, "Conversion failed when converting date and/or time from character string."};
    return TypedValue{out};
}

std::string numberText(const SqliteValue& value)
{
    if (value.storage == SQLITE_INTEGER)
        return std::to_string(value.integer);
    char number[64];
    std::snprintf(number, sizeof number, "%.15g", value.real);
    return number;
}

std::variant<TypedValue, ServerError> toBytes(const SqlType& type, const SqliteValue& value)
{
    std::string bytes;
    if (value.storage == SQLITE_INTEGER) {
        const bool four = value.integer >= std::numeric_limits<std::int32_t>::min() &&
                          value.integer <= std::numeric_limits<std::int32_t>::max();
        for (int shift = four ? 24 : 56; shift >= 0; shift -= 8)
            bytes += static_cast<char>(static_cast<std::uint64_t>(value.integer) >> shift & 0xFF);
    } else if (value.storage == SQLITE_FLOAT) {
        return ServerError{529, 2, severity::user, "Explicit conversion from data type float to varbinary is not allowed."};
    } else {
        bytes = std::string(value.bytes);
    }
    if (type.length != SqlType::maxLength && bytes.size() > static_cast<std::size_t>(type.length))
        bytes.resize(static_cast<std::size_t>(type.length));
    return TypedValue{bytes};
}

} // namespace

std::optional<SqlType> parseSqlType(std::string_view name, int textLength)
{
    std::string compact;
    for (char c : name)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '[' && c != ']')
            compact += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string_view rest = compact;
    const std::size_t open = rest.find('(');
    const std::string_view word = rest.substr(0, open);
    std::string_view first, second;
    bool bounded = false;
    if (open != std::string_view::npos) {
        if (rest.back() != ')')
            return std::nullopt;
        const std::string_view inside = rest.substr(open + 1, rest.size() - open - 2);
        const std::size_t comma = inside.find(',');
        first = inside.substr(0, comma);
        second = comma == std::string_view::npos ? std::string_view() : inside.substr(comma + 1);
        bounded = true;
        if (comma != std::string_view::npos && second.empty())
            return std::nullopt;
    }
    SqlType type;
    bool known = false;
    for (const NamedKind& named : namedKinds)
        if (word == named.name) {
            type.kind = named.kind;
            known = true;
        }
    if (!known)
        return std::nullopt;
    const auto number = [](std::string_view digits) { return smallNumber(digits); };
    switch (type.kind) {
    case SqlType::decimalType:
    case SqlType::numericType: {
        type.precision = bounded ? number(first).value_or(0) : 18;
        type.scale = second.empty() ? 0 : number(second).value_or(-1);
        if (type.precision < 1 || type.precision > 38 || type.scale < 0 || type.scale > type.precision)
            return std::nullopt;
        return type;
    }
    case SqlType::nvarcharType:
    case SqlType::varcharType:
    case SqlType::varbinaryType: {
        if (!second.empty())
            return std::nullopt;
        const int longest = type.kind == SqlType::nvarcharType ? 4000 : 8000;
        type.length = !bounded ? textLength : first == "max" ? SqlType::maxLength : number(first).value_or(0);
        if (type.length != SqlType::maxLength && (type.length < 1 || type.length > longest))
            return std::nullopt;
        return type;
    }
    case SqlType::datetime2Type:
        type.scale = bounded ? number(first).value_or(-1) : 7;
        if (!second.empty() || type.scale < 0 || type.scale > 7)
            return std::nullopt;
        return type;
    case SqlType::floatType: {
        // float(1) to float(24) is real, which this server does not type.
        const int bits = bounded ? number(first).value_or(0) : 53;
        if (!second.empty() || bits < 25 || bits > 53)
            return std::nullopt;
        return type;
    }
    default:
        return bounded ? std::nullopt : std::optional<SqlType>(type);
    }
}

std::string sqlTypeName(const SqlType& type)
{
    std::string name = kindName(type.kind);
    switch (type.kind) {
    case SqlType::decimalType:
    case SqlType::numericType:
        return name + "(" + std::to_string(type.precision) + "," + std::to_string(type.scale) + ")";
    case SqlType::nvarcharType:
    case SqlType::varcharType:
    case SqlType::varbinaryType:
        return name + "(" + (type.length == SqlType::maxLength ? std::string("max") : std::to_string(type.length)) + ")";
    case SqlType::datetime2Type:
        return name + "(" + std::to_string(type.scale) + ")";
    default:
        return name;
    }
}

std::int64_t daysFromYearOne(const DateTime& value)
{
    return daysFromCivil(value.year, static_cast<unsigned>(value.month), static_cast<unsigned>(value.day)) +
           daysFromYearOneTo1970;
}

std::string dateTimeText(const SqlType& type, const DateTime& value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", value.year, value.month, value.day);
    if (type.kind == SqlType::dateType)
        return text;
    std::string out = text;
    std::snprintf(text, sizeof text, " %02d:%02d:%02d", value.hour, value.minute, value.second);
    out += text;
    const int digits = type.kind == SqlType::datetimeType ? 3 : type.scale;
    if (digits == 0)
        return out;
    std::snprintf(text, sizeof text, ".%07lld", static_cast<long long>(value.fraction));
    if (type.kind == SqlType::datetimeType)
        std::snprintf(text, sizeof text, ".%03lld", static_cast<long long>((value.fraction + 5000) / 10000));
    return out + std::string(text).substr(0, static_cast<std::size_t>(digits) + 1);
}

std::string decimalText(const TypedValue::Decimal& value, int scale)
{
    std::string digits;
    for (unsigned __int128 m = value.magnitude; m > 0; m /= 10)
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    if (digits.size() <= static_cast<std::size_t>(scale))
        digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
    if (scale > 0)
        digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
    return (value.negative ? "-" : "") + digits;
}

std::variant<TypedValue, ServerError> convertTo(const SqlType& type, const SqliteValue& value, std::string_view sourceType)
{
    if (value.storage == SQLITE_NULL)
        return TypedValue{};
    switch (type.kind) {
    case SqlType::intType:
    case SqlType::bigintType: return toInteger(type, value, sourceType);
    case SqlType::bitType: return toBit(value, sourceType);
    case SqlType::floatType: return toFloat(value, sourceType);
    case SqlType::decimalType:
    case SqlType::numericType:
    case SqlType::moneyType: return toDecimal(type, value, sourceType);
    case SqlType::dateType:
    case SqlType::datetimeType:
    case SqlType::datetime2Type: return toDateTime(type, value, sourceType);
    case SqlType::varbinaryType: return toBytes(type, value);
    case SqlType::nvarcharType:
    case SqlType::varcharType:
        break;
    }
    if (value.storage == SQLITE_INTEGER || value.storage == SQLITE_FLOAT)
        return TypedValue{numberText(value)};
    return TypedValue{std::string(value.bytes)};
}

} // namespace standin
