#include "standin/language/SqlFunctions.h"

#include "standin/language/ServerFunctions.h"
#include "standin/language/LargeValues.h"
#include "standin/language/SqliteDialect.h"
#include "standin/wire/Reply.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string_view>

namespace standin {

namespace {

// What marks an error text as one of ours: a byte no SQLite message has.
constexpr char errorMark = '\x01';

std::string_view textOf(sqlite3_value* value)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

void len(sqlite3_context* context, int, sqlite3_value** values)
{
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    std::string_view text = textOf(values[0]);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    sqlite3_int64 characters = 0;
    for (unsigned char c : text)
        characters += (c & 0xC0) != 0x80;
    sqlite3_result_int64(context, characters);
}

void isnull(sqlite3_context* context, int, sqlite3_value** values)
{
    sqlite3_result_value(context, sqlite3_value_type(values[0]) == SQLITE_NULL ? values[1] : values[0]);
}

// GETDATE() gives the local time, GETUTCDATE() (user data set) the time in UTC.
void getdate(sqlite3_context* context, int, sqlite3_value**)
{
    const bool utc = sqlite3_user_data(context) != nullptr;
    const std::string text = timestamp(std::chrono::system_clock::now(), utc);
    sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void divisor(sqlite3_context* context, int, sqlite3_value** values)
{
    sqlite3_value* value = values[0];
    const int type = sqlite3_value_numeric_type(value);
    const bool zero = (type == SQLITE_INTEGER && sqlite3_value_int64(value) == 0) ||
                      (type == SQLITE_FLOAT && sqlite3_value_double(value) == 0.0);
    if (zero)
        raiseServerError(context, {8134, 1, severity::user, "Divide by zero error encountered."});
    else
        sqlite3_result_value(context, value);
}

std::optional<sqlite3_int64> integerFromText(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    if (text.empty())
        return 0;  // SQL Server converts an empty or blank text to 0
    unsigned long long magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        if (magnitude > static_cast<unsigned long long>(std::numeric_limits<sqlite3_int64>::max()))
            return std::nullopt;
    }
    return negative ? -static_cast<sqlite3_int64>(magnitude) : static_cast<sqlite3_int64>(magnitude);
}

void raiseConversionError(sqlite3_context* context, sqlite3_value* type, std::string_view text)
{
    raiseServerError(context, {245, 1, severity::user,
                               "Conversion failed when converting the " + std::string(textOf(type)) + " value '" +
                                   std::string(text) + "' to data type int."});
}

void castToInteger(sqlite3_context* context, int, sqlite3_value** values)
{
    sqlite3_value* value = values[0];
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        sqlite3_result_null(context);
        return;
    case SQLITE_INTEGER:
        sqlite3_result_value(context, value);
        return;
    case SQLITE_FLOAT: {
        const double real = std::trunc(sqlite3_value_double(value));
        if (std::abs(real) < 9.2e18)
            sqlite3_result_int64(context, static_cast<sqlite3_int64>(real));
        else
            raiseServerError(context, {8115, 2, severity::user,
                                       "Arithmetic overflow error converting expression to data type int."});
        return;
    }
    default:
        break;
    }
    const std::string_view text = textOf(value);
    if (const auto number = integerFromText(text)) {
        sqlite3_result_int64(context, *number);
        return;
    }
    raiseConversionError(context, values[1], text);
}

bool isText(sqlite3_value* value)
{
    const int type = sqlite3_value_type(value);
    return type == SQLITE_TEXT || type == SQLITE_BLOB;
}

// a + b, with the types SQL Server gives a and b in its messages: two texts are joined; a text
// added to a number is converted to it first (int ranks above the texts).
void add(sqlite3_context* context, int, sqlite3_value** values)
{
    sqlite3_value* left = values[0];
    sqlite3_value* right = values[1];
    if (sqlite3_value_type(left) == SQLITE_NULL || sqlite3_value_type(right) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    if (isText(left) && isText(right)) {
        const std::string joined = std::string(textOf(left)) + std::string(textOf(right));
        sqlite3_result_text(context, joined.c_str(), static_cast<int>(joined.size()), SQLITE_TRANSIENT);
        return;
    }
    const bool realLeft = sqlite3_value_type(left) == SQLITE_FLOAT;
    const bool realRight = sqlite3_value_type(right) == SQLITE_FLOAT;
    if (realLeft || realRight) {
        double terms[2];
        for (int i = 0; i < 2; ++i) {
            if (!isText(values[i])) {
                terms[i] = sqlite3_value_double(values[i]);
                continue;
            }
            const std::string text(textOf(values[i]));
            char* end = nullptr;
            terms[i] = std::strtod(text.c_str(), &end);
            while (end && (*end == ' ' || *end == '\t'))
                ++end;
            if (text.empty() || !end || *end != '\0') {
                raiseServerError(context, {8114, 5, severity::user,
                                           "Error converting data type " + std::string(textOf(values[2 + i])) +
                                               " to float."});
                return;
            }
        }
        sqlite3_result_double(context, terms[0] + terms[1]);
        return;
    }
    sqlite3_int64 terms[2];
    for (int i = 0; i < 2; ++i) {
        if (!isText(values[i])) {
            terms[i] = sqlite3_value_int64(values[i]);
            continue;
        }
        const auto number = integerFromText(textOf(values[i]));
        if (!number) {
            raiseConversionError(context, values[2 + i], textOf(values[i]));
            return;
        }
        terms[i] = *number;
    }
    sqlite3_int64 sum = 0;
    if (__builtin_add_overflow(terms[0], terms[1], &sum)) {
        raiseServerError(context, {8115, 2, severity::user,
                                   "Arithmetic overflow error converting expression to data type bigint."});
        return;
    }
    sqlite3_result_int64(context, sum);
}

// CAST(x AS [n][var]char(length)): a text is cut to its length (padded with blanks when fixed); a
// number too long for it is "*", or an error for the Unicode types, as the CAST and CONVERT page's
// "Truncating and rounding results" gives it. A length of -1 is max.
void castToText(sqlite3_context* context, int, sqlite3_value** values)
{
    sqlite3_value* value = values[0];
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const sqlite3_int64 length = sqlite3_value_int64(values[1]);
    const bool national = sqlite3_value_int(values[2]) != 0;
    const bool fixed = sqlite3_value_int(values[3]) != 0;
    std::string text(textOf(value));
    sqlite3_int64 characters = 0;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (length >= 0 && characters == length) {
            cut = i;
            break;
        }
        ++characters;
    }
    if (cut < text.size()) {
        if (type == SQLITE_INTEGER && national) {
            raiseServerError(context, {8115, 2, severity::user,
                                       std::string("Arithmetic overflow error converting expression to data type ") +
                                           (fixed ? "nchar" : "nvarchar") + "."});
            return;
        }
        text = type == SQLITE_INTEGER ? std::string("*") : text.substr(0, cut);
    }
    if (fixed && length >= 0 && characters < length)
        text.append(static_cast<std::size_t>(length - characters), ' ');
    sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (length < 0)
        markAsMax(context);
}

const char* const serverFunctions[] = {
    // SQLite's own, with the meaning T-SQL gives them
    "abs", "avg", "char", "coalesce", "count", "iif", "like", "lower", "ltrim", "max", "min", "nullif", "replace",
    "round", "rtrim", "substring", "sum", "trim", "unicode", "upper",
    // SQLite's, which its ALTER TABLE ... ADD calls to rewrite the schema; a client's call of them is
    // refused before the batch runs (SqliteOnlySyntax)
    "length", "printf", "substr",
    // this server's
    "getdate", "getutcdate", "sysdatetime", "isnull", "len", "replicate", divisorFunction, integerCastFunction,
    textCastFunction, additionFunction};

} // namespace

bool isServerFunction(const std::string& name)
{
    for (const char* known : serverFunctions)
        if (sqlite3_stricmp(name.c_str(), known) == 0)
            return true;
    return isAdministrationFunction(name);
}

void raiseServerError(sqlite3_context* context, const ServerError& error)
{
    const std::string text = std::string(1, errorMark) + std::to_string(error.number) + ":" +
                             std::to_string(error.state) + ":" + std::to_string(error.level) + ":" + error.text;
    sqlite3_result_error(context, text.c_str(), static_cast<int>(text.size()));
}

std::optional<ServerError> serverErrorIn(const std::string& sqliteText)
{
    if (sqliteText.empty() || sqliteText[0] != errorMark)
        return std::nullopt;
    ServerError error;
    unsigned number = 0, state = 0, level = 0;
    int consumed = 0;
    if (std::sscanf(sqliteText.c_str() + 1, "%u:%u:%u:%n", &number, &state, &level, &consumed) != 3 || consumed == 0)
        return std::nullopt;
    error.number = number;
    error.state = static_cast<std::uint8_t>(state);
    error.level = static_cast<std::uint8_t>(level);
    error.text = sqliteText.substr(1 + static_cast<std::size_t>(consumed));
    return error;
}

void installFunctions(sqlite3* db)
{
    const int deterministic = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db, "len", 1, deterministic, nullptr, len, nullptr, nullptr);
    sqlite3_create_function(db, "isnull", 2, deterministic, nullptr, isnull, nullptr, nullptr);
    sqlite3_create_function(db, "getdate", 0, SQLITE_UTF8, nullptr, getdate, nullptr, nullptr);
    sqlite3_create_function(db, "sysdatetime", 0, SQLITE_UTF8, nullptr, getdate, nullptr, nullptr);
    static int utc = 1;
    sqlite3_create_function(db, "getutcdate", 0, SQLITE_UTF8, &utc, getdate, nullptr, nullptr);
    sqlite3_create_function(db, divisorFunction, 1, deterministic, nullptr, divisor, nullptr, nullptr);
    sqlite3_create_function(db, integerCastFunction, 2, deterministic, nullptr, castToInteger, nullptr, nullptr);
    sqlite3_create_function(db, textCastFunction, 4, deterministic | markingFunctionFlags(), nullptr, castToText,
                            nullptr, nullptr);
    sqlite3_create_function(db, additionFunction, 4, deterministic, nullptr, add, nullptr, nullptr);
    installAdministrationFunctions(db);
    installLargeValueFunctions(db);
}

} // namespace standin
