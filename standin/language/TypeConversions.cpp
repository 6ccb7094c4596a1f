#include "standin/language/TypeConversions.h"

#include "standin/language/SqlFunctions.h"
#include "standin/language/SqlTypes.h"

#include <sqlite3.h>

#include <cstdlib>
#include <string_view>

namespace standin {

namespace {

std::string_view textOf(sqlite3_value* value)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

// A decimal as a number SQLite holds exactly (an integer, or a real of at most 15 digits), else as its text.
void resultDecimal(sqlite3_context* context, const TypedValue::Decimal& decimal, int scale)
{
    const std::string text = decimalText(decimal, scale);
    const std::size_t digits = text.size() - (decimal.negative ? 1 : 0) - (scale > 0 ? 1 : 0);
    if (scale == 0 && digits <= 18)
        sqlite3_result_int64(context, std::strtoll(text.c_str(), nullptr, 10));
    else if (digits <= 15)
        sqlite3_result_double(context, std::strtod(text.c_str(), nullptr));
    else
        sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void convert(sqlite3_context* context, int, sqlite3_value** values)
{
    sqlite3_value* value = values[0];
    const auto type = parseSqlType(textOf(values[1]));
    if (!type) {
        sqlite3_result_value(context, value);
        return;
    }
    const int storage = sqlite3_value_type(value);
    SqliteValue held{storage, 0, 0, {}};
    if (storage == SQLITE_INTEGER)
        held.integer = sqlite3_value_int64(value);
    else if (storage == SQLITE_FLOAT)
        held.real = sqlite3_value_double(value);
    else if (storage == SQLITE_BLOB)
        held.bytes = std::string_view(static_cast<const char*>(sqlite3_value_blob(value)),
                                      static_cast<std::size_t>(sqlite3_value_bytes(value)));
    else if (storage == SQLITE_TEXT)
        held.bytes = textOf(value);
    const auto converted = convertTo(*type, held, textOf(values[2]));
    if (const auto* error = std::get_if<ServerError>(&converted)) {
        raiseServerError(context, *error);
        return;
    }
    const TypedValue& typed = std::get<TypedValue>(converted);
    if (typed.isNull())
        sqlite3_result_null(context);
    else if (const auto* integer = std::get_if<std::int64_t>(&typed.value))
        sqlite3_result_int64(context, *integer);
    else if (const auto* real = std::get_if<double>(&typed.value))
        sqlite3_result_double(context, *real);
    else if (const auto* decimal = std::get_if<TypedValue::Decimal>(&typed.value))
        resultDecimal(context, *decimal, type->kind == SqlType::moneyType ? 4 : type->scale);
    else if (const auto* moment = std::get_if<DateTime>(&typed.value)) {
        const std::string text = dateTimeText(*type, *moment);
        sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    } else {
        const std::string& bytes = std::get<std::string>(typed.value);
        if (type->kind == SqlType::varbinaryType)
            sqlite3_result_blob(context, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        else
            sqlite3_result_text(context, bytes.c_str(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
}

} // namespace

void installTypeConversions(sqlite3* db)
{
    sqlite3_create_function(db, typeConversionFunction, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, convert, nullptr,
                            nullptr);
}

bool isTypeConversionFunction(const char* name)
{
    return sqlite3_stricmp(name, typeConversionFunction) == 0;
}

} // namespace standin
