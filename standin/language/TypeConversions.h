#pragma once

// CAST and CONVERT to the types that SQLite has no conversion of its own for: dates and times,
// decimal, money, bit, float and varbinary, as SQL Server converts, with its errors. What a
// conversion gives stays an ordinary SQLite value (a date as its text, a decimal as a number
// where SQLite holds it exactly, else as its text); the result column gets its type from the
// statement (ExpressionTypes).

struct sqlite3;

namespace standin {

void installTypeConversions(sqlite3* db);
bool isTypeConversionFunction(const char* name);

// tds_convert(value, 'type', 'type of the value as the messages name it')
inline constexpr const char* typeConversionFunction = "tds_convert";

} // namespace standin
