// The year change while another user of the accounting application holds an uncommitted update on
// SR: the year change waits no longer than the statement time-out, then fails with a clear message;
// nothing is committed and no script is written; once the other user commits, it goes through.

#include "yearchange/YearChange.h"

#include "WindowObjects.h"

#include "db/Connection.h"
#include "db/Query.h"
#include "rules/Messages.h"
#include "rules/Statements.h"
#include "tests/support/Environment.h"
#include "tests/support/ProductTables.h"
#include "tests/support/StandIn.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

const std::string productTables = std::string(testsupport::productTables) + R"(
INSERT INTO SR (srdat) VALUES ('1403/03/01'), ('1403/04/04');
INSERT INTO SK (skdat) VALUES ('1403/01/05');
INSERT INTO buy_title (datefact) VALUES ('1403/02/02');
)";

constexpr int statementTimeoutSeconds = 2;

TEST(YearChangeUnderALock, WaitsNoLongerThanTheStatementTimeOutThenSucceedsOnceTheLockIsGone)
{
    testsupport::StandIn server;
    testsupport::setEnvironment("CHANGEYEAR_ODBC", server.odbcSetting());
    testsupport::setEnvironment("CHANGEYEAR_STATEMENT_TIMEOUT", std::to_string(statementTimeoutSeconds));
    server.createDatabase("Toval1403", productTables);
    const testsupport::TemporaryFolder folder("yearchange-lock");
    const std::string script = (folder / "UpdateToval.sql").string();

    // The other user: an update of SR, not committed.
    db::Connection otherUser;
    otherUser.setConnectionString(rules::databaseConnectionString("Toval1403", "127.0.0.1"));
    otherUser.open();
    db::Query otherUpdate(&otherUser);
    otherUpdate.addLine("BEGIN TRANSACTION");
    otherUpdate.addLine("update SR set srdat='1403/05/05' where id = 1");
    otherUpdate.execute();

    WindowObjects window("Toval1403");
    const yearchange::Request request{"Toval1403", "1404", "", "127.0.0.1", script};

    const auto began = std::chrono::steady_clock::now();
    const auto blocked = yearchange::run(request, window.link());
    const auto waited = std::chrono::steady_clock::now() - began;

    const auto* failure = std::get_if<yearchange::Failed>(&blocked);
    ASSERT_NE(failure, nullptr);
    std::cout << "the operator reads: " << failure->message << std::endl;
    // What happened and what to do, then the driver's own words for the statement time-out (FreeTDS).
    EXPECT_EQ(failure->message, std::string(rules::messages::tablesHeldByAnotherUser) + "\nTimeout expired");
    EXPECT_GE(waited, std::chrono::seconds(statementTimeoutSeconds));
    EXPECT_LT(waited, std::chrono::seconds(statementTimeoutSeconds + 5));
    EXPECT_FALSE(fs::exists(script));

    // The other user commits. Only that user's change is in the database: the year change committed
    // nothing. (Read only now: under Wine the fixture reads through the server, which would wait.)
    db::Query commit(&otherUser);
    commit.addLine("COMMIT TRANSACTION");
    commit.execute();
    EXPECT_EQ(server.queryFile("Toval1403", "SELECT srdat FROM SR ORDER BY id"), (Rows{{"1403/05/05"}, {"1403/04/04"}}));
    EXPECT_EQ(server.queryFile("Toval1403", "SELECT skdat FROM SK"), Rows{{"1403/01/05"}});
    EXPECT_EQ(server.queryFile("Toval1403", "SELECT datefact FROM buy_title"), Rows{{"1403/02/02"}});

    // The operator confirms again.
    if (!window.working.isOpen())
        window.working.open();
    const auto second = yearchange::run(request, window.link());

    EXPECT_TRUE(std::holds_alternative<yearchange::Done>(second));
    EXPECT_EQ(server.queryFile("Toval1403", "SELECT srdat FROM SR ORDER BY id"), (Rows{{"1404/01/01"}, {"1404/01/01"}}));
    {
        std::ifstream written(script, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}),
                  "EXEC sp_renamedb @dbname =Toval1403,@newname = Toval1404\r\n");
    }
    testsupport::unsetEnvironment("CHANGEYEAR_STATEMENT_TIMEOUT");
}

} // namespace
