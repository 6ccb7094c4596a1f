// The year change without a window, against the stand-in server: what it refuses, what makes it fail,
// and that it resets exactly the database that its script renames, or nothing at all.

#include "yearchange/YearChange.h"

#include "SampleYear.h"
#include "WindowObjects.h"

#include "db/Connection.h"
#include "db/Query.h"
#include "rules/Messages.h"
#include "rules/Statements.h"
#include "scriptfile/ScriptFile.h"
#include "tests/support/Environment.h"
#include "tests/support/ProductTables.h"
#include "tests/support/StandIn.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#define SEPARATOR "\\"
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#define SEPARATOR "/"
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::StandIn;
using yearchange::Field;
using Rows = std::vector<std::vector<std::string>>;

using sampleyear::datesOf;
using sampleyear::oldDates;

const std::string withoutSk = std::string(testsupport::productTables) + R"(
DROP TABLE SK;
INSERT INTO SR (srdat) VALUES ('1403/03/01'), (NULL);
INSERT INTO buy_title (datefact) VALUES ('1403/02/02'), ('1403/11/11');
)";

const std::string staleScript = "EXEC sp_renamedb @dbname =Toval1380,@newname = Toval1381\r\n";

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A server of the suite's own, the window's five objects, and a folder for the script.
class YearChangeOperation : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new StandIn;
        testsupport::setEnvironment("CHANGEYEAR_ODBC", server_->odbcSetting());
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void TearDown() override
    {
        working.close();
        rename.close();
    }

    static StandIn& server() { return *server_; }

    // A database of the product under a name of its own, and the working connection open on it.
    std::string chosenDatabase(const std::string& tables = sampleyear::tables)
    {
        static int counter = 0;
        const std::string name = "Toval" + std::to_string(1300 + ++counter);
        server().createDatabase(name, tables);
        openWorkingOn(name);
        return name;
    }

    void openWorkingOn(const std::string& name)
    {
        working.close();
        working.setConnectionString(rules::databaseConnectionString(name, "127.0.0.1"));
        working.open();
    }

    Rows dates(const std::string& database) const
    {
        return sampleyear::dates(server(), database);
    }
    Rows datesWithoutSk(const std::string& database) const
    {
        return server().queryFile(database, "SELECT srdat FROM SR UNION ALL SELECT datefact FROM buy_title");
    }

    yearchange::Request request(const std::string& database, const std::string& year, const std::string& suffix = "")
    {
        return {database, year, suffix, "127.0.0.1", scriptPath().string()};
    }

    yearchange::Outcome run(const yearchange::Request& r)
    {
        changesBegun = false;
        return yearchange::run(r, {working, resets, rename, renameStatement}, [this](yearchange::Moment moment) {
            if (moment == yearchange::Moment::ChangesBegin)
                changesBegun = true;
            if (atMoment)
                atMoment(moment);
        });
    }

    fs::path scriptPath() const { return folder / "UpdateToval.sql"; }
    fs::path temporaryPath() const { return folder / "UpdateToval.sql.tmp"; }
    void writeStaleScript() const { std::ofstream(scriptPath(), std::ios::binary) << staleScript; }

    testsupport::TemporaryFolder folder{"yearchange"};
    db::Connection working;
    db::Query resets{&working};
    db::Connection rename;
    db::Query renameStatement;
    bool changesBegun = false;
    std::function<void(yearchange::Moment)> atMoment;  // what a test does at the moments of the change

private:
    static inline StandIn* server_ = nullptr;
};

TEST_F(YearChangeOperation, ResetsTheChosenDatabaseAndWritesTheScriptThatRenamesIt)
{
    const std::string database = chosenDatabase();
    writeStaleScript();

    const auto outcome = run(request(database, "1404", "b"));

    ASSERT_TRUE(std::holds_alternative<yearchange::Done>(outcome));
    EXPECT_TRUE(changesBegun);
    EXPECT_EQ(dates(database), datesOf("1404/01/01"));
    EXPECT_EQ(readFile(scriptPath()), "EXEC sp_renamedb @dbname =" + database + ",@newname = Toval1404b\r\n");
    EXPECT_TRUE(rename.isOpen());
    EXPECT_TRUE(renameStatement.lines().empty());
}

// Refused before anything changes: the field at fault, the message, the stale script untouched.
TEST_F(YearChangeOperation, RefusesWhatItCannotUseAndChangesNothing)
{
    struct Case {
        const char* name;
        std::string database;  // empty: the chosen one
        std::string year;
        std::string suffix;
        Field field;
        std::string_view message;
    };
    const Case cases[] = {
        {"nothing chosen", "-", "1404", "", Field::Database, rules::messages::chooseDatabase},
        {"no year", "", "", "", Field::Year, rules::messages::enterNewYear},
        {"year before the range", "", "1390", "", Field::Year, rules::messages::yearOutOfRange},
        {"year after the range", "", "1501", "", Field::Year, rules::messages::yearOutOfRange},
        {"chosen name not plain", "Toval-x", "1404", "", Field::Database, rules::messages::nameNotUsable},
        // The year rule reads these as 1391, but they would be written into every date.
        {"hexadecimal year with 0x", "", "0x56F", "b", Field::Year, rules::messages::nameNotUsable},
        {"hexadecimal year with x", "", "x56F", "b", Field::Year, rules::messages::nameNotUsable},
        {"hexadecimal year with $", "", "$56F", "", Field::Year, rules::messages::nameNotUsable},
        {"year with a leading blank", "", " 1404", "", Field::Year, rules::messages::nameNotUsable},
        // Read as 1404, but "01404/01/01" would be written into every date.
        {"year with a leading zero", "", "01404", "b", Field::Year, rules::messages::nameNotUsable},
        {"suffix with a hyphen", "", "1404", "a-b", Field::Suffix, rules::messages::nameNotUsable},
        {"suffix with a blank", "", "1404", "a b", Field::Suffix, rules::messages::nameNotUsable},
        // SQL Server names hold at most 128 characters: the rename could never succeed.
        {"new name of 129 characters", "", "1404", std::string(120, 'a'), Field::Suffix, rules::messages::nameNotUsable},
        {"new name of 100 000 characters", "", "1404", std::string(100000, 'a'), Field::Suffix,
         rules::messages::nameNotUsable},
    };
    const std::string database = chosenDatabase();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeStaleScript();
        const std::string chosen = c.database == "-" ? "" : c.database.empty() ? database : c.database;

        const auto outcome = run(request(chosen, c.year, c.suffix));

        const auto* refusal = std::get_if<yearchange::Refused>(&outcome);
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->field, c.field);
        EXPECT_EQ(refusal->message, c.message);
        EXPECT_FALSE(changesBegun);
        EXPECT_EQ(dates(database), oldDates);
        EXPECT_EQ(readFile(scriptPath()), staleScript);
    }
}

TEST_F(YearChangeOperation, LongestNewNameIsAccepted)
{
    const std::string database = chosenDatabase();
    const std::string suffix(128 - 9, 'a');  // "Toval" and the year take nine

    EXPECT_TRUE(std::holds_alternative<yearchange::Done>(run(request(database, "1404", suffix))));
    EXPECT_EQ(dates(database), datesOf("1404/01/01"));
}

// The guard against resetting one database while the script renames another.
TEST_F(YearChangeOperation, WorkingConnectionOnAnotherDatabaseRefusesAndChangesNothing)
{
    const std::string other = chosenDatabase();
    const std::string chosen = chosenDatabase();
    openWorkingOn(other);

    for (const auto& state : {"on another database", "on master", "closed"}) {
        SCOPED_TRACE(state);
        if (std::string(state) == "on master")
            openWorkingOn("master");
        else if (std::string(state) == "closed")
            working.close();
        writeStaleScript();

        const auto outcome = run(request(chosen, "1404"));

        const auto* refusal = std::get_if<yearchange::Refused>(&outcome);
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->field, Field::Database);
        EXPECT_EQ(refusal->message, rules::messages::chosenDatabaseNotConnected);
        EXPECT_FALSE(changesBegun);
        EXPECT_EQ(dates(other), oldDates);
        EXPECT_EQ(dates(chosen), oldDates);
        EXPECT_EQ(readFile(scriptPath()), staleScript);
    }
}

TEST_F(YearChangeOperation, ChosenNameInAnotherLetterCaseIsTheSameDatabase)
{
    const std::string database = chosenDatabase();
    std::string lower = database;
    lower[0] = 't';

    EXPECT_TRUE(std::holds_alternative<yearchange::Done>(run(request(lower, "1404"))));
    EXPECT_EQ(dates(database), datesOf("1404/01/01"));
}

TEST_F(YearChangeOperation, YearThatIsNoNumberFailsWithTheWholeTextBeforeAnyChange)
{
    const std::string database = chosenDatabase();
    writeStaleScript();

    const auto outcome = run(request(database, std::string("14\0" "04", 5)));

    const auto* failure = std::get_if<yearchange::Failed>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->message, "'14\xEF\xBF\xBD" "04' is not a valid integer value");
    EXPECT_FALSE(changesBegun);
    EXPECT_EQ(readFile(scriptPath()), staleScript);
}

// A failure once the changes have begun: nothing committed, and no script left, not even an older one.
TEST_F(YearChangeOperation, FailureLeavesEveryDateAndNoScript)
{
    {
        SCOPED_TRACE("missing table");
        const std::string database = chosenDatabase(withoutSk);
        writeStaleScript();
        const auto outcome = run(request(database, "1404"));
        const auto* failure = std::get_if<yearchange::Failed>(&outcome);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->message, "Invalid object name 'SK'");
        EXPECT_EQ(datesWithoutSk(database), (Rows{{"1403/03/01"}, {"NULL"}, {"1403/02/02"}, {"1403/11/11"}}));
        EXPECT_FALSE(fs::exists(scriptPath()));
    }
    {
        SCOPED_TRACE("script folder missing");
        const std::string database = chosenDatabase();
        auto r = request(database, "1404");
        r.scriptPath = (folder / "no-such-folder" / "UpdateToval.sql").string();
        const auto outcome = run(r);
        const auto* failure = std::get_if<yearchange::Failed>(&outcome);
        ASSERT_NE(failure, nullptr);
        const std::string expectedStart =
            std::string(rules::messages::scriptFileUnusable) + "\nCannot create file \"" + r.scriptPath + "\". ";
        EXPECT_EQ(failure->message.rfind(expectedStart, 0), 0u) << failure->message;
        EXPECT_FALSE(changesBegun);
        EXPECT_EQ(dates(database), oldDates);
    }
}

// The script stands in its place only once the dates are committed: before, at most its temporary
// file stands beside it, and a temporary file left by a killed run is gone before the first reset.
TEST_F(YearChangeOperation, ScriptAppearsInItsPlaceOnlyAfterTheCommit)
{
    using yearchange::Moment;
    const std::string database = chosenDatabase();
    const std::string script = "EXEC sp_renamedb @dbname =" + database + ",@newname = Toval1404b\r\n";
    writeStaleScript();
    std::ofstream(temporaryPath(), std::ios::binary) << "EXEC sp_renamedb @dbname =Toval1380,@newn";
    struct Seen {
        bool script;
        bool temporary;
        std::string temporaryBytes;
    };
    std::map<Moment, Seen> seen;
    atMoment = [&](Moment moment) {
        seen[moment] = {fs::exists(scriptPath()), fs::exists(temporaryPath()), readFile(temporaryPath())};
    };

    ASSERT_TRUE(std::holds_alternative<yearchange::Done>(run(request(database, "1404", "b"))));

    // While it is written the temporary file is held exclusively (on Windows no one may read it).
    const struct {
        Moment moment;
        bool script;
        bool temporary;
        std::optional<std::string> temporaryBytes;
    } expected[] = {
        {Moment::ChangesBegin, false, false, ""},
        {Moment::TemporaryScriptWritten, false, true, std::nullopt},
        {Moment::TemporaryScriptFlushed, false, true, script},
        {Moment::BeforeCommit, false, true, script},
        {Moment::AfterCommit, false, true, script},
        {Moment::BeforeMove, false, true, script},
        {Moment::AfterMove, true, false, ""},
    };
    ASSERT_EQ(seen.size(), std::size(expected));
    for (const auto& row : expected) {
        SCOPED_TRACE(static_cast<int>(row.moment));
        ASSERT_TRUE(seen.count(row.moment));
        EXPECT_EQ(seen[row.moment].script, row.script);
        EXPECT_EQ(seen[row.moment].temporary, row.temporary);
        if (row.temporaryBytes) {
            EXPECT_EQ(seen[row.moment].temporaryBytes, *row.temporaryBytes);
        }
    }
    EXPECT_EQ(readFile(scriptPath()), script);
    EXPECT_EQ(dates(database), datesOf("1404/01/01"));
}

// Committed, but the script cannot take its place: the message says the dates are reset and that
// running again is safe; running again puts the script in place.
TEST_F(YearChangeOperation, ScriptThatCannotTakeItsPlaceIsSaidAndARunAgainCompletesTheWork)
{
    const std::string database = chosenDatabase();
    atMoment = [this](yearchange::Moment moment) {
        if (moment != yearchange::Moment::BeforeMove)
            return;
        fs::create_directory(scriptPath());
        std::ofstream(scriptPath() / "in-the-way") << "x";
    };

    const auto outcome = run(request(database, "1404"));

    const auto* failure = std::get_if<yearchange::Failed>(&outcome);
    ASSERT_NE(failure, nullptr);
    const std::string expectedStart = std::string(rules::messages::scriptNotPlaced) + "\nCannot rename file \"";
    EXPECT_EQ(failure->message.rfind(expectedStart, 0), 0u) << failure->message;
    EXPECT_EQ(dates(database), datesOf("1404/01/01"));
    EXPECT_TRUE(fs::is_directory(scriptPath()));
    EXPECT_FALSE(fs::exists(temporaryPath()));

    atMoment = {};
    fs::remove_all(scriptPath());
    ASSERT_TRUE(std::holds_alternative<yearchange::Done>(run(request(database, "1404"))));
    EXPECT_EQ(readFile(scriptPath()), "EXEC sp_renamedb @dbname =" + database + ",@newname = Toval1404\r\n");
    EXPECT_EQ(dates(database), datesOf("1404/01/01"));
}

// The database chosen on one server, then another server typed into the server field: the rename
// connection and the batch file would reach the other, so nothing is reset on either.
TEST_F(YearChangeOperation, ServerFieldNamingAnotherServerRefusesAndChangesNothing)
{
    StandIn serverA;
#ifdef _WIN32
    // Under Wine the launcher starts each stand-in with a login of its own; the refusal comes before
    // any connection to the second one.
    StandIn serverB;
#else
    StandIn serverB(testsupport::withArguments({"--login", serverA.user() + ":" + serverA.password()}));
#endif
    for (StandIn* each : {&serverA, &serverB})
        each->createDatabase("Toval1403", sampleyear::tables);
    // The server field, not the setting, says where each server is.
    testsupport::setEnvironment("CHANGEYEAR_ODBC",
                                "Driver=FreeTDS;UID=" + serverA.user() + ";PWD=" + serverA.password() + ";TDS_Version=7.4");
    const std::string addressA = "127.0.0.1," + std::to_string(serverA.port());
    const std::string addressB = "127.0.0.1," + std::to_string(serverB.port());
    working.setConnectionString(rules::databaseConnectionString("Toval1403", addressA));
    working.open();
    writeStaleScript();

    auto onB = request("Toval1403", "1404");
    onB.serverName = addressB;
    const auto outcome = run(onB);

    testsupport::setEnvironment("CHANGEYEAR_ODBC", server().odbcSetting());
    const auto* refusal = std::get_if<yearchange::Refused>(&outcome);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->field, Field::Database);
    EXPECT_EQ(refusal->message, rules::messages::serverChanged);
    EXPECT_FALSE(changesBegun);
    for (StandIn* each : {&serverA, &serverB})
        EXPECT_EQ(each->queryFile("Toval1403", "SELECT srdat FROM SR UNION ALL SELECT skdat FROM SK UNION ALL "
                                               "SELECT datefact FROM buy_title"),
                  oldDates);
    EXPECT_EQ(readFile(scriptPath()), staleScript);
}

#ifndef _WIN32
// The server dies at its commit point, having committed, before it answers. The tool cannot know
// what the server did, so it looks at the dates over a new connection: with the server back, it sees
// them reset and finishes; with the server still gone, it says the outcome is unknown and that
// running again is safe. Never a script beside dates that were not reset. (Linux only: under Wine
// the launcher starts every stand-in alike, without the option.)
TEST(YearChangeOperationServerDiesAtItsCommit, FinishesWhenTheServerIsBackOrSaysTheOutcomeIsUnknown)
{
    for (const bool serverBack : {true, false}) {
        SCOPED_TRACE(serverBack ? "server back before the look" : "server still gone");
        StandIn server(testsupport::withArguments({"--exit-after-commit"}));
        testsupport::setEnvironment("CHANGEYEAR_ODBC", server.odbcSetting());
        server.createDatabase("Toval1403", sampleyear::tables);
        const testsupport::TemporaryFolder folder("yearchange-commit");
        const std::string scriptPath = (folder / "UpdateToval.sql").string();

        WindowObjects window("Toval1403");
        const auto outcome = yearchange::run(
            {"Toval1403", "1404", "", "127.0.0.1", scriptPath}, window.link(),
            [&](yearchange::Moment moment) {
                if (moment != yearchange::Moment::CommitOutcomeUnknown)
                    return;
                server.stop();
                if (serverBack) {
                    server.start();
                    testsupport::setEnvironment("CHANGEYEAR_ODBC", server.odbcSetting());
                }
            });

        EXPECT_EQ(sampleyear::dates(server, "Toval1403"), datesOf("1404/01/01"));
        if (serverBack) {
            EXPECT_TRUE(std::holds_alternative<yearchange::Done>(outcome));
            EXPECT_EQ(readFile(scriptPath), "EXEC sp_renamedb @dbname =Toval1403,@newname = Toval1404\r\n");
        } else {
            const auto* failure = std::get_if<yearchange::Failed>(&outcome);
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(failure->message, rules::messages::commitOutcomeUnknown);
            EXPECT_FALSE(fs::exists(scriptPath));
        }
        EXPECT_FALSE(fs::exists(scriptfile::StagedScript::temporaryPathOf(scriptPath)));
    }
}
#endif

// The server gone after the choice: the message says the connection was lost, and nothing changes.
TEST(YearChangeOperationLostServer, SaysTheConnectionWasLostAndChangesNothing)
{
    StandIn server;
    testsupport::setEnvironment("CHANGEYEAR_ODBC", server.odbcSetting());
    server.createDatabase("Toval1403", sampleyear::tables);
    const testsupport::TemporaryFolder folder("yearchange-lost");
    std::ofstream(folder / "UpdateToval.sql", std::ios::binary) << staleScript;

    WindowObjects window("Toval1403");
    server.stop();

    const auto outcome =
        yearchange::run({"Toval1403", "1404", "", "127.0.0.1", (folder / "UpdateToval.sql").string()}, window.link());

    const auto* failure = std::get_if<yearchange::Failed>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->message.rfind("The connection to the server was lost: ", 0), 0u) << failure->message;
    server.start();  // under Wine the fixture reads a database through the server
    EXPECT_EQ(server.queryFile("Toval1403", "SELECT srdat FROM SR"), (Rows{{"1403/03/01"}, {"NULL"}}));
    EXPECT_FALSE(fs::exists(folder / "UpdateToval.sql"));
}

} // namespace

// What stands at the script's names, planted before the run or during it: the year change never
// writes outside the script's folder, never follows a link, refuses what is not a file of its own
// with a message that names the path and what it is, and a run after the fault is removed completes
// the work.
class ScriptFileCases : public YearChangeOperation {
public:
    using YearChangeOperation::scriptPath;
    using YearChangeOperation::temporaryPath;

protected:
    enum class Ends {
        Done,                 // the script in place, a regular file of the rename
        RefusedBeforeChanges, // nothing reset, the message says nothing changed
        RolledBack,           // the resets rolled back, the message says the dates were not reset
    };
    struct Case {
        const char* name;
        std::function<void(ScriptFileCases&)> before;  // planted before the run
        std::optional<yearchange::Moment> moment;      // when `during` plants, if it does
        std::function<void(ScriptFileCases&)> during;
        Ends ends;
        std::string said;  // a part of the message after its Persian and English lines; a %s stands for
                           // the script's folder
        std::function<void(ScriptFileCases&)> mend;  // removes the fault before the second run
    };

    void runCase(const Case& c)
    {
        SCOPED_TRACE(c.name);
        remove(scriptPath());
        const std::string database = chosenDatabase();
        if (c.before)
            c.before(*this);
        atMoment = [&](yearchange::Moment moment) {
            if (c.moment && moment == *c.moment)
                c.during(*this);
        };
        auto r = request(database, "1404");
        const auto outcome = run(r);
        atMoment = {};
        const std::string script = "EXEC sp_renamedb @dbname =" + database + ",@newname = Toval1404\r\n";

        EXPECT_EQ(readFile(outsideFile), outsideBytes) << "written through a link";
        if (c.ends == Ends::Done) {
            ASSERT_TRUE(std::holds_alternative<yearchange::Done>(outcome));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(scriptPath())));
            EXPECT_EQ(readFile(scriptPath()), script);
            EXPECT_EQ(dates(database), datesOf("1404/01/01"));
            return;
        }
        const auto* failure = std::get_if<yearchange::Failed>(&outcome);
        ASSERT_NE(failure, nullptr);
        const std::string_view lead = c.ends == Ends::RefusedBeforeChanges ? rules::messages::scriptFileUnusable
                                                                           : rules::messages::scriptNotWritten;
        EXPECT_EQ(failure->message.rfind(std::string(lead) + "\n", 0), 0u) << failure->message;
        std::string said = c.said;
        if (const auto at = said.find("%s"); at != std::string::npos)
            said.replace(at, 2, folder.path().string());
        EXPECT_NE(failure->message.find(said), std::string::npos) << failure->message;
        EXPECT_EQ(changesBegun, c.ends != Ends::RefusedBeforeChanges);
        EXPECT_EQ(dates(database), oldDates);
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(scriptPath())));

        c.mend(*this);
        ASSERT_TRUE(std::holds_alternative<yearchange::Done>(run(r)));
        EXPECT_EQ(readFile(scriptPath()), script);
        EXPECT_EQ(readFile(outsideFile), outsideBytes);
    }

    static void linkToOutside(const fs::path& at, ScriptFileCases& t) { fs::create_symlink(t.outsideFile, at); }
    static void remove(const fs::path& at) { fs::remove_all(at); }

    testsupport::TemporaryFolder outside{"outside"};
    const fs::path outsideFile = outside / "elsewhere.sql";
    const std::string outsideBytes = "not the tool's\n";

    void SetUp() override { std::ofstream(outsideFile, std::ios::binary) << outsideBytes; }
};

TEST_F(ScriptFileCases, NothingOutsideTheFolderIsWrittenAndEveryFaultIsNamed)
{
    using Moment = yearchange::Moment;
    const auto script = [](ScriptFileCases& t) { return t.scriptPath(); };
    const auto temporary = [](ScriptFileCases& t) { return t.temporaryPath(); };
    const auto folderAt = [](auto at) { return [at](ScriptFileCases& t) { fs::create_directory(at(t)); }; };
    const auto removeAt = [](auto at) { return [at](ScriptFileCases& t) { remove(at(t)); }; };

    std::vector<Case> cases{
        {"folder at the script's name", folderAt(script), {}, {}, Ends::RefusedBeforeChanges,
         "\"%s" SEPARATOR "UpdateToval.sql\" is a folder, not a file", removeAt(script)},
        {"folder at the temporary name", folderAt(temporary), {}, {}, Ends::RefusedBeforeChanges,
         "\"%s" SEPARATOR "UpdateToval.sql.tmp\" is a folder, not a file", removeAt(temporary)},
        {"folder made at the temporary name during the resets", {}, Moment::ChangesBegin, folderAt(temporary),
         Ends::RolledBack, "\"%s" SEPARATOR "UpdateToval.sql.tmp\" is a folder, not a file", removeAt(temporary)},
    };
#ifndef _WIN32
    const auto linkAt = [](auto at) { return [at](ScriptFileCases& t) { linkToOutside(at(t), t); }; };
    const auto pipeAt = [](auto at) { return [at](ScriptFileCases& t) { ASSERT_EQ(::mkfifo(at(t).c_str(), 0644), 0); }; };
    std::vector<Case> linuxCases{
        {"link planted at the script's name", linkAt(script), {}, {}, Ends::RefusedBeforeChanges,
         "\"%s/UpdateToval.sql\" is a symbolic link, not a file", removeAt(script)},
        {"link planted at the temporary name", linkAt(temporary), {}, {}, Ends::RefusedBeforeChanges,
         "\"%s/UpdateToval.sql.tmp\" is a symbolic link, not a file", removeAt(temporary)},
        {"pipe at the script's name", pipeAt(script), {}, {}, Ends::RefusedBeforeChanges,
         "\"%s/UpdateToval.sql\" is a named pipe, not a file", removeAt(script)},
        // Made way for once, the link itself: the script is a new file of the tool's own.
        {"link planted at the temporary name during the resets", {}, Moment::ChangesBegin, linkAt(temporary),
         Ends::Done, "", {}},
        // The move replaces the link itself, never its target.
        {"link planted at the script's name before the move", {}, Moment::BeforeMove, linkAt(script), Ends::Done,
         "", {}},
    };
    cases.insert(cases.end(), linuxCases.begin(), linuxCases.end());
#endif
    for (const Case& c : cases)
        runCase(c);
}

#ifdef __linux__
// Where the script's folder cannot be made (an account with no home) or the disk is full: the
// message names the path and the system's reason, and says whether the dates were reset.
TEST_F(ScriptFileCases, AFolderThatCannotBeMadeChangesNothing)
{
    const std::string database = chosenDatabase();
    auto r = request(database, "1404");
    r.scriptPath = "/proc/no-home/.local/state/changeyeartoval/UpdateToval.sql";
    r.makeScriptFolder = true;

    const auto outcome = run(r);

    const auto* failure = std::get_if<yearchange::Failed>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->message.rfind(std::string(rules::messages::scriptFileUnusable)
                                         + "\nCannot create folder \"/proc/no-home/.local/state/changeyeartoval\". ",
                                     0),
              0u)
        << failure->message;
    EXPECT_FALSE(changesBegun);
    EXPECT_EQ(dates(database), oldDates);
}

TEST_F(ScriptFileCases, AFolderThatCannotBeWrittenToChangesNothing)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes to any folder";
    const std::string database = chosenDatabase();
    fs::permissions(folder.path(), fs::perms::owner_write, fs::perm_options::remove);
    const auto outcome = run(request(database, "1404"));
    fs::permissions(folder.path(), fs::perms::owner_write, fs::perm_options::add);

    const auto* failure = std::get_if<yearchange::Failed>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->message, std::string(rules::messages::scriptFileUnusable) + "\nCannot create file \""
                                    + scriptPath().string() + "\". Permission denied");
    EXPECT_FALSE(changesBegun);
    EXPECT_EQ(dates(database), oldDates);
    EXPECT_TRUE(std::holds_alternative<yearchange::Done>(run(request(database, "1404"))));
}

TEST_F(ScriptFileCases, AFullDiskRollsTheResetsBackAndSaysWhy)
{
    const fs::path full = outside / "full";
    fs::create_directory(full);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=4k") != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (it takes root)";
    std::ofstream(full / "filler", std::ios::binary) << std::string(64 * 1024, 'x');
    const std::string database = chosenDatabase();
    auto r = request(database, "1404");
    r.scriptPath = (full / "UpdateToval.sql").string();

    const auto outcome = run(r);

    const auto* failure = std::get_if<yearchange::Failed>(&outcome);
    std::error_code ignored;
    fs::remove(full / "filler", ignored);
    const auto secondRun = run(r);
    const bool scriptThere = fs::exists(full / "UpdateToval.sql");
    ::umount(full.c_str());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->message,
              std::string(rules::messages::scriptNotWritten) + "\nCannot write file \"" + r.scriptPath
                  + ".tmp\". No space left on device");
    EXPECT_TRUE(changesBegun);
    EXPECT_TRUE(std::holds_alternative<yearchange::Done>(secondRun));
    EXPECT_TRUE(scriptThere);
}
#endif
