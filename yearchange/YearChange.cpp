#include "yearchange/YearChange.h"

#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "rules/IntConversion.h"
#include "rules/Messages.h"
#include "rules/Statements.h"
#include "rules/Year.h"
#include "scriptfile/ScriptFile.h"
#include "text/Text.h"

#include <algorithm>
#include <charconv>
#include <exception>

namespace yearchange {

namespace {

// SQL Server names hold at most this many characters; a longer new name could never be set.
constexpr std::size_t longestDatabaseName = 128;

// Database names as the server compares them by default: letter case and trailing blanks do not count.
bool sameDatabaseName(std::string_view a, std::string_view b)
{
    auto trimmed = [](std::string_view name) {
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        return name;
    };
    return text::equalsIgnoringCase(trimmed(a), trimmed(b));
}

Refused refused(Field field, std::string_view message) { return Refused{field, std::string(message)}; }

std::string folderOf(const std::string& path)
{
    return text::utf8FromPath(text::pathFromUtf8(path).parent_path());
}


void resetDates(const Link& link, const std::string& firstDayDate)
{
    for (const std::string& statement : rules::dateResetStatements(firstDayDate)) {
        link.resets.close();
        link.resets.clearText();
        link.resets.addLine(statement);
        link.resets.execute();
    }
    link.resets.close();
}

void prepareRenameStatement(const Link& link, const Request& request, const std::string& newName)
{
    link.rename.close();
    link.rename.setConnectionString(rules::serverConnectionString(request.serverName));
    link.rename.open();
    link.renameStatement.setConnection(link.rename);
    link.renameStatement.clearText();
    link.renameStatement.addLine(rules::renameStatement(request.databaseName, newName));
}

// After a failed commit, whether the dates are reset all the same, seen over a new working connection
// on the same database: the reset is visible in every row of the three tables.
bool datesLookReset(const Link& link, const Request& request, const std::string& firstDayDate)
{
    try {
        link.working.close();
        link.working.setConnectionString(rules::databaseConnectionString(request.databaseName, request.serverName));
        link.working.open();
        const auto differing = rowsNotOnFirstDay(link.working, firstDayDate);
        return std::all_of(differing.begin(), differing.end(), [](long long rows) { return rows == 0; });
    } catch (const std::exception&) {
        return false;
    }
}

bool connectionLost(const std::exception& error)
{
    const auto* failure = dynamic_cast<const db::Error*>(&error);
    return failure && failure->connectionLost();
}

bool timedOut(const std::exception& error)
{
    const auto* failure = dynamic_cast<const db::Error*>(&error);
    return failure && failure->timedOut();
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
    // pasted hexadecimal year or one with a leading zero, which the year rule reads as a number, is
    // no year of the dates.
    const std::string newName = rules::newDatabaseName(request.yearText, request.suffixText);
    if (!rules::isPlainName(request.databaseName))
        return refused(Field::Database, rules::messages::nameNotUsable);
    if (!rules::isYearOfItsOwnDigits(request.yearText))
        return refused(Field::Year, rules::messages::nameNotUsable);
    if (!rules::isPlainName(newName) || newName.size() > longestDatabaseName)
        return refused(Field::Suffix, rules::messages::nameNotUsable);
    return std::nullopt;
}

Outcome run(const Request& request, Link link, const std::function<void(Moment)>& at)
{
    if (auto stop = check(request))
        return *stop;
    const auto tell = [&at](Moment moment) {
        if (at)
            at(moment);
    };

    const std::string newName = rules::newDatabaseName(request.yearText, request.suffixText);
    const std::string firstDay = rules::firstDayDate(request.yearText);
    scriptfile::StagedScript script(request.scriptPath);
    try {
        // The dates are reset where the working connection is; that must be the database the script
        // renames, whatever the window did before, and on the server that the rename connection and
        // the batch file will reach: the one the server field names.
        if (!link.working.isOpen() || !sameDatabaseName(link.working.currentCatalog(), request.databaseName))
            return refused(Field::Database, rules::messages::chosenDatabaseNotConnected);
        if (link.working.attribute("Data Source") != request.serverName)
            return refused(Field::Database, rules::messages::serverChanged);
    } catch (const std::exception& error) {
        return Failed{error.what()};
    }
    try {
        if (request.makeScriptFolder)
            scriptfile::makeFolder(folderOf(request.scriptPath));
        scriptfile::requireFolderOf(request.scriptPath);
        // No script stands beside dates that are being reset, neither an older one nor a temporary
        // one that an earlier run left when it was killed; what is no file (a folder, a link, a
        // pipe) is not the tool's to remove.
        scriptfile::clearRegularFile(request.scriptPath);
        scriptfile::clearRegularFile(script.temporaryPath());
    } catch (const std::exception& error) {
        return Failed{std::string(rules::messages::scriptFileUnusable) + "\n" + error.what()};
    }

    tell(Moment::ChangesBegin);
    bool committed = true;
    try {
        db::Transaction transaction(link.working);
        resetDates(link, firstDay);
        prepareRenameStatement(link, request, newName);
        try {
            script.write(link.renameStatement.lines());
            tell(Moment::TemporaryScriptWritten);
            script.flush();
        } catch (const scriptfile::FileError& error) {
            // Leaving this block rolls the resets back.
            return Failed{std::string(rules::messages::scriptNotWritten) + "\n" + error.what()};
        }
        tell(Moment::TemporaryScriptFlushed);
        tell(Moment::BeforeCommit);
        try {
            transaction.commit();
        } catch (const std::exception& error) {
            // The server may have committed before the link broke: only the dates can tell.
            committed = false;
            tell(Moment::CommitOutcomeUnknown);
            if (!datesLookReset(link, request, firstDay)) {
                if (connectionLost(error))
                    return Failed{std::string(rules::messages::commitOutcomeUnknown)};
                return Failed{error.what()};
            }
        }
    } catch (const std::exception& error) {
        if (timedOut(error))
            return Failed{std::string(rules::messages::tablesHeldByAnotherUser) + "\n" + error.what()};
        return Failed{error.what()};
    }
    if (committed)
        tell(Moment::AfterCommit);

    // The rename itself is left to the batch file, once the tool has ended.
    link.renameStatement.clearText();
    link.renameStatement.close();
    tell(Moment::BeforeMove);
    try {
        script.moveIntoPlace();
    } catch (const std::exception& error) {
        return Failed{std::string(rules::messages::scriptNotPlaced) + "\n" + error.what()};
    }
    tell(Moment::AfterMove);
    return Done{};
}

std::array<long long, 3> rowsNotOnFirstDay(db::Connection& connection, const std::string& firstDayDate)
{
    db::Query query(&connection);
    query.addLine(rules::datesNotOnFirstDayQuery(firstDayDate));
    query.open();
    std::array<long long, 3> differing{};
    for (std::size_t i = 0; i < differing.size(); ++i) {
        const std::string table(rules::dateColumns[i].table);
        const std::string count = query.field(table);
        const auto [end, fault] = std::from_chars(count.data(), count.data() + count.size(), differing[i]);
        // A count of the server's that is no number is the server's failure, as its errors are.
        if (fault != std::errc{} || end != count.data() + count.size())
            throw db::Error("The server's count of the rows of " + table + " is no number: '" + count + "'", "22018");
    }
    query.close();
    return differing;
}

} // namespace yearchange
