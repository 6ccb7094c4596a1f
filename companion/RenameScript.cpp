#include "companion/RenameScript.h"

#include "db/Connection.h"
#include "db/Query.h"
#include "rules/Statements.h"
#include "rules/Year.h"
#include "scriptfile/ScriptFile.h"
#include "text/Text.h"
#include "yearchange/YearChange.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace companion {

namespace {

constexpr std::string_view renamePrefix = "EXEC sp_renamedb @dbname =";
constexpr std::string_view newNamePrefix = ",@newname = ";
constexpr std::size_t longestName = 128;

// A piece of the script quoted in a message, cut short when long.
std::string excerpt(std::string_view text)
{
    constexpr std::size_t longest = 60;
    // Built in place: "\"" + text draws a false warning of GCC 12.
    std::string quoted(1, '"');
    quoted += text.substr(0, longest);
    quoted += text.size() > longest ? "...\"" : "\"";
    return quoted;
}

std::string hexByte(unsigned char byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

bool isBlank(std::string_view line)
{
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The script's lines, each without its line end; `ended` tells whether the last one had one.
std::vector<std::string_view> linesOf(std::string_view bytes, bool& ended)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(bytes.substr(start));
            ended = false;
            return lines;
        }
        std::string_view line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    ended = true;
    return lines;
}

// Why a name cannot stand bare in the rename statement, or nothing when it can.
std::optional<std::string> nameFault(std::string_view name)
{
    if (name.size() > longestName)
        return "names a database of " + std::to_string(name.size()) + " characters, more than the "
            + std::to_string(longestName) + " a name may have";
    if (!rules::isPlainName(name))
        return "names " + excerpt(name)
            + ", which is not a plain name (Latin letters, digits and underscores, not beginning with a digit)";
    return std::nullopt;
}

std::string rowsOf(long long count, std::string_view table)
{
    return std::to_string(count) + (count == 1 ? " row of " : " rows of ") + std::string(table);
}

} // namespace

Rename readRenameScript(const std::string& script)
{
    const std::string nothingSent = ": nothing was sent to the server. ";
    std::string bytes;
    try {
        if (scriptfile::kindAt(script) == scriptfile::Kind::Missing)
            throw std::runtime_error("Cannot open file \"" + script + "\". " + std::strerror(ENOENT) + nothingSent
                                     + "ChangeYearToval writes this script when it changes the year: change the year "
                                       "first, then run UpdateToval");
        bytes = scriptfile::readRegularFile(script, largestScript + 1);
    } catch (const scriptfile::FileError& error) {
        throw std::runtime_error(error.what() + nothingSent
                                 + "Only the file that ChangeYearToval writes is read: remove what stands there, "
                                   "change the year with ChangeYearToval, then run UpdateToval again");
    }
    return parseRenameScript(bytes, script);
}

Rename parseRenameScript(std::string_view bytes, const std::string& scriptName)
{
    const auto refused = [&scriptName](const std::string& why) {
        return Refusal("The script \"" + scriptName + "\" " + why
                       + ". It is not the rename that ChangeYearToval writes, so nothing was sent to the server: "
                         "change the year with ChangeYearToval, then run UpdateToval again");
    };

    if (bytes.size() > largestScript)
        throw refused("is larger than " + std::to_string(largestScript) + " bytes");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool lineEnd = byte == '\n' || (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n');
        if (!lineEnd && byte != '\t' && (byte < 0x20 || byte > 0x7E))
            throw refused("holds " + hexByte(byte) + " at byte " + std::to_string(i + 1)
                          + ", which is not plain ASCII text");
    }

    bool ended = false;
    const std::vector<std::string_view> lines = linesOf(bytes, ended);
    if (std::all_of(lines.begin(), lines.end(), isBlank))
        throw refused("holds no statement");

    std::string_view statement = lines.front();
    if (!statement.starts_with(renamePrefix))
        throw refused("does not begin with " + excerpt(renamePrefix) + " but with " + excerpt(statement));
    statement.remove_prefix(renamePrefix.size());
    const auto separator = statement.find(newNamePrefix);
    if (separator == std::string_view::npos)
        throw refused("does not go on with " + excerpt(newNamePrefix) + " after the name of the database");
    const std::string_view databaseName = statement.substr(0, separator);
    std::string_view rest = statement.substr(separator + newNamePrefix.size());
    const std::string_view newName = rest.substr(0, rest.find_first_of(" \t;"));
    rest.remove_prefix(newName.size());
    for (const std::string_view name : {databaseName, newName}) {
        if (const auto fault = nameFault(name))
            throw refused(*fault);
    }
    if (!rest.empty())
        throw refused("holds more than the rename statement on its line: " + excerpt(rest));
    if (lines.size() == 1 && !ended)
        throw refused("ends without a line end after the rename statement, as a script cut short would");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!isBlank(lines[i]))
            throw refused("holds more than one line: line " + std::to_string(i + 1) + " is " + excerpt(lines[i]));
    }

    const auto year = rules::yearCarriedBy(newName);
    if (!year)
        throw refused("renames to " + excerpt(newName) + ", which carries no year from "
                      + std::to_string(rules::firstYear) + " to " + std::to_string(rules::lastYear) + " after \""
                      + std::string(rules::productWord) + "\"");
    return {std::string(databaseName), std::string(newName), rules::firstDayDate(*year)};
}

namespace {

// Which of the two names the server holds, as it compares names.
struct NamesOnServer {
    bool old = false;
    bool renamed = false;
};

NamesOnServer namesOnServer(db::Connection& connection, const Rename& rename)
{
    db::Query query(&connection);
    query.addLine("SELECT name FROM master.dbo.sysdatabases WHERE name IN ("
                  + rules::quoteSqlLiteral(rename.databaseName) + ", " + rules::quoteSqlLiteral(rename.newName) + ")");
    query.open();
    NamesOnServer found;
    for (; !query.eof(); query.next()) {
        const std::string name = query.field("name");
        found.old = found.old || text::equalsIgnoringCase(name, rename.databaseName);
        found.renamed = found.renamed || text::equalsIgnoringCase(name, rename.newName);
    }
    query.close();
    return found;
}

// The rows of each of the three tables of `database` not on the first day; the connection is back on
// master afterwards.
std::array<long long, 3> rowsNotReset(db::Connection& connection, const std::string& database,
                                      const std::string& firstDayDate)
{
    db::Query use(&connection);
    use.addLine("USE " + database);
    use.execute();
    const auto differing = yearchange::rowsNotOnFirstDay(connection, firstDayDate);
    use.clearText();
    use.addLine("USE master");
    use.execute();
    return differing;
}

// "2 rows of SR and 1 row of buy_title"; empty when every row is on the first day.
std::string listedRows(const std::array<long long, 3>& differing)
{
    std::vector<std::string> counts;
    for (std::size_t i = 0; i < differing.size(); ++i) {
        if (differing[i] != 0)
            counts.push_back(rowsOf(differing[i], rules::dateColumns[i].table));
    }
    if (counts.empty())
        return {};
    std::string listed = counts.front();
    for (std::size_t i = 1; i < counts.size(); ++i)
        listed += (i + 1 == counts.size() ? " and " : ", ") + counts[i];
    return listed;
}

} // namespace

Standing checkBeforeRename(db::Connection& connection, const Rename& rename, const std::string& serverName)
{
    const NamesOnServer found = namesOnServer(connection, rename);
    const std::string onServer = "on the server \"" + serverName + "\"";
    if (!found.old && !found.renamed)
        throw Refusal("Refused: there is no database " + rename.databaseName + " " + onServer + " (nor "
                      + rename.newName + "). Nothing was renamed: give UpdateToval the server the year change ran on");
    if (!found.old) {
        const std::string listed = listedRows(rowsNotReset(connection, rename.newName, rename.firstDayDate));
        if (listed.empty())
            return Standing::AlreadyRenamed;
        throw Refusal("Refused: there is no database " + rename.databaseName + " " + onServer + ", and "
                      + rename.newName + " there holds dates other than " + rename.firstDayDate + " in " + listed
                      + ", so it is not the one this script renames. Nothing was renamed: give UpdateToval the "
                        "server the year change ran on");
    }
    const std::string listed = listedRows(rowsNotReset(connection, rename.databaseName, rename.firstDayDate));
    if (listed.empty())
        return Standing::ToRename;
    throw Refusal("Refused: the database " + rename.databaseName + " on this server holds dates other than "
                  + rename.firstDayDate + ", the first day of the year that its new name " + rename.newName
                  + " carries, in " + listed + ". Its dates were not reset: the year change may have been run "
                    "against another server, or this script is from an earlier attempt. Nothing was renamed: give "
                    "UpdateToval the server the year change ran on, or change the year on this server first");
}

} // namespace companion
