#include "standin/language/ServerFunctions.h"

#include "standin/language/Collation.h"
#include "standin/language/SystemVariables.h"
#include "standin/wire/Reply.h"
#include "text/Text.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string_view>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace standin {

namespace {

std::string_view textOf(sqlite3_value* value)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

// The byte offsets at which the UTF-8 text's characters begin, and its end.
std::vector<std::size_t> characterStarts(std::string_view text)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    starts.push_back(text.size());
    return starts;
}

// CHARINDEX(find, search [, start]): the first place (from 1) at or after start where find stands
// in search under the server's collation; 0 for none.
void charindex(sqlite3_context* context, int count, sqlite3_value** values)
{
    for (int i = 0; i < count; ++i)
        if (sqlite3_value_type(values[i]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
    const std::string_view find = textOf(values[0]);
    const std::string_view search = textOf(values[1]);
    const sqlite3_int64 start = count > 2 ? std::max<sqlite3_int64>(sqlite3_value_int64(values[2]), 1) : 1;
    const auto findLength = characterStarts(find).size() - 1;
    const auto starts = characterStarts(search);
    if (findLength == 0) {
        sqlite3_result_int64(context, 0);
        return;
    }
    for (std::size_t c = static_cast<std::size_t>(start - 1); c + findLength < starts.size(); ++c) {
        const std::string_view candidate = search.substr(starts[c], starts[c + findLength] - starts[c]);
        if (compareText(candidate, find) == 0) {
            sqlite3_result_int64(context, static_cast<sqlite3_int64>(c + 1));
            return;
        }
    }
    sqlite3_result_int64(context, 0);
}

// DATALENGTH(x [, type]): bytes as SQL Server stores the value: an nvarchar text two for each
// UTF-16 unit, a varchar one for each character, an int 4 (8 beyond its range), a float 8.
void datalength(sqlite3_context* context, int count, sqlite3_value** values)
{
    sqlite3_value* value = values[0];
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        sqlite3_result_null(context);
        return;
    case SQLITE_INTEGER: {
        const sqlite3_int64 number = sqlite3_value_int64(value);
        sqlite3_result_int64(context, number >= INT32_MIN && number <= INT32_MAX ? 4 : 8);
        return;
    }
    case SQLITE_FLOAT:
        sqlite3_result_int64(context, 8);
        return;
    case SQLITE_BLOB:
        sqlite3_result_int64(context, sqlite3_value_bytes(value));
        return;
    default:
        break;
    }
    const bool varchar = count > 1 && textOf(values[1]) == "varchar";
    sqlite3_int64 bytes = 0;
    for (unsigned char c : textOf(value)) {
        if ((c & 0xC0) == 0x80)
            continue;
        bytes += varchar ? 1 : (c >= 0xF0 ? 4 : 2);  // beyond the BMP: a surrogate pair
    }
    sqlite3_result_int64(context, bytes);
}

void newid(sqlite3_context* context, int, sqlite3_value**)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const char* digits = "0123456789ABCDEF";
    std::string id;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            id += '-';
        unsigned nibble = static_cast<unsigned>(random() & 0xF);
        if (i == 12)
            nibble = 4;  // a random (version 4) GUID
        else if (i == 16)
            nibble = 8 | (nibble & 3);
        id += digits[nibble];
    }
    sqlite3_result_text(context, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
}

struct Property {
    const char* name;
    std::string value;  // an SQL literal
};

// The n-th number of the product's version (16.0.1000.6: 16, 0, 1000, 6).
std::string part(int n)
{
    std::string_view version = productVersion;
    for (; n > 0; --n)
        version.remove_prefix(version.find('.') + 1);
    return std::string(version.substr(0, version.find('.')));
}

const std::vector<Property>& properties()
{
    const std::string version = productVersion;
    const std::string name = quoteString(serverName);
    static const std::vector<Property> all = {
        {"BuildClrVersion", "'v4.0.30319'"},
        {"Collation", "'SQL_Latin1_General_CP1_CI_AS'"},
        {"CollationID", "872468488"},
        {"ComparisonStyle", "196609"},
        {"ComputerNamePhysicalNetBIOS", name},
        {"Edition", "'Developer Edition (64-bit)'"},
        {"EditionID", "-2117995310"},
        {"EngineEdition", "3"},
        {"HadrManagerStatus", "NULL"},
        {"InstanceName", "NULL"},
        {"IsAdvancedAnalyticsInstalled", "0"},
        {"IsClustered", "0"},
        {"IsExternalAuthenticationOnly", "0"},
        {"IsFullTextInstalled", "0"},
        {"IsHadrEnabled", "0"},
        {"IsIntegratedSecurityOnly", "0"},
        {"IsLocalDB", "NULL"},
        {"IsPolyBaseInstalled", "0"},
        {"IsSingleUser", "0"},
        {"IsXTPSupported", "1"},
        {"LCID", "1033"},
        {"LicenseType", "'DISABLED'"},
        {"MachineName", name},
        {"NumLicenses", "NULL"},
        {"ProcessID", std::to_string(
#ifdef _WIN32
                          _getpid()
#else
                          getpid()
#endif
                              )},
        {"ProductBuild", quoteString(part(2))},
        {"ProductBuildType", "NULL"},
        {"ProductLevel", "'RTM'"},
        {"ProductMajorVersion", quoteString(part(0))},
        {"ProductMinorVersion", quoteString(part(1))},
        {"ProductUpdateLevel", "NULL"},
        {"ProductUpdateReference", "NULL"},
        {"ProductVersion", quoteString(version)},
        {"ResourceLastUpdateDateTime", "'2022-10-08 06:52:41.870'"},
        {"ResourceVersion", "'16.00.1000'"},
        {"ServerName", name},
        {"SqlCharSet", "1"},
        {"SqlCharSetName", "'iso_1'"},
        {"SqlSortOrder", "52"},
        {"SqlSortOrderName", "'nocase_iso'"},
        {"FilestreamShareName", "'MSSQLSERVER'"},
        {"FilestreamConfiguredLevel", "0"},
        {"FilestreamEffectiveLevel", "0"},
    };
    return all;
}

// SERVERPROPERTY(property), letter case ignored; NULL for a property it does not know.
void serverproperty(sqlite3_context* context, int, sqlite3_value** values)
{
    std::string literal = "NULL";
    for (const Property& p : properties())
        if (text::equalsIgnoringCase(textOf(values[0]), p.name))
            literal = p.value;
    if (literal == "NULL") {
        sqlite3_result_null(context);
    } else if (literal.front() == '\'') {
        const std::string text = literal.substr(1, literal.size() - 2);
        sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_result_int64(context, std::stoll(literal));
    }
}

const char* const administrationFunctions[] = {"serverproperty", "charindex", "datalength", "newid",
                                               "db_id",          "db_name",   "suser_sname"};

} // namespace

std::string timestamp(std::chrono::system_clock::time_point when, bool utc)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm parts{};
#ifdef _WIN32
    if (utc)
        gmtime_s(&parts, &seconds);
    else
        localtime_s(&parts, &seconds);
#else
    if (utc)
        gmtime_r(&seconds, &parts);
    else
        localtime_r(&seconds, &parts);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return text;
}

std::string localTimestamp(std::chrono::system_clock::time_point when)
{
    return timestamp(when, false);
}

bool isAdministrationFunction(const std::string& name)
{
    for (const char* known : administrationFunctions)
        if (text::equalsIgnoringCase(name, known))
            return true;
    return false;
}

void installAdministrationFunctions(sqlite3* db)
{
    const int deterministic = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db, "serverproperty", 1, SQLITE_UTF8, nullptr, serverproperty, nullptr, nullptr);
    sqlite3_create_function(db, "charindex", 2, deterministic, nullptr, charindex, nullptr, nullptr);
    sqlite3_create_function(db, "charindex", 3, deterministic, nullptr, charindex, nullptr, nullptr);
    sqlite3_create_function(db, "datalength", 1, deterministic, nullptr, datalength, nullptr, nullptr);
    sqlite3_create_function(db, "datalength", 2, deterministic, nullptr, datalength, nullptr, nullptr);
    sqlite3_create_function(db, "newid", 0, SQLITE_UTF8, nullptr, newid, nullptr, nullptr);
}

std::vector<std::pair<std::size_t, std::string>> dataLengthTypes(const std::vector<Token>& tokens, std::size_t from,
                                                                 std::size_t to)
{
    std::vector<std::pair<std::size_t, std::string>> insertions;
    for (std::size_t k = from; k + 3 < to; ++k)
        if (tokens[k].is("DATALENGTH") && tokens[k + 1].isSymbol("(") && tokens[k + 2].kind == Token::string &&
            !tokens[k + 2].national && tokens[k + 3].isSymbol(")"))
            insertions.emplace_back(k + 3, ", 'varchar'");
    return insertions;
}

} // namespace standin
