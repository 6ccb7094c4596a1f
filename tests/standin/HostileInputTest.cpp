// Batches made to break the server: a bounded number of them, built from a fixed seed out of the
// pieces that once ended the process (conversions of client text, huge numbers, unknown @@
// variables) and others a parser meets badly (unclosed quotes, stray brackets, long names). Each
// gets an answer, and the server and the session go on. The same for remote procedure calls of
// random parameters: their types, lengths and flags, and TYPE_INFO cut short or made of garbage.

#include "tests/standin/OdbcClient.h"
#include "tests/standin/RawSession.h"
#include "tests/support/StandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using standintest::OdbcClient;
using testsupport::StandIn;
using namespace standintest;

const std::vector<std::string> pieces{
    "IF", "@@VERSION", "@@NOSUCH", "@@TRANCOUNT", ">", "<=", "=", "0", "99999999999999999999999999999999999999999",
    "1.5e", "0x", "12abc", "SELECT", "FROM", "t", "WHERE", "ORDER BY", "GROUP BY", "DISTINCT", "TOP", "CAST(", "AS int)",
    "'abc'", "N'ä'", "'", "[", "]", "\"", "(", ")", ",", ";", "/", "% 0", "1/0", "BEGIN", "TRAN", "COMMIT", "ROLLBACK",
    "SET", "XACT_ABORT", "ON", "USE", "EXEC", "sp_renamedb", "@dbname =", "sqlite_master", "sqlite_version()", "LEN(",
    "--", "/*", "*/", "\n", "INSERT INTO t VALUES(", "UPDATE t SET a =", "DELETE", "NULL", "*", "ح", std::string(200, 'n'),
    "EXEC sp_executesql", "N'SELECT @p'", "N'@p int'", "N'@p int OUTPUT, @q'", "@p", "@p = 1", "SET @p =", "SELECT @p ="};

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

// The types a parameter's TYPE_INFO may start with, each with the bytes that follow it there
// (lengths, precision and scale, collation), and a few that are no type at all.
struct WireTypeInfo {
    std::uint8_t type;
    std::size_t infoBytes;
};
const std::vector<WireTypeInfo> typeInfos{
    {0x26, 1}, {0x68, 1}, {0x6D, 1}, {0x6E, 1}, {0x6F, 1}, {0x24, 1}, {0x6A, 3}, {0x6C, 3}, {0x28, 0},
    {0x29, 1}, {0x2A, 1}, {0x2B, 1}, {0xE7, 7}, {0xEF, 7}, {0xA7, 7}, {0xAF, 7}, {0xA5, 2}, {0xAD, 2},
    {0x23, 9}, {0x63, 9}, {0x22, 4}, {0x30, 0}, {0x38, 0}, {0x7F, 0}, {0x3D, 0}, {0x1F, 0}, {0x00, 0},
    {0x99, 2}, {0xF1, 1}, {0xF0, 2}, {0x62, 4}};

std::string randomBytes(std::mt19937& random, std::size_t count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes += static_cast<char>(byte(random));
    return bytes;
}

std::string randomParameter(std::mt19937& random)
{
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    static const char* const names[] = {"", "@p", "@o", "@stmt", "@params", "@handle"};
    const std::string name = names[pick(std::size(names))];
    // Half of them well formed, so that calls also reach their statements.
    if (pick(2) == 0)
        return pick(2) ? intParameter(name, pick(4) ? std::optional<std::int32_t>(static_cast<std::int32_t>(random())) : std::nullopt)
                       : nvarcharParameter(name, hostileBatch(random));
    std::string parameter = parameterHead(name, static_cast<std::uint8_t>(pick(4) == 0 ? pick(256) : pick(3)));
    const WireTypeInfo& type = typeInfos[pick(typeInfos.size())];
    parameter += static_cast<char>(type.type);
    // Lengths are often small and well formed, sometimes anything.
    for (std::size_t i = 0; i < type.infoBytes; ++i)
        parameter += pick(3) == 0 ? randomBytes(random, 1) : std::string(1, static_cast<char>(i == 0 ? 1 << pick(4) : pick(8)));
    const std::size_t valueLength = pick(3) == 0 ? pick(40) : pick(9);
    if (type.type == 0xE7 || type.type == 0xA7 || type.type == 0xA5 || type.type == 0xEF || type.type == 0xAF || type.type == 0xAD)
        parameter += littleEndian(valueLength, 2);
    else if (type.type == 0x23 || type.type == 0x63 || type.type == 0x22 || type.type == 0x62)
        parameter += littleEndian(valueLength, 4);
    else if (type.infoBytes > 0 || type.type == 0x28)
        parameter += static_cast<char>(valueLength);
    return parameter + randomBytes(random, valueLength);
}

std::string randomProcedureCall(std::mt19937& random)
{
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    static const std::uint16_t numbers[] = {10, 11, 12, 13, 15, 1, 0, 65534};
    static const char* const procedureNames[] = {"sp_executesql", "sp_prepare", "sp_execute", "sp_unprepare", "x"};
    std::string call = pick(3) == 0 ? callByName(procedureNames[pick(std::size(procedureNames))])
                                    : callByNumber(numbers[pick(std::size(numbers))]);
    // Most calls carry a statement and declarations as drivers send them, then values at random.
    if (pick(4) != 0) {
        call += nvarcharParameter("", pick(2) ? hostileBatch(random) : "SELECT @p");
        static const char* const declarations[] = {"@p int", "@p nvarchar(10) OUTPUT", "@p decimal(40,2)", "@p", "",
                                                   "@p int, @o int OUTPUT", "@p varchar(max)", "@p nosuch"};
        call += nvarcharParameter("", declarations[pick(std::size(declarations))]);
        if (pick(2) == 0)
            call += intParameter("@p", static_cast<std::int32_t>(random()));
    }
    for (std::size_t n = pick(5); n > 0; --n)
        call += randomParameter(random);
    return call;
}

TEST(HostileInput, EveryProcedureCallIsAnsweredAndTheServerGoesOn)
{
    StandIn server(withoutEncryption());
    server.createDatabase("Toval1390", "CREATE TABLE t(a INTEGER NOT NULL);");
    standintest::RawSession session(server);
    ASSERT_EQ(lastDoneStatus(session.batch("USE Toval1390")) & 0x0002, 0);
    std::mt19937 random(20261218);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    constexpr int requests = 400;
    int refused = 0, ran = 0;
    for (int i = 0; i < requests && std::chrono::steady_clock::now() < deadline; ++i) {
        std::string calls = randomProcedureCall(random);
        for (std::size_t more = pick(3) == 0 ? pick(3) : 0; more > 0; --more)
            calls += "\xFF" + randomProcedureCall(random);
        // Some requests are cut short anywhere, some end in garbage.
        if (pick(4) == 0)
            calls.resize(pick(calls.size() + 1));
        else if (pick(8) == 0)
            calls += randomBytes(random, pick(16));
        session.send(packet(0x03, rpcRequest(calls)));
        const std::string answer = session.nextMessage();
        ASSERT_GE(answer.size(), doneLength) << "request " << i << " got no answer";
        const auto last = static_cast<std::uint8_t>(answer[answer.size() - doneLength]);
        ASSERT_TRUE(last == doneToken || last == 0xFE) << "request " << i << " ended without DONE";
        const bool failed = answer[answer.size() - doneLength + 1] & 0x02;
        refused += failed;
        ran += !failed;
        if (i % 20 == 0) {
            ASSERT_EQ(lastDoneStatus(session.batch("IF @@TRANCOUNT > 0 ROLLBACK")) & 0x0002, 0);
            ASSERT_NE(session.batch("SELECT 1").find('\xD1'), std::string::npos);
        }
    }
    // Most are refused; some are well formed enough to run.
    EXPECT_GT(refused, requests / 2);
    EXPECT_GT(ran, 0);
    standintest::RawSession another(server);
    EXPECT_NE(another.batch("SELECT 1").find('\xD1'), std::string::npos);
    EXPECT_EQ(server.log().find("terminate called"), std::string::npos) << server.log();
}

} // namespace
