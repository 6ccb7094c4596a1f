#include "yearchange/YearChange.h"

#include "db/Connection.h"
#include "db/Query.h"
#include "rules/IntConversion.h"
#include "rules/Messages.h"
#include "rules/ScriptFile.h"
#include "rules/Statements.h"
#include "rules/Year.h"

#include <algorithm>
#include <exception>

namespace yearchange {

namespace {

// SQL Server names hold at most this many characters; a longer new name could never be set.
constexpr std::size_t longestDatabaseName = 128;

bool onlyDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Database names as the server compares them by default: letter case and trailing blanks do not count.
bool sameDatabaseName(std::string_view a, std::string_view b)
{
    auto trimmed = [](std::string_view name) {
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        return name;
    };
    a = trimmed(a);
    b = trimmed(b);
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

Refused refused(Field field, std::string_view message) { return Refused{field, std::string(message)}; }

// A failed run leaves no script behind, neither one it began nor an older one: the batch file would
// otherwise rename a database whose dates were not reset.
void removeScriptQuietly(const std::string& path)
{
    try {
        rules::removeFile(path);
    } catch (const std::exception&) {
    }
}

} // namespace

std::optional<Outcome> check(const Request& request)
{
    if (request.databaseName.empty())
        return refused(Field::Database, rules::messages::chooseDatabase);

    try {
        if (const auto refusal = rules::yearRefusal(request.yearText))
            return refused(Field::Year, *refusal);
    } catch (const rules::ConversionError& error) {
        return Failed{error.what()};
    }

    // Both names go into the rename statement bare. The year also names the first-day date, so a
    // pasted hexadecimal year, which the year rule reads as a number, is no year of the dates.
    const std::string newName = rules::newDatabaseName(request.yearText, request.suffixText);
    if (!rules::isPlainName(request.databaseName))
        return refused(Field::Database, rules::messages::nameNotUsable);
    if (!onlyDigits(request.yearText))
        return refused(Field::Year, rules::messages::nameNotUsable);
    if (!rules::isPlainName(newName) || newName.size() > longestDatabaseName)
        return refused(Field::Suffix, rules::messages::nameNotUsable);
    return std::nullopt;
}

Outcome run(const Request& request, Link link, const std::function<void()>& changesBegin)
{
    if (auto stop = check(request))
        return *stop;

    const std::string newName = rules::newDatabaseName(request.yearText, request.suffixText);
    try {
        // The dates are reset where the working connection is; that must be the database the script
        // renames, whatever the window did before.
        if (!link.working.isOpen() || !sameDatabaseName(link.working.currentCatalog(), request.databaseName))
            return refused(Field::Database, rules::messages::chosenDatabaseNotConnected);
        rules::removeFile(request.scriptPath);
    } catch (const std::exception& error) {
        return Failed{error.what()};
    }

    if (changesBegin)
        changesBegin();

    try {
        db::Transaction transaction(link.working);
        for (const std::string& statement : rules::dateResetStatements(rules::firstDayDate(request.yearText))) {
            link.resets.close();
            link.resets.clearText();
            link.resets.addLine(statement);
            link.resets.execute();
        }
        link.resets.close();

        link.rename.close();
        link.rename.setConnectionString(rules::serverConnectionString(request.serverName));
        link.rename.open();
        link.renameStatement.setConnection(link.rename);
        link.renameStatement.clearText();
        link.renameStatement.addLine(rules::renameStatement(request.databaseName, newName));

        rules::writeLines(request.scriptPath, link.renameStatement.lines());
        transaction.commit();
    } catch (const std::exception& error) {
        removeScriptQuietly(request.scriptPath);
        return Failed{error.what()};
    }

    // The rename itself is left to the batch file, once the tool has ended.
    link.renameStatement.clearText();
    link.renameStatement.close();
    return Done{};
}

} // namespace yearchange
