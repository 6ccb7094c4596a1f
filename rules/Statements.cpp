#include "rules/Statements.h"

namespace rules {

namespace {

std::string connectionString(std::string_view catalog, std::string_view serverName)
{
    std::string text = "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=";
    text += catalog;
    text += ";Data Source=";
    text += quoteConnectionValue(serverName);
    text += ";Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;Workstation ID=";
    text += workstationName;
    text += ";Use Encryption for Data=False;Tag with column collation when possible=False";
    return text;
}

bool isLatinLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string quoteSqlLiteral(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += '\'';
        quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string quoteConnectionValue(std::string_view value)
{
    const bool plain = value.find_first_of(";\"'") == std::string_view::npos
        && (value.empty() || (value.front() != ' ' && value.back() != ' '));
    if (plain)
        return std::string(value);
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string serverConnectionString(std::string_view serverName)
{
    return connectionString("master", serverName);
}

std::string databaseConnectionString(std::string_view databaseName, std::string_view serverName)
{
    return connectionString(quoteConnectionValue(databaseName), serverName);
}

std::string listingQuery()
{
    return "SELECT [name] FROM master.dbo.sysdatabases WHERE [NAME] Like " + quoteSqlLiteral("%toval%");
}

std::array<std::string, 3> dateResetStatements(std::string_view firstDayDate)
{
    const std::string date = quoteSqlLiteral(firstDayDate);
    std::array<std::string, 3> statements;
    for (std::size_t i = 0; i < dateColumns.size(); ++i)
        statements[i] = "update " + std::string(dateColumns[i].table) + " set " + std::string(dateColumns[i].column) + "=" + date;
    return statements;
}

std::string datesNotOnFirstDayQuery(std::string_view firstDayDate)
{
    const std::string date = quoteSqlLiteral(firstDayDate);
    std::string query = "SELECT";
    const char* separator = " ";
    for (const auto& [table, column] : dateColumns) {
        const std::string name(column);
        query += separator;
        query += "(SELECT COUNT(*) FROM " + std::string(table) + " WHERE " + name + " IS NULL OR " + name + "<>" + date
            + ") AS " + std::string(table);
        separator = ", ";
    }
    return query;
}

std::string renameStatement(std::string_view databaseName, std::string_view newDatabaseName)
{
    std::string text = "EXEC sp_renamedb @dbname =";
    text += databaseName;
    text += ",@newname = ";
    text += newDatabaseName;
    return text;
}

bool isPlainName(std::string_view name)
{
    if (name.empty() || isDigit(name.front()))
        return false;
    for (char c : name) {
        if (!isLatinLetter(c) && !isDigit(c) && c != '_')
            return false;
    }
    return true;
}

} // namespace rules
