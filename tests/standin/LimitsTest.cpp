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
    // Two bytes a character: a statement of 5 Mi characters is a request of 10 MiB.
    long native = 0;
    EXPECT_EQ(errorOf(client, "SELECT '" + std::string(5 << 20, 'x') + "'", native),
              "There is insufficient system memory in resource pool 'default' to run this query.");
    EXPECT_EQ(native, 701);
    EXPECT_EQ(client.run("SELECT 7").rows.at(0).at(0), "7");
    // Within the bound a large statement is served.
    const auto large = client.run("SELECT LEN('" + std::string(1 << 20, 'y') + "')");
    EXPECT_EQ(large.rows.at(0).at(0), std::to_string(1 << 20));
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
