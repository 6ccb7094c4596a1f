#include "standin/language/LargeValues.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace standin {

namespace {

// SQL Server's bound of a value that is not of a (MAX) type.
constexpr sqlite3_int64 longestShortBytes = 8000;

// The subtype of a (MAX) value: any number that is not 0 (none), here "M".
constexpr unsigned int maxSubtype = 'M';

bool isMaxCapableType(const Token& t)
{
    return t.is("VARCHAR") || t.is("NVARCHAR") || t.is("VARBINARY");
}

// REPLICATE(text, count, longest): longest characters at most, -1 for no bound; NULL for a
// negative count or a NULL argument.
void replicate(sqlite3_context* context, int, sqlite3_value** values)
{
    if (sqlite3_value_type(values[0]) == SQLITE_NULL || sqlite3_value_type(values[1]) == SQLITE_NULL ||
        sqlite3_value_int64(values[1]) < 0) {
        sqlite3_result_null(context);
        return;
    }
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const auto size = static_cast<sqlite3_int64>(sqlite3_value_bytes(values[0]));
    const sqlite3_int64 count = sqlite3_value_int64(values[1]);
    const sqlite3_int64 longest = sqlite3_value_int64(values[2]);
    sqlite3_int64 bytes = 0;
    if (size > 0 && __builtin_mul_overflow(size, count, &bytes))
        bytes = std::numeric_limits<sqlite3_int64>::max();
    if (longest >= 0) {
        // A bounded result is cut at a character, never inside one.
        sqlite3_int64 characters = 0, at = 0;
        for (; at < bytes && at < longest * 4; ++at) {
            const auto byte = static_cast<unsigned char>(data[at % size]);
            if ((byte & 0xC0) != 0x80 && characters++ == longest)
                break;
        }
        bytes = at;
    }
    char* out = static_cast<char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(bytes) + 1));
    if (!out) {
        sqlite3_result_error_nomem(context);
        return;
    }
    for (sqlite3_int64 at = 0; at < bytes; at += size)
        std::memcpy(out + at, data, static_cast<std::size_t>(std::min(size, bytes - at)));
    sqlite3_result_text64(context, out, static_cast<sqlite3_uint64>(bytes), sqlite3_free, SQLITE_UTF8);
    if (longest < 0)
        markAsMax(context);
}

} // namespace

void dropLongLiterals(std::string& text, std::vector<Token>& tokens)
{
    std::string kept;
    std::size_t copied = 0;  // of the old text, into kept
    std::size_t shift = 0;   // how much shorter the text is before the token at hand
    for (Token& token : tokens) {
        const std::size_t begin = token.begin, end = token.end;
        token.begin -= shift;
        if (token.kind == Token::string && token.text.size() > longestWrittenLiteral) {
            // Inside the quotes: after N' or ', before the closing quote (a text cut short has none).
            const std::size_t inside = begin + (token.national ? 2 : 1);
            const std::size_t insideEnd = end < text.size() || text.back() == '\'' ? end - 1 : end;
            kept.append(text, copied, inside - copied);
            const auto lineBreaks = std::count(text.begin() + static_cast<std::ptrdiff_t>(inside),
                                               text.begin() + static_cast<std::ptrdiff_t>(insideEnd), '\n');
            kept.append(static_cast<std::size_t>(lineBreaks), '\n');
            shift += insideEnd - inside - static_cast<std::size_t>(lineBreaks);
            copied = insideEnd;
        }
        token.end -= shift;
    }
    if (copied == 0)
        return;
    kept.append(text, copied);
    text = std::move(kept);
}

BoundText boundText(const std::vector<Token>& tokens, std::size_t i)
{
    return {":tds_text_" + std::to_string(i), tokens[i].text};
}

void bindTexts(sqlite3_stmt* statement, const std::vector<BoundText>& texts)
{
    for (const BoundText& bound : texts)
        if (const int index = sqlite3_bind_parameter_index(statement, bound.parameter.c_str()); index > 0)
            sqlite3_bind_text64(statement, index, bound.text.data(), bound.text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

std::optional<std::string> maxTypeForSqlite(const std::vector<Token>& tokens, std::size_t k, std::size_t to,
                                            bool stored)
{
    if (k + 3 >= to || !isMaxCapableType(tokens[k]) || !tokens[k + 1].isSymbol("(") || !tokens[k + 2].is("MAX") ||
        !tokens[k + 3].isSymbol(")"))
        return std::nullopt;
    if (!stored && tokens[k].is("VARBINARY"))
        return "BLOB";
    return tokens[k].text + "(-1)";
}

void markAsMax(sqlite3_context* context)
{
    sqlite3_result_subtype(context, maxSubtype);
}

bool isMarkedAsMax(sqlite3_value* value)
{
    return value && sqlite3_value_subtype(value) == maxSubtype;
}

int markingFunctionFlags()
{
#ifdef SQLITE_RESULT_SUBTYPE
    return SQLITE_RESULT_SUBTYPE;
#else
    return 0;  // older SQLite keeps a result's subtype without being told
#endif
}

bool declaredAsMax(const char* declaredType)
{
    return declaredType && std::strstr(declaredType, "(-1)") != nullptr;
}

std::size_t utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // A character of four bytes is a surrogate pair.
        units += (byte & 0xC0) != 0x80 ? (byte >= 0xF0 ? 2 : 1) : 0;
    }
    return units;
}

std::vector<std::pair<std::size_t, std::string>> replicateLimits(const std::vector<Token>& tokens, std::size_t from,
                                                                 std::size_t to)
{
    std::vector<std::pair<std::size_t, std::string>> limits;
    for (std::size_t k = from; k + 1 < to; ++k) {
        if (!tokens[k].is("REPLICATE") || !tokens[k + 1].isSymbol("("))
            continue;
        const std::size_t close = matchingClose(tokens, k + 1, to);
        bool large = false, national = false;
        int depth = 0;
        for (std::size_t m = k + 2; m < close && !(depth == 0 && tokens[m].isSymbol(",")); ++m) {
            depth += tokens[m].isSymbol("(") ? 1 : tokens[m].isSymbol(")") ? -1 : 0;
            large = large || tokens[m].is("MAX");
            national = national || (tokens[m].kind == Token::string && tokens[m].national) || tokens[m].is("NCHAR") ||
                       tokens[m].is("NVARCHAR");
        }
        const sqlite3_int64 longest = large ? -1 : national ? longestShortBytes / 2 : longestShortBytes;
        if (close < to)
            limits.emplace_back(close, ", " + std::to_string(longest));
    }
    return limits;
}

void installLargeValueFunctions(sqlite3* db)
{
    sqlite3_create_function(db, "replicate", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC | markingFunctionFlags(), nullptr,
                            replicate, nullptr, nullptr);
}

} // namespace standin
