// The data layer against the stand-in server, through the real FreeTDS ODBC driver.

#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "devtools/Loopback.h"
#include "rules/Statements.h"
#include "tests/support/Environment.h"
#include "tests/support/ProductTables.h"
#include "tests/support/StandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include "devtools/Process.h"
#endif

namespace {

using testsupport::StandIn;
using Rows = std::vector<std::vector<std::string>>;

// Sets CHANGEYEAR_ODBC for as long as it lives.
class OdbcSetting {
public:
    explicit OdbcSetting(const std::string& value)
    {
        if (const char* old = std::getenv("CHANGEYEAR_ODBC"))
            previous_ = old;
        testsupport::setEnvironment("CHANGEYEAR_ODBC", value);
    }
    ~OdbcSetting()
    {
        if (previous_)
            testsupport::setEnvironment("CHANGEYEAR_ODBC", *previous_);
        else
            testsupport::unsetEnvironment("CHANGEYEAR_ODBC");
    }

private:
    std::optional<std::string> previous_;
};

// The three tables that the year change resets, with dates of the old year and one NULL.
const std::string productTables = std::string(testsupport::productTables) + R"(
INSERT INTO SR (srdat) VALUES ('1390/03/01'), ('1390/12/29'), (NULL);
INSERT INTO SK (skdat) VALUES ('1390/01/05'), ('1390/07/07');
INSERT INTO buy_title (datefact) VALUES ('1390/02/02'), ('1390/11/11'), ('1390/11/12'), ('1390/06/30');
)";

const Rows oldDates = {{"SR", "1390/03/01"}, {"SR", "1390/12/29"}, {"SR", "NULL"},
                       {"SK", "1390/01/05"}, {"SK", "1390/07/07"},
                       {"buy_title", "1390/02/02"}, {"buy_title", "1390/11/11"},
                       {"buy_title", "1390/11/12"}, {"buy_title", "1390/06/30"}};

// One server for the suite; each test makes the databases it needs under names of its own.
class DataLayerAgainstStandIn : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new StandIn;
        setting_ = new OdbcSetting(server_->odbcSetting());
    }
    static void TearDownTestSuite()
    {
        delete setting_;
        delete server_;
    }

    static StandIn& server() { return *server_; }

    static std::string newDatabase(const std::string& script = productTables)
    {
        static int counter = 0;
        const std::string name = "Toval" + std::to_string(1400 + ++counter);
        server().createDatabase(name, script);
        return name;
    }

    // Waits out a lock that the server may still hold for a connection it has not yet seen go.
    static Rows dates(const std::string& database)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            try {
                return server().queryFile(database, "SELECT 'SR', srdat FROM SR UNION ALL SELECT 'SK', skdat FROM SK "
                                                    "UNION ALL SELECT 'buy_title', datefact FROM buy_title");
            } catch (const std::runtime_error&) {
                if (std::chrono::steady_clock::now() > deadline)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }

    static Rows datesAfterReset(const std::string& date)
    {
        Rows rows = oldDates;
        for (auto& row : rows)
            row[1] = date;
        return rows;
    }

    static void open(db::Connection& connection, const std::string& database)
    {
        connection.setConnectionString(rules::databaseConnectionString(database, "127.0.0.1"));
        connection.open();
    }

    static void execute(db::Connection& connection, const std::string& statement)
    {
        db::Query query(&connection);
        query.addLine(statement);
        query.execute();
    }

    static void runResets(db::Connection& connection, const std::string& date)
    {
        for (const auto& statement : rules::dateResetStatements(date))
            execute(connection, statement);
    }

    static std::string errorOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const db::Error& error) {
            return error.what();
        }
        return "(no error)";
    }

private:
    static inline StandIn* server_ = nullptr;
    static inline OdbcSetting* setting_ = nullptr;
};

TEST(Listing, ReturnsExactlyTheProductsDatabasesMatchedInAnyLetterCase)
{
    StandIn server;
    const OdbcSetting setting(server.odbcSetting());
    const std::vector<std::string> product = {"Toval1390", "TOVAL1391b", "my_toVal", "Toval1392  ",
                                              "حسابداری Toval", "Toval توال"};
    const std::vector<std::string> others = {"Tovak1390", "Tov al", "accounts", "توال"};
    for (const auto& name : product)
        server.createDatabase(name, "CREATE TABLE t (x INTEGER);");
    for (const auto& name : others)
        server.createDatabase(name, "CREATE TABLE t (x INTEGER);");

    db::Connection connection;
    connection.setConnectionString(rules::serverConnectionString("127.0.0.1"));
    connection.open();
    db::Query query(&connection);
    query.addLine(rules::listingQuery());
    query.open();
    std::vector<std::string> listed;
    for (; !query.eof(); query.next())
        listed.push_back(query.field("NAME"));

    std::vector<std::string> expected = product;
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
}

TEST_F(DataLayerAgainstStandIn, ResetsChangeEveryRow)
{
    const std::string database = newDatabase();
    db::Connection connection;
    open(connection, database);
    runResets(connection, "1391/01/01");
    EXPECT_EQ(dates(database), datesAfterReset("1391/01/01"));
}

TEST_F(DataLayerAgainstStandIn, MissingTableOrColumnGivesTheServersMessage)
{
    const std::string tables(testsupport::productTables);
    const std::pair<std::string, std::string> cases[] = {
        {tables + "DROP TABLE SK;", "Invalid object name 'SK'"},
        {tables + "ALTER TABLE SK RENAME COLUMN skdat TO sk_date; DROP TABLE buy_title;", "Invalid column name 'skdat'"},
    };
    for (const auto& [script, message] : cases) {
        SCOPED_TRACE(message);
        const std::string database = newDatabase(script);
        db::Connection connection;
        open(connection, database);
        const auto resets = rules::dateResetStatements("1391/01/01");
        EXPECT_NO_THROW(execute(connection, resets[0]));
        EXPECT_EQ(errorOf([&] { execute(connection, resets[1]); }), message);
        // The connection survives a failed statement.
        EXPECT_NO_THROW(execute(connection, resets[0]));
    }
}

// The server answers a USE of a database that is not there with "server rejected the connection"
// (SQLSTATE 08004) on a link that stays whole: the error is the server's message, not a lost link.
TEST_F(DataLayerAgainstStandIn, AUseOfAMissingDatabaseIsNoLostConnection)
{
    const std::string database = newDatabase(std::string(testsupport::productTables));
    db::Connection connection;
    open(connection, database);
    try {
        execute(connection, "USE Toval1399");
        ADD_FAILURE() << "no error";
    } catch (const db::Error& error) {
        EXPECT_FALSE(error.connectionLost()) << error.what();
        EXPECT_EQ(std::string(error.what()).rfind("Database 'Toval1399' does not exist", 0), 0u) << error.what();
    }
    EXPECT_NO_THROW(execute(connection, rules::dateResetStatements("1391/01/01")[0]));
}

TEST_F(DataLayerAgainstStandIn, AnErrorInALaterStatementOfABatchIsNotLost)
{
    const std::string database = newDatabase(std::string(testsupport::productTables)
                                             + "DROP TABLE SK; DROP TABLE buy_title; INSERT INTO SR (srdat) VALUES ('1390/01/01');");
    db::Connection connection;
    open(connection, database);
    db::Query query(&connection);
    const auto resets = rules::dateResetStatements("1391/01/01");
    query.addLine(resets[0]);
    query.addLine(resets[1]);
    EXPECT_EQ(errorOf([&] { query.execute(); }), "Invalid object name 'SK'");
}

TEST_F(DataLayerAgainstStandIn, RollbackLeavesEveryRowAsItWasAndCommitKeepsTheChange)
{
    const std::string database = newDatabase();
    db::Connection connection;
    open(connection, database);

    connection.beginTransaction();
    EXPECT_TRUE(connection.inTransaction());
    runResets(connection, "1391/01/01");
    connection.rollback();
    EXPECT_FALSE(connection.inTransaction());
    EXPECT_EQ(dates(database), oldDates);

    connection.beginTransaction();
    runResets(connection, "1392/01/01");
    connection.commit();
    EXPECT_EQ(dates(database), datesAfterReset("1392/01/01"));

    // Autocommit is back: a statement after the commit is in force at once.
    runResets(connection, "1393/01/01");
    EXPECT_EQ(dates(database), datesAfterReset("1393/01/01"));
}

TEST_F(DataLayerAgainstStandIn, ClosingInsideATransactionRollsBack)
{
    const std::string database = newDatabase();
    db::Connection connection;
    open(connection, database);
    connection.beginTransaction();
    runResets(connection, "1391/01/01");
    connection.close();
    EXPECT_FALSE(connection.inTransaction());
    EXPECT_EQ(dates(database), oldDates);
}

// A dropped connection is made with fork.
#ifndef _WIN32
TEST_F(DataLayerAgainstStandIn, AConnectionDroppedInsideATransactionLeavesTheFileUnchanged)
{
    const std::string database = newDatabase();
    // The child resets inside a transaction and is killed: nothing of it closes the connection in
    // order.
    const bool childReset = devtools::killChildOnceReady([&] {
        db::Connection connection;
        open(connection, database);
        connection.beginTransaction();
        runResets(connection, "1391/01/01");
    });
    ASSERT_TRUE(childReset) << "the child could not run the resets";

    EXPECT_EQ(dates(database), oldDates);
    // The lock is gone too: another connection can change the rows.
    db::Connection connection;
    open(connection, database);
    runResets(connection, "1394/01/01");
    EXPECT_EQ(dates(database), datesAfterReset("1394/01/01"));
}

#endif

TEST_F(DataLayerAgainstStandIn, AWrongLoginIsRefusedWithTheServersMessageAndNoSecretInIt)
{
    const std::string wrongPassword = "Wr0ng-" + server().password();
    const OdbcSetting setting("Driver=FreeTDS;Port=" + std::to_string(server().port()) + ";UID=" + server().user() +
                              ";PWD=" + wrongPassword + ";TDS_Version=7.4");
    db::Connection connection;
    connection.setConnectionString(rules::serverConnectionString("127.0.0.1"));
    const std::string message = errorOf([&] { connection.open(); });
    EXPECT_EQ(message, "Login failed for user '***'");
    EXPECT_EQ(message.find(wrongPassword), std::string::npos);
    EXPECT_EQ(message.find(server().user()), std::string::npos);
    EXPECT_FALSE(connection.isOpen());
}

// The server sends "Cannot open database ..." and the generic login failure; the error is the one
// that says why, with the login still hidden.
TEST_F(DataLayerAgainstStandIn, ADatabaseThatIsGoneIsNamedRatherThanTheGenericLoginFailure)
{
    db::Connection connection;
    connection.setConnectionString(rules::databaseConnectionString("TovalGone", "127.0.0.1"));
    const std::string message = errorOf([&] { connection.open(); });
    EXPECT_EQ(message, "Cannot open database \"TovalGone\" requested by the login. The login failed");
    EXPECT_EQ(message.find(server().user()), std::string::npos);
    EXPECT_FALSE(connection.isOpen());
}

TEST_F(DataLayerAgainstStandIn, AClosedPortFailsClearlyWellInsideTheLoginTimeOut)
{
    const int port = devtools::freeLoopbackPort();

    const OdbcSetting setting("Driver=FreeTDS;Port=" + std::to_string(port) + ";UID=" + server().user() +
                              ";PWD=" + server().password());
    db::Connection connection;
    connection.setConnectionString(rules::serverConnectionString("127.0.0.1"));
    const auto start = std::chrono::steady_clock::now();
    const std::string message = errorOf([&] { connection.open(); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(10)) << "a refused connection waited for the login time-out";
    EXPECT_NE(message.find("connect"), std::string::npos) << message;
    EXPECT_EQ(message.find(server().password()), std::string::npos) << message;
    EXPECT_FALSE(connection.isOpen());
}

TEST_F(DataLayerAgainstStandIn, NamesWithSemicolonsBracesOrQuotesOpenNothingElse)
{
    const std::string target = newDatabase();
#ifdef _WIN32
    // The stand-in keeps a database in a file, and no Windows file name holds '"'.
    const std::string oddName = "Toval;Odd'}x";
#else
    const std::string oddName = "Toval;Odd'\"}x";
#endif
    server().createDatabase(oddName, "CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('odd');");

    // The odd name reaches the server whole, as the name of its own database.
    {
        db::Connection connection;
        open(connection, oddName);
        db::Query query(&connection);
        query.addLine("SELECT v FROM marker");
        query.open();
        ASSERT_FALSE(query.eof());
        EXPECT_EQ(query.field("v"), "odd");
    }

    const std::string refusedDatabases[] = {"nothing;Database=" + target, "nothing};Database={" + target,
                                            "nothing\";Database=" + target};
    for (const auto& name : refusedDatabases) {
        SCOPED_TRACE(name);
        db::Connection connection;
        connection.setConnectionString(rules::databaseConnectionString(name, "127.0.0.1"));
        EXPECT_THROW(connection.open(), db::Error);
        EXPECT_FALSE(connection.isOpen());
    }
    // The server's name as the tool passes it, with no server in the setting to win over it. Under
    // Wine the driver needs the setting's (FreeTDS does not know "."), so these run on Linux alone.
#ifndef _WIN32
    const OdbcSetting noServer(server().odbcSettingWithoutServer());
    const std::string refusedServers[] = {"127.0.0.1;Database=" + target, "127.0.0.1};Port={1",
                                          "127.0.0.1'; Database='" + target};
    for (const auto& name : refusedServers) {
        SCOPED_TRACE(name);
        db::Connection connection;
        connection.setConnectionString(rules::databaseConnectionString(target, name));
        EXPECT_THROW(connection.open(), db::Error);
        EXPECT_FALSE(connection.isOpen());
    }
#endif
}

TEST_F(DataLayerAgainstStandIn, ConnectionStateRules)
{
    const std::string database = newDatabase();
    db::Connection connection;
    open(connection, database);
    EXPECT_THROW(connection.setConnectionString(rules::serverConnectionString(".")), db::Error);
    EXPECT_EQ(connection.connectionString(), rules::databaseConnectionString(database, "127.0.0.1"));
    EXPECT_THROW(connection.commit(), db::Error);
    EXPECT_THROW(connection.rollback(), db::Error);

    // A second open keeps the same session: the transaction under way stays.
    connection.beginTransaction();
    EXPECT_THROW(connection.beginTransaction(), db::Error);
    connection.open();
    EXPECT_TRUE(connection.isOpen());
    EXPECT_TRUE(connection.inTransaction());
    connection.rollback();

    connection.close();
    EXPECT_NO_THROW(connection.close());
    EXPECT_FALSE(connection.isOpen());
    EXPECT_THROW(connection.beginTransaction(), db::Error);
    connection.setConnectionString(rules::serverConnectionString("127.0.0.1"));
    connection.open();
    EXPECT_TRUE(connection.isOpen());
}

// Every misuse of a connection or a query is refused as a db::Error with the SQLSTATE that ODBC gives
// it, before any call reaches the driver: the connection and the query are left as they were.
TEST_F(DataLayerAgainstStandIn, AMisuseIsRefusedWithItsSqlStateAndChangesNothing)
{
    enum class State { Closed, Open, InTransaction };
    struct Case {
        const char* misuse;
        State state;
        std::function<void(db::Connection&, db::Query&)> call;
        const char* sqlState;
    };
    const std::string database = newDatabase();
    const std::string connectionString = rules::databaseConnectionString(database, "127.0.0.1");
    const Case cases[] = {
        {"catalogue while closed", State::Closed, [](auto& c, auto&) { c.currentCatalog(); }, "08003"},
        {"transaction while closed", State::Closed, [](auto& c, auto&) { c.beginTransaction(); }, "08003"},
        {"commit while closed", State::Closed, [](auto& c, auto&) { c.commit(); }, "25000"},
        {"rollback while closed", State::Closed, [](auto& c, auto&) { c.rollback(); }, "25000"},
        {"query on a closed connection", State::Closed, [](auto&, auto& q) { q.execute(); }, "08003"},
        {"new string while open", State::Open,
         [](auto& c, auto&) { c.setConnectionString(rules::serverConnectionString("127.0.0.1")); }, "08002"},
        {"commit without a transaction", State::Open, [](auto& c, auto&) { c.commit(); }, "25000"},
        {"rollback without a transaction", State::Open, [](auto& c, auto&) { c.rollback(); }, "25000"},
        {"second transaction", State::InTransaction, [](auto& c, auto&) { c.beginTransaction(); }, "25000"},
        {"next of a closed query", State::Open, [](auto&, auto& q) { q.next(); }, "24000"},
        {"field of a closed query", State::Open, [](auto&, auto& q) { q.field("srdat"); }, "24000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.misuse);
        db::Connection connection;
        connection.setConnectionString(connectionString);
        if (c.state != State::Closed)
            connection.open();
        if (c.state == State::InTransaction)
            connection.beginTransaction();
        db::Query query(&connection);
        query.addLine("SELECT srdat FROM SR");
        try {
            c.call(connection, query);
            ADD_FAILURE() << "no error";
        } catch (const db::Error& error) {
            EXPECT_EQ(error.sqlState(), c.sqlState) << error.what();
            EXPECT_FALSE(error.connectionLost());
        }
        EXPECT_EQ(connection.isOpen(), c.state != State::Closed);
        EXPECT_EQ(connection.inTransaction(), c.state == State::InTransaction);
        EXPECT_EQ(connection.connectionString(), connectionString);
        EXPECT_FALSE(query.isOpen());
        if (c.state != State::Closed) {
            // Still usable as it stood: the misuse sent nothing that left the session changed.
            EXPECT_EQ(connection.currentCatalog(), database);
            query.open();
            EXPECT_FALSE(query.eof());
        }
    }
}

TEST_F(DataLayerAgainstStandIn, QueryReadsFieldsByNameInAnyOrderAndLetterCase)
{
    const std::string database = newDatabase(
        "CREATE TABLE t (id INTEGER, Name TEXT, note TEXT);"
        "INSERT INTO t VALUES (1, 'توال ۱۳۹۱  ', NULL), (2, 'b', 'x');");
    db::Connection connection;
    open(connection, database);
    db::Query query(&connection);
    query.addLine("SELECT id, Name, note");
    query.addLine("FROM t ORDER BY id");
    query.open();
    ASSERT_FALSE(query.eof());
    EXPECT_EQ(query.field("NOTE"), "");
    EXPECT_EQ(query.field("name"), "توال ۱۳۹۱  ");
    EXPECT_EQ(query.field("Id"), "1");
    EXPECT_THROW(query.field("missing"), db::Error);
    query.next();
    ASSERT_FALSE(query.eof());
    EXPECT_EQ(query.field("note"), "x");
    query.next();
    EXPECT_TRUE(query.eof());
    EXPECT_THROW(query.field("id"), db::Error);
    query.next();
    EXPECT_TRUE(query.eof());
    EXPECT_TRUE(query.isOpen());

    // Rows read to the end free the connection for the next statement.
    EXPECT_NO_THROW(execute(connection, "update t set note='y'"));
    query.close();
    EXPECT_FALSE(query.isOpen());
    EXPECT_NO_THROW(query.close());

    query.clearText();
    query.addLine("SELECT id FROM t WHERE id > 5");
    query.open();
    EXPECT_TRUE(query.eof());
}

TEST_F(DataLayerAgainstStandIn, AFailedOpenLeavesTheQueryClosed)
{
    const std::string database = newDatabase();
    db::Connection connection;
    open(connection, database);
    db::Query query(&connection);
    query.addLine("SELECT x FROM nowhere");
    EXPECT_EQ(errorOf([&] { query.open(); }), "Invalid object name 'nowhere'");
    EXPECT_FALSE(query.isOpen());

    db::Query unbound;
    unbound.addLine("SELECT 1");
    EXPECT_THROW(unbound.open(), db::Error);
    EXPECT_FALSE(unbound.isOpen());
}

TEST_F(DataLayerAgainstStandIn, ExecuteCollectsTheServersInformationalMessages)
{
    const std::string database = newDatabase();
    db::Connection connection;
    connection.setConnectionString(rules::serverConnectionString("127.0.0.1"));
    connection.open();
    db::Query query(&connection);
    const std::string renamed = database + "x";
    query.addLine(rules::renameStatement(database, renamed));
    query.execute();
    EXPECT_EQ(query.messages(), std::vector<std::string>{"The database name '" + renamed + "' has been set"});
    EXPECT_TRUE(server().databaseExists(renamed));
}

TEST_F(DataLayerAgainstStandIn, ClosingOrDestroyingTheConnectionClosesItsQueries)
{
    const std::string database = newDatabase();
    auto connection = std::make_unique<db::Connection>();
    open(*connection, database);
    db::Query query(connection.get());
    query.addLine("SELECT srdat FROM SR");
    query.open();
    connection->close();
    EXPECT_FALSE(query.isOpen());

    connection->open();
    query.open();
    EXPECT_FALSE(query.eof());
    connection.reset();
    EXPECT_FALSE(query.isOpen());
    EXPECT_THROW(query.open(), db::Error);
}

TEST(LostServer, StatementsFailWithADataAccessErrorAndCloseStillWorks)
{
    StandIn server;
    const OdbcSetting setting(server.odbcSetting());
    server.createDatabase("Toval1390", productTables);
    db::Connection connection;
    connection.setConnectionString(rules::databaseConnectionString("Toval1390", "127.0.0.1"));
    connection.open();
    connection.beginTransaction();
    server.stop();
    db::Query query(&connection);
    query.addLine(rules::dateResetStatements("1391/01/01")[0]);
    try {
        query.execute();
        ADD_FAILURE() << "no error";
    } catch (const db::Error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("The connection to the server was lost: ", 0), 0u) << error.what();
    }
    EXPECT_THROW(query.open(), db::Error);
    EXPECT_FALSE(query.isOpen());
    EXPECT_NO_THROW(connection.close());
    EXPECT_FALSE(connection.isOpen());
}

} // namespace
