// Every form of server name an operator types, through the real FreeTDS driver, to the one server it
// means: a loopback address of the test's own stands for this machine, with a default instance on
// port 1433 and the named instance SQLEXPRESS found through its Browser. For each form, the year
// change and update-toval given the same name act on the intended server and leave the other alone.

#include "yearchange/YearChange.h"

#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "devtools/Loopback.h"
#include "rules/Messages.h"
#include "rules/Statements.h"
#include "tests/support/Environment.h"
#include "tests/support/LocalInstances.h"
#include "tests/support/ProductTables.h"
#include "tests/support/StandIn.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

using Rows = std::vector<std::vector<std::string>>;
using testsupport::StandIn;

const std::string lastYear = std::string(testsupport::productTables) + R"(
INSERT INTO SR (srdat) VALUES ('1403/03/01');
INSERT INTO SK (skdat) VALUES ('1403/01/05');
INSERT INTO buy_title (datefact) VALUES ('1403/02/02');
)";
const Rows lastYearsDates = {{"1403/03/01"}, {"1403/01/05"}, {"1403/02/02"}};
const Rows newYearsDates = {{"1404/01/01"}, {"1404/01/01"}, {"1404/01/01"}};

Rows datesOf(const StandIn& server, const std::string& database)
{
    return server.queryFile(database, "SELECT srdat FROM SR UNION ALL SELECT skdat FROM SK "
                                      "UNION ALL SELECT datefact FROM buy_title");
}

std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

struct RunResult {
    int exitCode;
    std::string output;
};

// The batch file with the server's name, as an operator runs it from a command prompt, without its
// closing pause; standard input empty, standard error with the output.
RunResult runBatchFile(const std::string& serverName)
{
#ifdef _WIN32
    // Through cmd.exe, which wants the whole line quoted once more.
    const std::string command = "\"\"" UPDATE_TOVAL_BATCH "\" \"" + serverName + "\" /nopause <NUL 2>&1\"";
    FILE* pipe = _popen(command.c_str(), "rb");
#else
    std::string quoted = "'";
    for (char c : serverName)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command = "sh '" UPDATE_TOVAL_BATCH "' " + quoted + "' </dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
#endif
    RunResult result{-1, {}};
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        result.output += buffer.data();
#ifdef _WIN32
    result.exitCode = _pclose(pipe);
#else
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return result;
}

class ServerNames : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        local_ = new testsupport::LocalInstances;
        address_ = &local_->address;
        defaultInstance_ = local_->defaultInstance.get();
        namedInstance_ = local_->namedInstance.get();
        testsupport::setEnvironment("CHANGEYEAR_ODBC", local_->odbcSetting());
    }
    static void TearDownTestSuite()
    {
        delete local_;
        local_ = nullptr;
    }

    void SetUp() override { testsupport::setEnvironment("CHANGEYEAR_SCRIPT_DIR", scriptDir.path().string()); }
    void TearDown() override { testsupport::unsetEnvironment("CHANGEYEAR_SCRIPT_DIR"); }

    // One where nothing answers now; under Wine one below 127.0.0.16, which no test's server is given.
    static std::string silentAddress()
    {
#ifdef _WIN32
        return "127.0.0.3";
#else
        return devtools::freeLoopbackAddress();
#endif
    }

    static std::string typed(const std::string& form) { return local_->name(form); }
    static StandIn& server(const testsupport::ServerNameForm& form) { return local_->meant(form); }
    static StandIn& other(const testsupport::ServerNameForm& form) { return local_->other(form); }

    // The product's databases the server of that name lists, as the window lists them.
    static std::vector<std::string> listing(const std::string& serverName)
    {
        db::Connection connection;
        connection.setConnectionString(rules::serverConnectionString(serverName));
        connection.open();
        db::Query query(&connection);
        query.addLine(rules::listingQuery());
        query.open();
        std::vector<std::string> names;
        for (; !query.eof(); query.next())
            names.push_back(query.field("name"));
        return names;
    }

    testsupport::TemporaryFolder scriptDir{"server-names"};
    static testsupport::LocalInstances* local_;
    static std::string* address_;
    static StandIn* defaultInstance_;
    static StandIn* namedInstance_;
};

testsupport::LocalInstances* ServerNames::local_ = nullptr;
std::string* ServerNames::address_ = nullptr;
StandIn* ServerNames::defaultInstance_ = nullptr;
StandIn* ServerNames::namedInstance_ = nullptr;


TEST_F(ServerNames, EachFormReachesTheServerItMeansThroughTheYearChangeAndUpdateToval)
{
    int number = 0;
    for (const auto& form : testsupport::serverNameForms) {
        const std::string name = typed(form.typed);
        SCOPED_TRACE(name);
        // The same database on both servers, under a name of this case's own.
        const std::string suffix = "n" + std::to_string(++number);
        const std::string chosen = "Toval1403" + suffix;
        const std::string renamed = "Toval1404" + suffix;
        const std::string marker = form.named ? "Toval_named" : "Toval_default";
        for (StandIn* s : {defaultInstance_, namedInstance_})
            s->createDatabase(chosen, lastYear);
        if (!server(form).databaseExists(marker)) {
            server(form).createDatabase(marker, "CREATE TABLE t(a int);");
        }

        const auto listed = listing(name);
        EXPECT_NE(std::find(listed.begin(), listed.end(), marker), listed.end());
        EXPECT_NE(std::find(listed.begin(), listed.end(), chosen), listed.end());

        // As the window has it once the database is chosen.
        db::Connection working, rename;
        db::Query resets(&working), renameStatement;
        working.setConnectionString(rules::databaseConnectionString(chosen, name));
        working.open();
        const yearchange::Request request{chosen, "1404", suffix, name, (scriptDir / "UpdateToval.sql").string()};
        const auto outcome = yearchange::run(request, {working, resets, rename, renameStatement});
        working.close();
        rename.close();
        ASSERT_TRUE(std::holds_alternative<yearchange::Done>(outcome));

        EXPECT_EQ(datesOf(server(form), chosen), newYearsDates);
        EXPECT_EQ(datesOf(other(form), chosen), lastYearsDates);

        const auto applied = runBatchFile(name);
        EXPECT_EQ(applied.exitCode, 0) << applied.output;
        EXPECT_NE(applied.output.find("The database name '" + renamed + "' has been set."), std::string::npos)
            << applied.output;
        EXPECT_TRUE(server(form).databaseExists(renamed));
        EXPECT_FALSE(server(form).databaseExists(chosen));
        EXPECT_TRUE(other(form).databaseExists(chosen));
        EXPECT_FALSE(other(form).databaseExists(renamed));
        EXPECT_EQ(datesOf(other(form), chosen), lastYearsDates);
    }
}

// The working connection on one server while the server field names the other: the year change
// refuses, and neither server's dates change.
TEST_F(ServerNames, YearChangeRefusesWhenTheFieldNamesAnotherServer)
{
    const std::pair<std::string, std::string> cases[] = {
        {".\\SQLEXPRESS", "."}, {".", ".\\SQLEXPRESS"}, {"tcp:ADDRESS,1433", "tcp:ADDRESS,PORT"}};
    int number = 0;
    for (const auto& [connected, field] : cases) {
        const std::string chosen = "Toval1403g" + std::to_string(++number);
        SCOPED_TRACE(connected + " / " + field);
        for (StandIn* s : {defaultInstance_, namedInstance_})
            s->createDatabase(chosen, lastYear);
        db::Connection working, rename;
        db::Query resets(&working), renameStatement;
        working.setConnectionString(rules::databaseConnectionString(chosen, typed(connected)));
        working.open();
        const yearchange::Request request{chosen, "1404", "", typed(field),
                                          (scriptDir / "UpdateToval.sql").string()};
        const auto outcome = yearchange::run(request, {working, resets, rename, renameStatement});
        working.close();
        const auto* refused = std::get_if<yearchange::Refused>(&outcome);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->message, rules::messages::serverChanged);
        for (StandIn* s : {defaultInstance_, namedInstance_})
            EXPECT_EQ(datesOf(*s, chosen), lastYearsDates);
        EXPECT_FALSE(std::filesystem::exists(scriptDir / "UpdateToval.sql"));
    }
}

// A name that reaches nothing: the operator is told, in Persian and then in English, the name as
// typed and what to check for it, and then what the driver said.
struct Unreachable {
    const char* what;
    std::string typed;  // "ADDRESS" as above; "ELSEWHERE" a loopback address where nothing answers, "FREE" a free port
    std::string check;  // what the English line tells to check
};

class UnreachableServer : public ServerNames, public ::testing::WithParamInterface<Unreachable> {};

TEST_P(UnreachableServer, SaysWhichNameReachedNothingAndWhatToCheck)
{
    const std::string elsewhere = silentAddress();
    ASSERT_NE(elsewhere, *address_);
    const std::string name = replaced(replaced(typed(GetParam().typed), "ELSEWHERE", elsewhere), "FREE",
                                      std::to_string(devtools::freeLoopbackPort()));
    db::Connection connection;
    connection.setConnectionString(rules::serverConnectionString(name));
    try {
        connection.open();
        FAIL() << "connected to " << name;
    } catch (const db::Error& error) {
        const std::string message = error.what();
        const auto persian = message.find("به سرور \"" + name + "\" وصل نشد");
        const auto english = message.find("\nThe server \"" + name + "\" could not be reached. Check ");
        const auto driver = message.find("\nUnable to connect");
        ASSERT_NE(persian, std::string::npos) << message;
        ASSERT_NE(english, std::string::npos) << message;
        ASSERT_NE(driver, std::string::npos) << message;
        EXPECT_EQ(persian, 0u) << message;
        EXPECT_LT(english, driver) << message;
        EXPECT_NE(message.find(replaced(GetParam().check, "ELSEWHERE", elsewhere), english), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, UnreachableServer, ::testing::Values(
    Unreachable{"UnknownInstance", "ADDRESS\\NOSUCH", "the instance name \"NOSUCH\", and that the SQL Server Browser service runs on"},
    Unreachable{"BrowserNotAnswering", "ELSEWHERE\\SQLEXPRESS", "the SQL Server Browser service runs on ELSEWHERE"},
    Unreachable{"LocalUnknownInstance", ".\\OTHER", "the SQL Server Browser service runs on this computer"},
    Unreachable{"PortRefusing", "tcp:ADDRESS,FREE", "accepts TCP connections on port "},
    Unreachable{"NoDefaultInstance", "ELSEWHERE", "SQL Server runs on ELSEWHERE and accepts TCP connections on port 1433"}
), [](const auto& info) { return std::string(info.param.what); });

} // namespace
