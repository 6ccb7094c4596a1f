// Batches made to break the server: a bounded number of them, built from a fixed seed out of the
// pieces that once ended the process (conversions of client text, huge numbers, unknown @@
// variables) and others a parser meets badly (unclosed quotes, stray brackets, long names). Each
// gets an answer, and the server and the session go on.

#include "tests/standin/OdbcClient.h"
#include "tests/support/StandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using standintest::OdbcClient;
using testsupport::StandIn;

const std::vector<std::string> pieces{
    "IF", "@@VERSION", "@@NOSUCH", "@@TRANCOUNT", ">", "<=", "=", "0", "99999999999999999999999999999999999999999",
    "1.5e", "0x", "12abc", "SELECT", "FROM", "t", "WHERE", "ORDER BY", "GROUP BY", "DISTINCT", "TOP", "CAST(", "AS int)",
    "'abc'", "N'ä'", "'", "[", "]", "\"", "(", ")", ",", ";", "/", "% 0", "1/0", "BEGIN", "TRAN", "COMMIT", "ROLLBACK",
    "SET", "XACT_ABORT", "ON", "USE", "EXEC", "sp_renamedb", "@dbname =", "sqlite_master", "sqlite_version()", "LEN(",
    "--", "/*", "*/", "\n", "INSERT INTO t VALUES(", "UPDATE t SET a =", "DELETE", "NULL", "*", "ح", std::string(200, 'n')};

std::string hostileBatch(std::mt19937& random)
{
    std::uniform_int_distribution<std::size_t> count(1, 12), piece(0, pieces.size() - 1);
    std::string batch;
    for (std::size_t n = count(random); n > 0; --n)
        batch += pieces[piece(random)] + " ";
    return batch;
}

TEST(HostileInput, EveryBatchIsAnsweredAndTheServerGoesOn)
{
    StandIn server;
    server.createDatabase("Toval1390", "CREATE TABLE t(a INTEGER NOT NULL);");
    const std::string connection = "Driver={FreeTDS};Server={127.0.0.1};Port={" + std::to_string(server.port()) +
                                   "};UID={" + server.user() + "};PWD={" + server.password() +
                                   "};TDS_Version={7.4};Database={Toval1390};";
    OdbcClient client(connection);
    std::mt19937 random(20240321);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    constexpr int batches = 400;
    int refused = 0;
    for (int i = 0; i < batches && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string batch = hostileBatch(random);
        SCOPED_TRACE(batch);
        standintest::Answer answer;
        ASSERT_NO_THROW(answer = client.answer(batch));
        refused += !answer.messages.empty();
        if (i % 20 == 0) {
            ASSERT_EQ(client.answer("IF @@TRANCOUNT > 0 ROLLBACK").messages.size(), 0u);
            ASSERT_EQ(client.answer("SELECT 1").firstValue, "1");
        }
    }
    // Most of them are no T-SQL at all, and are told so.
    EXPECT_GT(refused, batches / 2);
    // The process is still up: a new connection is served.
    OdbcClient another(connection);
    EXPECT_EQ(another.answer("SELECT COUNT(*) FROM t").firstValue.has_value(), true);
    EXPECT_EQ(server.log().find("terminate called"), std::string::npos) << server.log();
}

} // namespace
