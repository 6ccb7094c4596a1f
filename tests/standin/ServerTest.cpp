// The stand-in as real SQL Server clients see it: the FreeTDS ODBC driver (raw ODBC calls) and
// FreeTDS's own command-line client.

#include "devtools/Process.h"
#include "tests/standin/OdbcClient.h"
#include "tests/standin/Tsql.h"
#include "tests/support/ProductTables.h"
#include "tests/support/StandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace {

using standintest::OdbcClient;
using standintest::OdbcError;
using standintest::Outcome;
using testsupport::StandIn;

const char* const listingQuery = "SELECT [name] FROM master.dbo.sysdatabases WHERE [NAME] Like '%toval%'";

const std::string yearScript = std::string(testsupport::productTables)
    + "INSERT INTO SR(srdat) VALUES('1390/02/03'),('1390/11/30'),(NULL);"
      "INSERT INTO SK(skdat) VALUES('1390/04/05'),('1390/12/29');"
      "INSERT INTO buy_title(datefact) VALUES('1390/01/15'),('1390/07/07');";

using Rows = std::vector<std::vector<std::string>>;
const Rows originalSr{{"1390/02/03"}, {"1390/11/30"}, {"NULL"}};

std::string connectionString(const StandIn& server, const std::string& database, const std::string& user,
                             const std::string& password)
{
    return "Driver={FreeTDS};Server={127.0.0.1};Port={" + std::to_string(server.port()) + "};UID={" + user +
           "};PWD={" + password + "};TDS_Version={7.4};Database={" + database + "};";
}

std::string connectionString(const StandIn& server, const std::string& database = "master")
{
    return connectionString(server, database, server.user(), server.password());
}

std::set<std::string> firstColumn(const Outcome& outcome)
{
    std::set<std::string> values;
    for (const auto& row : outcome.rows)
        values.insert(row.at(0).value_or("NULL"));
    return values;
}

std::string errorOf(const std::function<void()>& action, long* native = nullptr)
{
    try {
        action();
    } catch (const OdbcError& failure) {
        if (native)
            *native = failure.native;
        return standintest::withoutPrefixes(failure.what());
    }
    return "(no error)";
}

bool contains(const std::vector<std::string>& messages, const std::string& text)
{
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

class StandInThroughOdbc : public ::testing::Test {
protected:
    StandIn server;
};

TEST_F(StandInThroughOdbc, ListingQueryReturnsExactlyTheProductsDatabasesInAnyLetterCase)
{
    const std::vector<std::string> product{"Toval1390", "TOVAL1391b", "toval1392 ", "Toval۱۳۹۳", "حسابداری toVal ",
                                           "xTovalx"};
    const std::vector<std::string> others{"Accounts", "Tova1390", "تووال", "Tov al"};
    for (const auto& name : product)
        server.createDatabase(name, "CREATE TABLE t(a);");
    for (const auto& name : others)
        server.createDatabase(name, "CREATE TABLE t(a);");
    // Files that are not databases of the folder.
    std::ofstream(std::filesystem::path(server.dataDir()) / "Toval1400.txt") << "x";
    std::ofstream(std::filesystem::path(server.dataDir()) / "Toval1401.sqlite-journal") << "x";

    OdbcClient client(connectionString(server));
    const Outcome listing = client.run(listingQuery);
    EXPECT_EQ(firstColumn(listing), std::set<std::string>(product.begin(), product.end()));
    EXPECT_EQ(listing.rows.size(), product.size());
}

TEST_F(StandInThroughOdbc, ListingIsReadAfreshAtEveryStatement)
{
    server.createDatabase("Toval1390", "CREATE TABLE t(a);");
    OdbcClient client(connectionString(server));
    EXPECT_EQ(firstColumn(client.run(listingQuery)), std::set<std::string>{"Toval1390"});

    server.createDatabase("Toval1391", "CREATE TABLE t(a);");
    std::filesystem::rename(std::filesystem::path(server.dataDir()) / "Toval1390.sqlite",
                            std::filesystem::path(server.dataDir()) / "Toval1389.sqlite");
    EXPECT_EQ(firstColumn(client.run(listingQuery)), (std::set<std::string>{"Toval1389", "Toval1391"}));
}

// As SQL Server numbers its databases (master 1, tempdb 2, model 3, msdb 4, then in the order they
// were made), the list comes in that order, and a rename keeps a database's place.
TEST_F(StandInThroughOdbc, SystemDatabasesAlwaysExistAndTheListIsInTheOrderTheDatabasesWereMade)
{
    server.createDatabase("Toval1390", "CREATE TABLE t(a);");
    server.createDatabase("accounts", "CREATE TABLE t(a);");
    OdbcClient client(connectionString(server));
    const auto listed = [&] {
        std::vector<std::string> names;
        for (const auto& row : client.run("SELECT name, dbid FROM master.dbo.sysdatabases").rows)
            names.push_back(*row.at(0) + " " + *row.at(1));
        return names;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{"master 1", "tempdb 2", "model 3", "msdb 4", "Toval1390 5", "accounts 6"}));
    server.createDatabase("Aardvark", "CREATE TABLE t(a);");
    client.run("EXEC sp_renamedb 'Toval1390', 'Toval1391'");
    EXPECT_EQ(listed(), (std::vector<std::string>{"master 1", "tempdb 2", "model 3", "msdb 4", "Toval1391 5", "accounts 6",
                                                  "Aardvark 7"}));
}

TEST_F(StandInThroughOdbc, TheThreeResetsChangeEveryRow)
{
    server.createDatabase("Toval1390", yearScript);
    OdbcClient client(connectionString(server, "Toval1390"));
    EXPECT_EQ(client.run("update SR set srdat='1391/01/01'").rowCount, 3);
    EXPECT_EQ(client.run("update SK set skdat='1391/01/01'").rowCount, 2);
    EXPECT_EQ(client.run("update buy_title set datefact='1391/01/01'").rowCount, 2);

    const Rows reset3{{"1391/01/01"}, {"1391/01/01"}, {"1391/01/01"}};
    const Rows reset2{{"1391/01/01"}, {"1391/01/01"}};
    EXPECT_EQ(server.queryFile("Toval1390", "SELECT srdat FROM SR ORDER BY id"), reset3);
    EXPECT_EQ(server.queryFile("Toval1390", "SELECT skdat FROM SK ORDER BY id"), reset2);
    EXPECT_EQ(server.queryFile("Toval1390", "SELECT datefact FROM buy_title ORDER BY id"), reset2);
    EXPECT_EQ(client.run("SELECT COUNT(*) FROM dbo.SR WHERE srdat = '1391/01/01'").rows.at(0).at(0), "3");
    EXPECT_EQ(client.run("SELECT TOP 2 srdat FROM [SR] ORDER BY id").rows.size(), 2u);
}

TEST_F(StandInThroughOdbc, MissingTablesAndColumnsGetTheServersMessages)
{
    server.createDatabase("Toval1390", std::string(testsupport::productTables)
                                           + "INSERT INTO SR(srdat) VALUES('1390/01/02'); DROP TABLE SK; DROP TABLE buy_title;");
    struct Case {
        const char* sql;
        long native;
        const char* message;
    };
    const Case cases[] = {
        {"update SK set skdat='1391/01/01'", 208, "Invalid object name 'SK'."},
        {"SELECT COUNT(*) FROM dbo.buy_title WHERE datefact = '1391/01/01'", 208, "Invalid object name 'buy_title'."},
        {"update SR set nodat='1391/01/01'", 207, "Invalid column name 'nodat'."},
        {"SELECT SR.missing FROM SR", 207, "Invalid column name 'missing'."},
    };
    OdbcClient client(connectionString(server, "Toval1390"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        long native = 0;
        EXPECT_EQ(errorOf([&] { client.run(c.sql); }, &native), c.message);
        EXPECT_EQ(native, c.native);
    }
    EXPECT_EQ(server.queryFile("Toval1390", "SELECT srdat FROM SR"), Rows{{"1390/01/02"}});
}

TEST_F(StandInThroughOdbc, ConstraintErrorsEndTheirStatementWithTheServersNotice)
{
    server.createDatabase("Toval1390", "CREATE TABLE c(id INTEGER PRIMARY KEY, code TEXT UNIQUE, v INTEGER NOT NULL CHECK (v > 0));"
                                       "INSERT INTO c(code, v) VALUES('a', 1);");
    struct Case {
        const char* batch;
        std::vector<long> messages;  // their numbers, in order
    };
    const Case cases[] = {
        {"INSERT INTO c(code, v) VALUES('a', 2); SELECT 1", {2627, 3621}},
        {"INSERT INTO c(code, v) VALUES('b', 0); SELECT 1", {547, 3621}},
        {"INSERT INTO c(code, v) VALUES('b', NULL); SELECT 1", {515, 3621}},
        // Errors that are no constraint's get no notice.
        {"SELECT 1/0; SELECT 1", {8134}},
        // With XACT_ABORT the error ends the batch, not the statement.
        {"SET XACT_ABORT ON; INSERT INTO c(code, v) VALUES('b', NULL); SELECT 1", {515}},
    };
    OdbcClient client(connectionString(server, "Toval1390"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        std::vector<long> numbers;
        for (const auto& m : client.answer(c.batch).messages)
            numbers.push_back(m.number);
        EXPECT_EQ(numbers, c.messages);
    }
    EXPECT_EQ(server.queryFile("Toval1390", "SELECT COUNT(*) FROM c"), Rows{{"1"}});
}

TEST_F(StandInThroughOdbc, OnlyTheConfiguredLoginIsAccepted)
{
    struct Case {
        std::string user, password, database, message;
        long native;
    };
    const std::string login = "Login failed for user '" + server.user() + "'.";
    const Case cases[] = {
        {server.user(), server.password() + "x", "master", login, 18456},
        {server.user(), "", "master", login, 18456},
        {"intruder", server.password(), "master", "Login failed for user 'intruder'.", 18456},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " / " + c.password + " / " + c.database);
        long native = 0;
        EXPECT_EQ(errorOf([&] { OdbcClient client(connectionString(server, c.database, c.user, c.password)); }, &native),
                  c.message);
        EXPECT_EQ(native, c.native);
    }
    EXPECT_NO_THROW(OdbcClient client(connectionString(server)));
}

TEST_F(StandInThroughOdbc, UseChangesTheCurrentDatabase)
{
    server.createDatabase("Toval1390", yearScript);
    OdbcClient client(connectionString(server));
    EXPECT_EQ(errorOf([&] { client.run("SELECT COUNT(*) FROM SR"); }), "Invalid object name 'SR'.");
    const Outcome use = client.run("USE toval1390");
    EXPECT_TRUE(contains(use.messages, "Changed database context to 'Toval1390'."));
    EXPECT_EQ(client.run("SELECT COUNT(*) FROM SR").rows.at(0).at(0), "3");
    EXPECT_NE(errorOf([&] { client.run("USE Toval1399"); }), "(no error)");
    EXPECT_EQ(client.run("SELECT COUNT(*) FROM SR").rows.at(0).at(0), "3");
}

TEST_F(StandInThroughOdbc, RenameDatabaseRenamesTheFileInBothArgumentForms)
{
    server.createDatabase("Toval1390", yearScript);
    OdbcClient client(connectionString(server));

    const Outcome bare = client.run("EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1391b");
    EXPECT_TRUE(contains(bare.messages, "The database name 'Toval1391b' has been set."));
    EXPECT_FALSE(server.databaseExists("Toval1390"));
    EXPECT_TRUE(server.databaseExists("Toval1391b"));
    EXPECT_EQ(server.queryFile("Toval1391b", "SELECT srdat FROM SR ORDER BY id"), originalSr);

    const Outcome quoted = client.run("EXEC sp_renamedb 'Toval1391b', N'Toval1392'");
    EXPECT_TRUE(contains(quoted.messages, "The database name 'Toval1392' has been set."));
    EXPECT_TRUE(server.databaseExists("Toval1392"));
    EXPECT_EQ(firstColumn(client.run(listingQuery)), std::set<std::string>{"Toval1392"});
}

TEST_F(StandInThroughOdbc, RenameDatabaseRefusesANameThatIsNoFileName)
{
    server.createDatabase("Toval1390", yearScript);
    OdbcClient client(connectionString(server));
    long native = 0;
    EXPECT_EQ(errorOf([&] { client.run("EXEC sp_renamedb 'Toval1390', '../Toval1390'"); }, &native),
              "The new name '../Toval1390' cannot be used for a database on this server.");
    EXPECT_EQ(native, 15100);
    EXPECT_TRUE(server.databaseExists("Toval1390"));
}

TEST_F(StandInThroughOdbc, RenameWhileAnotherConnectionUsesTheDatabaseIsRefusedAtOnce)
{
    struct Case {
        const char *database, *rename, *renamed;
    };
    const Case cases[] = {
        {"Toval1390", "EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1391b", "Toval1391b"},
        {"Toval1380", "ALTER DATABASE [toval1380] MODIFY NAME = [Toval1381 b]", "Toval1381 b"},
    };
    OdbcClient client(connectionString(server));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rename);
        server.createDatabase(c.database, yearScript);
        auto user = std::make_unique<OdbcClient>(connectionString(server, c.database));
        // The other connection leaves soon after the rename is asked for: a server that waited for
        // it to leave would rename the database.
        std::thread leaving([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            user.reset();
        });
        long native = 0;
        const std::string refusal = errorOf([&] { client.run(c.rename); }, &native);
        leaving.join();
        EXPECT_EQ(refusal, "The database could not be exclusively locked to perform the operation.");
        EXPECT_EQ(native, 5030);
        EXPECT_TRUE(server.databaseExists(c.database));

        // Once the server has seen the other connection go, the database is free again.
        std::string outcome;
        for (int attempt = 0; attempt < 100; ++attempt) {
            outcome = errorOf([&] { client.run(c.rename); });
            if (outcome == "(no error)")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(outcome, "(no error)");
        EXPECT_TRUE(server.databaseExists(c.renamed));
        EXPECT_FALSE(server.databaseExists(c.database));
    }
}

TEST_F(StandInThroughOdbc, WhatAClientDefinesStaysReadableBySqliteAlone)
{
    server.createDatabase("Toval1390", yearScript);
    OdbcClient client(connectionString(server, "Toval1390"));
    client.run("CREATE VIEW early AS SELECT srdat FROM SR WHERE srdat < '1390/06/01'");
    EXPECT_EQ(server.queryFile("Toval1390", "SELECT srdat FROM early"), Rows{{"1390/02/03"}});
    EXPECT_EQ(client.run("SELECT COUNT(*) FROM early").rows.at(0).at(0), "1");
}

TEST_F(StandInThroughOdbc, RolledBackTransactionsLeaveEveryRow)
{
    server.createDatabase("Toval1390", yearScript);
    {
        // As the driver does it for SQLSetConnectAttr(AUTOCOMMIT_OFF) and SQLEndTran.
        OdbcClient client(connectionString(server, "Toval1390"));
        client.setAutocommit(false);
        client.run("update SR set srdat='1391/01/01'");
        EXPECT_EQ(client.run("SELECT COUNT(*) FROM SR WHERE srdat='1391/01/01'").rows.at(0).at(0), "3");
        client.rollback();
        EXPECT_EQ(server.queryFile("Toval1390", "SELECT srdat FROM SR ORDER BY id"), originalSr);
        EXPECT_EQ(client.run("SELECT COUNT(*) FROM SR WHERE srdat='1391/01/01'").rows.at(0).at(0), "0");

        client.run("update SK set skdat='1391/01/01'");
        client.commit();
        EXPECT_EQ(server.queryFile("Toval1390", "SELECT COUNT(*) FROM SK WHERE skdat='1391/01/01'"), Rows{{"2"}});
    }
    {
        // As SQL text.
        OdbcClient client(connectionString(server, "Toval1390"));
        client.run("BEGIN TRAN");
        client.run("update SR set srdat='1392/01/01'");
        EXPECT_EQ(client.run("SELECT @@TRANCOUNT").rows.at(0).at(0), "1");
        client.run("IF @@TRANCOUNT > 0 ROLLBACK TRAN");
        EXPECT_EQ(client.run("SELECT @@TRANCOUNT").rows.at(0).at(0), "0");
        EXPECT_NO_THROW(client.run("IF @@TRANCOUNT > 0 ROLLBACK"));
        EXPECT_EQ(server.queryFile("Toval1390", "SELECT srdat FROM SR ORDER BY id"), originalSr);

        client.run("BEGIN TRANSACTION; update buy_title set datefact='1392/01/01'; COMMIT TRANSACTION");
        EXPECT_EQ(server.queryFile("Toval1390", "SELECT COUNT(*) FROM buy_title WHERE datefact='1392/01/01'"),
                  Rows{{"2"}});
        EXPECT_EQ(errorOf([&] { client.run("COMMIT"); }),
                  "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
    }
    {
        // Implicit transactions: the first statement that touches a table begins one.
        OdbcClient client(connectionString(server, "Toval1390"));
        client.run("SET IMPLICIT_TRANSACTIONS ON");
        EXPECT_EQ(client.run("SELECT @@TRANCOUNT").rows.at(0).at(0), "0");
        client.run("update SR set srdat='1393/01/01'");
        EXPECT_EQ(client.run("SELECT @@TRANCOUNT").rows.at(0).at(0), "1");
        client.run("ROLLBACK");
        EXPECT_EQ(server.queryFile("Toval1390", "SELECT srdat FROM SR ORDER BY id"), originalSr);
    }
}

// Another session's uncommitted update on SR: what a session with a lock time-out meets, each
// statement in turn inside its own transaction.
TEST_F(StandInThroughOdbc, ALockTimeOutEndsReadersAndWritersAlikeAndKeepsTheTransaction)
{
    server.createDatabase("Toval1390", yearScript);
    OdbcClient holder(connectionString(server, "Toval1390"));
    holder.run("BEGIN TRAN; UPDATE SR SET srdat = '1391/01/01'");
    OdbcClient waiter(connectionString(server, "Toval1390"));
    EXPECT_EQ(waiter.run("SELECT @@LOCK_TIMEOUT").rows.at(0).at(0), "-1");
    waiter.run("SET LOCK_TIMEOUT 300");
    waiter.run("BEGIN TRAN");

    struct Case {
        const char* batch;
        long error;              // 0: none
        const char* firstValue;  // nullptr: no row
    };
    const Case cases[] = {
        {"SELECT @@LOCK_TIMEOUT", 0, "300"},
        {"SELECT COUNT(*) FROM SR", 1222, nullptr},
        {"UPDATE SR SET srdat = '1392/01/01'", 1222, nullptr},
        // SK is not locked, but the holder writes the database: the writer waits, and gives up.
        {"UPDATE SK SET skdat = '1392/01/01'", 1222, nullptr},
        // The statement ends, the batch and the transaction go on (the driver shows nothing after
        // the error: the next case sees what the batch set).
        {"UPDATE SK SET skdat = '1392/01/01'; SET LOCK_TIMEOUT 301", 1222, nullptr},
        {"SELECT @@LOCK_TIMEOUT", 0, "301"},
        // What is committed is read at once, without the holder's change.
        {"SELECT COUNT(*) FROM SR WITH (NOLOCK) WHERE srdat = '1390/02/03'", 0, "1"},
        {"SELECT COUNT(*) FROM dbo.SR AS s WITH (NOLOCK) JOIN SK k WITH (NOLOCK) ON 1 = 1", 0, "6"},
        {"SELECT COUNT(*) FROM SR s WITH (NOLOCK) JOIN SK k ON 1 = 1", 0, "6"},
        {"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED; SELECT COUNT(*) FROM SR", 0, "3"},
        {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED; SELECT COUNT(*) FROM SR", 1222, nullptr},
        {"SET LOCK_TIMEOUT 0; SELECT COUNT(*) FROM SR", 1222, nullptr},
        {"SET LOCK_TIMEOUT -1; SELECT @@LOCK_TIMEOUT", 0, "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        const auto answer = waiter.answer(c.batch);
        std::vector<long> errors;
        for (const auto& m : answer.messages)
            if (m.number != 0)
                errors.push_back(m.number);
        EXPECT_EQ(errors, c.error ? std::vector<long>{c.error} : std::vector<long>{});
        EXPECT_EQ(answer.firstValue.value_or("(no row)"), c.firstValue ? c.firstValue : "(no row)");
        EXPECT_EQ(waiter.run("SELECT @@TRANCOUNT").rows.at(0).at(0), "1");
    }
    holder.run("ROLLBACK");
    waiter.run("UPDATE SK SET skdat = '1392/01/01'");
    waiter.run("COMMIT");
    EXPECT_EQ(server.queryFile("Toval1390", "SELECT srdat FROM SR ORDER BY id"), originalSr);
    EXPECT_EQ(server.queryFile("Toval1390", "SELECT COUNT(*) FROM SK WHERE skdat = '1392/01/01'"), Rows{{"2"}});
}

TEST_F(StandInThroughOdbc, AConnectionDroppedInsideATransactionLeavesTheFileUnchanged)
{
    server.createDatabase("Toval1390", yearScript);
    const bool childUpdated = devtools::killChildOnceReady([&] {
        OdbcClient client(connectionString(server, "Toval1390"));
        client.setAutocommit(false);
        client.run("update SR set srdat='1391/01/01'");
        client.run("update SK set skdat='1391/01/01'");
    });
    ASSERT_TRUE(childUpdated) << "the child could not run the updates";

    // The write lock has gone with the connection: another client can write at once.
    OdbcClient other(connectionString(server, "Toval1390"));
    EXPECT_EQ(other.run("SELECT COUNT(*) FROM SR WHERE srdat='1391/01/01'").rows.at(0).at(0), "0");
    EXPECT_EQ(other.run("update buy_title set datefact='1391/01/01'").rowCount, 2);
    EXPECT_EQ(server.queryFile("Toval1390", "SELECT srdat FROM SR ORDER BY id"), originalSr);
    EXPECT_EQ(server.queryFile("Toval1390", "SELECT skdat FROM SK ORDER BY id"), (Rows{{"1390/04/05"}, {"1390/12/29"}}));
}

TEST_F(StandInThroughOdbc, LargeResultsAndBatchesCrossPacketBoundaries)
{
    server.createDatabase("Big", "CREATE TABLE t(id INTEGER PRIMARY KEY, label TEXT, amount REAL);"
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 5000) "
                                 "INSERT INTO t SELECT i, printf('row %05d بانک %s', i, hex(randomblob(40))), i*1.5 FROM n;");
    OdbcClient client(connectionString(server, "Big"));
    const Outcome all = client.run("SELECT id, label, amount FROM t ORDER BY id");
    ASSERT_EQ(all.rows.size(), 5000u);
    EXPECT_EQ(all.rows.back().at(0), "5000");
    EXPECT_EQ(all.rows.back().at(1)->rfind("row 05000 بانک ", 0), 0u);
    EXPECT_EQ(all.rows.at(2).at(2), "4.5");

    // One statement longer than many packets, and a value longer than 4000 characters.
    std::string longText;
    for (int i = 0; longText.size() < 30000; ++i)
        longText += "ذخیره" + std::to_string(i) + ";";
    client.run("INSERT INTO t(id, label) VALUES(9999, N'" + longText + "')");
    const Outcome back = client.run("SELECT label, amount FROM t WHERE id = 9999");
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(back.rows.at(0).at(0), longText);
    EXPECT_EQ(back.rows.at(0).at(1), std::nullopt);
}

TEST_F(StandInThroughOdbc, AnAbandonedResultIsCancelledAndTheConnectionGoesOn)
{
    server.createDatabase("Big", "CREATE TABLE t(id INTEGER PRIMARY KEY, label TEXT);"
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 20000) "
                                 "INSERT INTO t SELECT i, hex(randomblob(60)) FROM n;");
    OdbcClient client(connectionString(server, "Big"));
    EXPECT_EQ(client.firstRowOnly("SELECT id, label FROM t ORDER BY id").at(0), "1");
    EXPECT_EQ(client.run("SELECT COUNT(*) FROM t").rows.at(0).at(0), "20000");
}

TEST_F(StandInThroughOdbc, ALongStatementGivesWayToACancel)
{
    server.createDatabase("Toval1390", yearScript);
    OdbcClient client(connectionString(server, "Toval1390"));
    // Counting this far takes SQLite far longer than the test waits.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(client.cancelWhileRunning("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 2000000000) "
                                        "SELECT COUNT(*) FROM n",
                                        std::chrono::milliseconds(300)),
              "HY008");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_EQ(client.run("SELECT COUNT(*) FROM SR").rows.at(0).at(0), "3");
}

TEST_F(StandInThroughOdbc, AServerStoppedInsideATransactionLeavesTheFileUnchanged)
{
    server.createDatabase("Toval1390", yearScript);
    OdbcClient client(connectionString(server, "Toval1390"));
    client.setAutocommit(false);
    client.run("update SR set srdat='1391/01/01'");
    server.stop();
    EXPECT_EQ(server.queryFile("Toval1390", "SELECT srdat FROM SR ORDER BY id"), originalSr);
}

TEST_F(StandInThroughOdbc, ServesSeveralConnectionsAtOnce)
{
    server.createDatabase("Toval1390", yearScript);
    server.createDatabase("Toval1391", yearScript);
    // unixODBC loads the driver when a process first connects, and that loading is not safe from
    // several threads at once ("Can't open lib"): one connection held here loads it first.
    OdbcClient driverLoaded(connectionString(server, "Toval1390"));
    std::vector<std::thread> clients;
    std::vector<std::string> failures(8);
    for (std::size_t i = 0; i < failures.size(); ++i)
        clients.emplace_back([&, i] {
            try {
                OdbcClient client(connectionString(server, i % 2 ? "Toval1390" : "Toval1391"));
                for (int k = 0; k < 20; ++k)
                    if (client.run("SELECT COUNT(*) FROM SK").rows.at(0).at(0) != "2")
                        failures[i] = "wrong count";
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    for (auto& t : clients)
        t.join();
    for (const auto& failure : failures)
        EXPECT_EQ(failure, "");
}

TEST_F(StandInThroughOdbc, ServerDownRefusesAndComesBackOnANewPort)
{
    server.stop();
    EXPECT_NE(errorOf([&] { OdbcClient client(connectionString(server)); }), "(no error)");
    server.start();
    EXPECT_NO_THROW(OdbcClient client(connectionString(server)));
}

TEST_F(StandInThroughOdbc, FreeTdsCommandLineClientLogsInAndRunsTheListingQuery)
{
    if (!standintest::tsqlInstalled())
        GTEST_SKIP() << "tsql (freetds-bin) is not installed";
    server.createDatabase("Toval1390", "CREATE TABLE t(a);");
    server.createDatabase("Accounts", "CREATE TABLE t(a);");
    const auto [status, said] = standintest::runTsql("-H 127.0.0.1 -p " + std::to_string(server.port()) + " -U " +
                                                         server.user() + " -P " + server.password(),
                                                     listingQuery + std::string("\ngo\nexit\n"), server.dataDir());
    EXPECT_EQ(status, 0);
    EXPECT_NE(said.find("Toval1390"), std::string::npos) << said;
    EXPECT_EQ(said.find("Accounts"), std::string::npos) << said;
    EXPECT_NE(said.find("(1 row affected)"), std::string::npos) << said;
}

} // namespace
