// The stand-in holds up as a server: bounded requests, a bounded number of connections, and
// messages that always fit their token. Loopback only, each case bounded in time.

#include "tests/standin/OdbcClient.h"
#include "tests/support/StandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using standintest::OdbcClient;
using standintest::OdbcError;
using testsupport::StandIn;

std::string connectionString(const StandIn& server)
{
    return "Driver={FreeTDS};Server={127.0.0.1};Port={" + std::to_string(server.port()) + "};UID={" + server.user() +
           "};PWD={" + server.password() + "};TDS_Version={7.4};Database={master};";
}

std::string errorOf(OdbcClient& client, const std::string& sql, long& native)
{
    try {
        client.run(sql);
    } catch (const OdbcError& failure) {
        native = failure.native;
        return standintest::withoutPrefixes(failure.what());
    }
    return "(no error)";
}

TEST(Limits, ARequestBeyondTheBoundIsRefusedAndTheConnectionGoesOn)
{
    StandIn server;
    OdbcClient client(connectionString(server));
    // Two bytes a character: a statement of 106 Mi characters is a request of 212 MiB, beyond the
    // 210 MiB that a 100 MB value written as an N'...' literal takes.
    long native = 0;
    EXPECT_EQ(errorOf(client, "SELECT '" + std::string(std::size_t{106} << 20, 'x') + "'", native),
              "There is insufficient system memory in resource pool 'default' to run this query.");
    EXPECT_EQ(native, 701);
    EXPECT_EQ(client.run("SELECT 7").rows.at(0).at(0), "7");
    // Within the bound a large statement is served.
    const auto large = client.run("SELECT LEN('" + std::string(1 << 20, 'y') + "')");
    EXPECT_EQ(large.rows.at(0).at(0), std::to_string(1 << 20));
}

// A value of several megabytes goes in as a literal and comes back whole, in (MAX) chunks: characters
// of two and four bytes in UTF-8 among the ASCII ones, so that every piece boundary of the request's
// conversion and of the reply's chunks falls inside some character somewhere.
TEST(Limits, ALargeValueGoesInAsALiteralAndComesBackWhole)
{
    StandIn server;
    server.createDatabase("Big", "CREATE TABLE seed(a);");
    OdbcClient client(connectionString(server));
    client.run("USE Big");
    std::string value;
    for (int i = 0; value.size() < (std::size_t{10} << 20); ++i)
        value += i % 7 == 0    ? "\xC3\xA9"
                 : i % 11 == 0 ? "\xF0\x9D\x84\x9E"
                               : std::string(1 + i % 5, static_cast<char>('a' + i % 26));
    client.run("CREATE TABLE t (id int, v nvarchar(max))");
    client.run("INSERT INTO t VALUES (1, N'" + value + "')");
    const auto back = client.run("SELECT v FROM t WHERE id = 1");
    ASSERT_TRUE(back.rows.at(0).at(0).has_value());
    EXPECT_EQ(back.rows.at(0).at(0)->size(), value.size());
    EXPECT_TRUE(*back.rows.at(0).at(0) == value);
    // Built on the server from a (MAX) argument, REPLICATE is not cut at 8000 bytes.
    client.run("INSERT INTO t VALUES (2, REPLICATE(CAST(N'r' AS nvarchar(max)), 10000000))");
    EXPECT_EQ(client.run("SELECT LEN(v) FROM t WHERE id = 2").rows.at(0).at(0), "10000000");
    EXPECT_TRUE(client.run("SELECT v FROM t WHERE id = 2").rows.at(0).at(0) == std::string(10000000, 'r'));
}

TEST(Limits, ConnectionsBeyondTheCapAreRefusedUntilOneLeaves)
{
    testsupport::StandInOptions options;
    options.arguments = {"--max-connections", "3"};
    StandIn server(options);
    std::vector<std::unique_ptr<OdbcClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(std::make_unique<OdbcClient>(connectionString(server)));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_THROW(OdbcClient extra(connectionString(server)), OdbcError);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    for (const auto& client : clients)
        EXPECT_EQ(client->run("SELECT 1").rows.at(0).at(0), "1");

    clients.pop_back();
    // The server frees the place once it has seen the connection go.
    std::unique_ptr<OdbcClient> next;
    for (int attempt = 0; attempt < 50 && !next; ++attempt) {
        try {
            next = std::make_unique<OdbcClient>(connectionString(server));
        } catch (const OdbcError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(next);
    EXPECT_EQ(next->run("SELECT 2").rows.at(0).at(0), "2");
}

TEST(Limits, AMessageLongerThanTheServerSendsIsCutWithAnEllipsis)
{
    StandIn server;
    OdbcClient client(connectionString(server));
    const std::string value(3000, 'n');
    const std::string start = "Conversion failed when converting the varchar value '";
    long native = 0;
    const std::string message = errorOf(client, "SELECT CAST('" + value + "' AS int)", native);
    EXPECT_EQ(native, 245);
    EXPECT_EQ(message, start + value.substr(0, 2044 - start.size()) + "...");
    EXPECT_EQ(client.run("SELECT 3").rows.at(0).at(0), "3");
}

// A name longer than SQL Server's longest is refused before anything runs, not cut and used.
TEST(Limits, ANameBeyond128CharactersIsRefused)
{
    StandIn server;
    server.createDatabase("Toval1390", "CREATE TABLE t(a);");
    OdbcClient client(connectionString(server));
    const std::string name = "Toval" + std::string(200, 'x');
    long native = 0;
    const std::string message = errorOf(client, "EXEC sp_renamedb @dbname =Toval1390,@newname = " + name, native);
    EXPECT_EQ(native, 103);
    EXPECT_EQ(message, "The identifier that starts with '" + name.substr(0, 128) + "' is too long. Maximum length is 128.");
    EXPECT_TRUE(server.databaseExists("Toval1390"));
    EXPECT_EQ(client.run("SELECT 4").rows.at(0).at(0), "4");
}

} // namespace
