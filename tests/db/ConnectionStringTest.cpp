#include "db/Error.h"
#include "db/OdbcConnectionString.h"
#include "rules/Statements.h"

#include <gtest/gtest.h>

namespace {

const std::vector<std::string> freeTdsOnly{"FreeTDS"};

// A lone "." is the local default instance, which FreeTDS knows only as "localhost".
const std::string localServer = "localhost";

struct Translation {
    const char* what;
    std::string connectionString;
    std::string settings;
    std::vector<std::string> installed;
    std::string odbc;
};

TEST(OdbcConnectionString, TranslatesOurAttributes)
{
    // FreeTDS reads neither doubled braces nor a last value without ";" (see the translation).
    const std::string freeTdsTail = "Trusted_Connection={Yes};WSID={CHANGEYEARTOVAL};Encryption={request};PacketSize={4096};";
    const Translation cases[] = {
        {"server string, local default instance", rules::serverConnectionString("."), "", freeTdsOnly,
         "Driver={FreeTDS};Server={" + localServer + "};Port={1433};Database={master};" + freeTdsTail},
        {"database string", rules::databaseConnectionString("Toval1390", "db.example"), "", freeTdsOnly,
         "Driver={FreeTDS};Server={db.example};Port={1433};Database={Toval1390};" + freeTdsTail},
        {"the dot before a named instance is this machine too", rules::serverConnectionString(".\\SQLEXPRESS"), "",
         freeTdsOnly, "Driver={FreeTDS};Server={localhost\\SQLEXPRESS};Database={master};" + freeTdsTail},
        {"a Microsoft driver is preferred and takes Encrypt", rules::serverConnectionString("srv"), "",
         {"FreeTDS", "SQL Server", "ODBC Driver 17 for SQL Server"},
         "Driver={ODBC Driver 17 for SQL Server};Server={srv};Database={master};Trusted_Connection={Yes};"
         "WSID={CHANGEYEARTOVAL};Encrypt={no}"},
        {"newest Microsoft driver first", rules::serverConnectionString("srv"), "",
         {"SQL Server Native Client 11.0", "ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server"},
         "Driver={ODBC Driver 18 for SQL Server};Server={srv};Database={master};Trusted_Connection={Yes};"
         "WSID={CHANGEYEARTOVAL};Encrypt={no}"},
        {"drivers that are not for SQL Server are passed over", rules::serverConnectionString("srv"), "",
         {"PostgreSQL Unicode", "SQLite3", "freetds"},
         "Driver={freetds};Server={srv};Port={1433};Database={master};" + freeTdsTail},
        {"a semicolon in the server name stays inside its value", rules::serverConnectionString("a;UID=sa;PWD=x"), "",
         freeTdsOnly, "Driver={FreeTDS};Server={a;UID=sa;PWD=x};Port={1433};Database={master};" + freeTdsTail},
        {"a closing brace is doubled for a Microsoft driver", rules::databaseConnectionString("x};Server={evil", "srv"),
         "", {"SQL Server"},
         "Driver={SQL Server};Server={srv};Database={x}};Server={evil};Trusted_Connection={Yes};"
         "WSID={CHANGEYEARTOVAL};Encrypt={no}"},
        {"a closing brace not before ';' goes to FreeTDS as it is", rules::databaseConnectionString("a}b}", "{srv}"), "",
         freeTdsOnly, "Driver={FreeTDS};Server={{srv}};Port={1433};Database={a}b}};" + freeTdsTail},
        {"quotes of both kinds come through unchanged", rules::databaseConnectionString("O\"Neil's", "it's"), "",
         freeTdsOnly, "Driver={FreeTDS};Server={it's};Port={1433};Database={O\"Neil's};" + freeTdsTail},
        {"blanks at the edges are kept", rules::databaseConnectionString(" Toval1390 ", " srv"), "", freeTdsOnly,
         "Driver={FreeTDS};Server={ srv};Port={1433};Database={ Toval1390 };" + freeTdsTail},
        {"single-quoted values, the quote doubled inside", "Data Source='a;''b';Initial Catalog = c ", "",
         freeTdsOnly, "Driver={FreeTDS};Server={a;'b};Port={1433};Database={c};"},
        {"the setting names the driver, adds a port and a login; the login drops Trusted_Connection",
         rules::serverConnectionString("."), "Driver=FreeTDS;Port=14330;UID=tester;PWD=secret",
         {"ODBC Driver 18 for SQL Server"},
         "Driver={FreeTDS};Server={" + localServer + "};Port={14330};Database={master};WSID={CHANGEYEARTOVAL};"
         "Encryption={request};PacketSize={4096};UID={tester};PWD={secret};"},
        {"the setting replaces a derived attribute where it stands, whatever its letter case",
         rules::serverConnectionString("."), "server=127.0.0.1;ENCRYPTION=require", freeTdsOnly,
         "Driver={FreeTDS};Server={127.0.0.1};Database={master};Trusted_Connection={Yes};WSID={CHANGEYEARTOVAL};"
         "Encryption={require};PacketSize={4096};"},
        {"the setting may also turn encryption off altogether", rules::serverConnectionString("."),
         "Encryption=off", freeTdsOnly,
         "Driver={FreeTDS};Server={" + localServer + "};Port={1433};Database={master};Trusted_Connection={Yes};WSID={CHANGEYEARTOVAL};"
         "Encryption={off};PacketSize={4096};"},
        {"a Microsoft driver's Encrypt is changed by the setting", rules::serverConnectionString("srv"),
         "Driver=ODBC Driver 18 for SQL Server;Encrypt=strict", freeTdsOnly,
         "Driver={ODBC Driver 18 for SQL Server};Server={srv};Database={master};Trusted_Connection={Yes};"
         "WSID={CHANGEYEARTOVAL};Encrypt={strict}"},
        {"an empty value in the setting takes the attribute away", rules::serverConnectionString("."),
         "PacketSize=;Encryption= ", freeTdsOnly,
         "Driver={FreeTDS};Server={" + localServer + "};Port={1433};Database={master};Trusted_Connection={Yes};WSID={CHANGEYEARTOVAL};"},
        {"an explicit Trusted_Connection in the setting wins over the UID rule", rules::serverConnectionString("."),
         "UID=u;Trusted_Connection=No", freeTdsOnly,
         "Driver={FreeTDS};Server={" + localServer + "};Port={1433};Database={master};Trusted_Connection={No};WSID={CHANGEYEARTOVAL};"
         "Encryption={request};PacketSize={4096};UID={u};"},
        {"braced setting values may hold ';' and '}'", rules::serverConnectionString("srv"),
         "UID=u;PWD={p;w}}d};;Port = 1 ", {"ODBC Driver 17 for SQL Server"},
         "Driver={ODBC Driver 17 for SQL Server};Server={srv};Database={master};WSID={CHANGEYEARTOVAL};Encrypt={no};"
         "UID={u};PWD={p;w}}d};Port={1}"},
        {"a driver named by the setting need not be installed, and decides the encryption keyword",
         rules::serverConnectionString("srv"), "Driver=ODBC Driver 18 for SQL Server", freeTdsOnly,
         "Driver={ODBC Driver 18 for SQL Server};Server={srv};Database={master};Trusted_Connection={Yes};"
         "WSID={CHANGEYEARTOVAL};Encrypt={no}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(db::toOdbcConnectionString(c.connectionString, c.settings, c.installed), c.odbc);
    }
}

// Each form of server name an operator or an administrator types reaches the driver in a form it
// knows, and a name meaning this machine goes to the loopback address that stands for it when one
// is given, never to a lookup of ".".
TEST(OdbcConnectionString, GivesTheDriverEachFormOfTheServerName)
{
#ifdef _WIN32
    const bool microsoftKnowsDot = true;
#else
    const bool microsoftKnowsDot = false;
#endif
    const std::vector<std::string> microsoft{"ODBC Driver 18 for SQL Server"};
    const std::string stand = "127.0.0.7";
    const struct {
        std::string typed;
        std::string localAddress;
        std::vector<std::string> installed;
        std::string server;  // the Server and Port attributes the driver gets
    } cases[] = {
        {"(local)", "", freeTdsOnly, "Server={localhost};Port={1433};"},
        {"(LOCAL)", "", freeTdsOnly, "Server={localhost};Port={1433};"},
        {"localhost", "", freeTdsOnly, "Server={localhost};Port={1433};"},
        {"127.0.0.1", "", freeTdsOnly, "Server={127.0.0.1};Port={1433};"},
        {"sql01,1433", "", freeTdsOnly, "Server={sql01};Port={1433};"},
        {"tcp:sql01,49172", "", freeTdsOnly, "Server={sql01};Port={49172};"},
        {"TCP:sql01", "", freeTdsOnly, "Server={sql01};Port={1433};"},
        {"sql01\\SQLEXPRESS", "", freeTdsOnly, "Server={sql01\\SQLEXPRESS};"},
        {".\\SQLEXPRESS", "", freeTdsOnly, "Server={localhost\\SQLEXPRESS};"},
        {"(local)\\SQLEXPRESS", "", freeTdsOnly, "Server={localhost\\SQLEXPRESS};"},
        {"localhost\\SQLEXPRESS", "", freeTdsOnly, "Server={localhost\\SQLEXPRESS};"},
        {"sql01\\SQLEXPRESS,1500", "", freeTdsOnly, "Server={sql01};Port={1500};"},
        {"sql01,0", "", freeTdsOnly, "Server={sql01,0};Port={1433};"},
        {"sql01,99999", "", freeTdsOnly, "Server={sql01,99999};Port={1433};"},
        {"sql01,port", "", freeTdsOnly, "Server={sql01,port};Port={1433};"},
        {"\\SQLEXPRESS", "", freeTdsOnly, "Server={\\SQLEXPRESS};Port={1433};"},
        {"sql01\\", "", freeTdsOnly, "Server={sql01\\};Port={1433};"},
        {"np:sql01", "", freeTdsOnly, "Server={np:sql01};Port={1433};"},
        {"tcp:", "", freeTdsOnly, "Server={tcp:};Port={1433};"},
        {"..\\SQLEXPRESS", "", freeTdsOnly, "Server={..\\SQLEXPRESS};"},
        {"(local)", stand, freeTdsOnly, "Server={127.0.0.7};Port={1433};"},
        {".", stand, freeTdsOnly, "Server={127.0.0.7};Port={1433};"},
        {"localhost", stand, freeTdsOnly, "Server={127.0.0.7};Port={1433};"},
        {".\\SQLEXPRESS", stand, freeTdsOnly, "Server={127.0.0.7\\SQLEXPRESS};"},
        {"tcp:(local),1433", stand, freeTdsOnly, "Server={127.0.0.7};Port={1433};"},
        {"sql01\\SQLEXPRESS", stand, freeTdsOnly, "Server={sql01\\SQLEXPRESS};"},
        {"tcp:sql01,49172", "", microsoft, "Server={tcp:sql01,49172};"},
        {"sql01\\SQLEXPRESS", "", microsoft, "Server={sql01\\SQLEXPRESS};"},
        {".", "", microsoft, microsoftKnowsDot ? "Server={.};" : "Server={localhost};"},
        {".\\SQLEXPRESS", "", microsoft, microsoftKnowsDot ? "Server={.\\SQLEXPRESS};" : "Server={localhost\\SQLEXPRESS};"},
        {"tcp:(local),1433", "", microsoft, microsoftKnowsDot ? "Server={tcp:(local),1433};" : "Server={tcp:localhost,1433};"},
        {"(local)\\SQLEXPRESS", stand, microsoft, "Server={127.0.0.7\\SQLEXPRESS};"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed + " / " + c.localAddress + " / " + c.installed[0]);
        const std::string odbc =
            db::toOdbcConnectionString(rules::serverConnectionString(c.typed), "", c.installed, "", c.localAddress);
        const auto server = odbc.find("Server=");
        const auto database = odbc.find("Database=");
        ASSERT_NE(server, std::string::npos) << odbc;
        ASSERT_NE(database, std::string::npos) << odbc;
        // Microsoft's drivers get no ";" after the last value, so every one is between the others.
        EXPECT_EQ(odbc.substr(server, database - server), c.server) << odbc;
    }
}

// The address that stands for this machine is a test's, and only loopback can stand for it.
TEST(OdbcConnectionString, RefusesALocalAddressBeyondLoopback)
{
    for (const std::string address : {"10.0.0.1", "localhost", "127.0.0", "127.0.0.256", "128.0.0.1", "127.0.0.1;x"}) {
        SCOPED_TRACE(address);
        EXPECT_THROW(db::toOdbcConnectionString(rules::serverConnectionString("."), "", freeTdsOnly, "", address),
                     db::Error);
    }
    EXPECT_EQ(db::toOdbcConnectionString(rules::serverConnectionString("sql01"), "", freeTdsOnly, "", "10.0.0.1")
                  .find("10.0.0.1"),
              std::string::npos)
        << "only a name of this machine is given the address";
}

// FreeTDS would end the value at "};" and read what follows as attributes of their own.
TEST(OdbcConnectionString, RefusesForFreeTdsAValueThatWouldEndEarly)
{
    const std::pair<std::string, std::string> cases[] = {
        {rules::databaseConnectionString("x};Database={other", "srv"), ""},
        {rules::serverConnectionString("srv};Port={1"), ""},
        {rules::serverConnectionString("srv"), "PWD={a}};UID=sa}"},
    };
    for (const auto& [connectionString, settings] : cases) {
        SCOPED_TRACE(connectionString + " / " + settings);
        try {
            db::toOdbcConnectionString(connectionString, settings, freeTdsOnly);
            FAIL() << "no error";
        } catch (const db::Error& error) {
            EXPECT_EQ(std::string(error.what()).find("a};"), std::string::npos) << "the value is shown: " << error.what();
        }
    }
}

// The program's name reaches the server's session view as the application name; a setting may
// name another.
TEST(OdbcConnectionString, NamesTheProgramToTheServer)
{
    const std::string server = rules::serverConnectionString("srv");
    EXPECT_NE(db::toOdbcConnectionString(server, "", freeTdsOnly, "ChangeYearToval").find(";APP={ChangeYearToval};"),
              std::string::npos);
    EXPECT_NE(db::toOdbcConnectionString(server, "", {"SQL Server"}, "update-toval").find(";APP={update-toval}"),
              std::string::npos);
    const std::string named = db::toOdbcConnectionString(server, "APP=Accounting", freeTdsOnly, "update-toval");
    EXPECT_NE(named.find(";APP={Accounting};"), std::string::npos) << named;
    EXPECT_EQ(named.find("update-toval"), std::string::npos) << named;
}

// The operator learns what to install, in Persian first, then in English, under the name Microsoft
// publishes the driver by.
TEST(OdbcConnectionString, WithoutADriverForSqlServerFailsSayingWhatToInstall)
{
    try {
        db::toOdbcConnectionString(rules::serverConnectionString("."), "", {"SQLite3"});
        FAIL() << "no error";
    } catch (const db::Error& error) {
        const std::string message = error.what();
        EXPECT_EQ(error.sqlState(), "IM002");
        const auto persian = message.find("نصب کنيد");
        const auto english = message.find("\nNo ODBC driver for SQL Server is installed");
        ASSERT_NE(persian, std::string::npos) << message;
        ASSERT_NE(english, std::string::npos) << message;
        EXPECT_LT(persian, english);
        EXPECT_NE(message.find("Install Microsoft's \"ODBC Driver 18 for SQL Server\"", english), std::string::npos) << message;
#ifndef _WIN32
        EXPECT_NE(message.find("FreeTDS", english), std::string::npos) << message;
#else
        EXPECT_EQ(message.find("FreeTDS"), std::string::npos) << message;
#endif
    }
}

TEST(OdbcConnectionString, RefusesMalformedQuoting)
{
    const char* malformed[] = {
        "Data Source=\"abc;Initial Catalog=master",
        "Data Source=\"a\"b;Initial Catalog=master",
        "Data Source='abc",
    };
    for (const char* text : malformed) {
        SCOPED_TRACE(text);
        EXPECT_THROW(db::toOdbcConnectionString(text, "", freeTdsOnly), db::Error);
    }
    EXPECT_THROW(db::toOdbcConnectionString(rules::serverConnectionString("."), "PWD={abc", freeTdsOnly), db::Error);
}

} // namespace
