// The stand-in's SQL Server Browser: what it answers, what it drops, and a named instance reached
// through it by FreeTDS's own client.

#include "devtools/Loopback.h"
#include "standin/wire/Browser.h"
#include "tests/standin/Tsql.h"
#include "tests/support/StandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Datagram = std::vector<std::uint8_t>;

Datagram datagram(std::string_view bytes)
{
    return Datagram(bytes.begin(), bytes.end());
}

Datagram instanceRequest(const std::string& name)
{
    return datagram("\x04" + name + std::string(1, '\0'));
}

std::string textOf(const Datagram& answer)
{
    return std::string(answer.begin(), answer.end());
}

// A client's UDP socket, talking to port 1434 of one loopback address.
class BrowserClient {
public:
    explicit BrowserClient(const std::string& address) : socket_(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        server_.sin_family = AF_INET;
        server_.sin_port = htons(standin::browserPort);
        inet_pton(AF_INET, address.c_str(), &server_.sin_addr);
        // A flood must not stall on a full buffer of our own.
        int big = 1 << 20;
        setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    ~BrowserClient() { close(socket_); }

    // False when the system refuses the datagram itself (larger than IPv4 carries).
    bool send(const Datagram& request)
    {
        return sendto(socket_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&server_),
                      sizeof server_) == static_cast<ssize_t>(request.size());
    }

    std::optional<Datagram> receive(std::chrono::milliseconds within)
    {
        pollfd waiting{socket_, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(within.count())) <= 0)
            return std::nullopt;
        Datagram answer(65536);
        const ssize_t got = recv(socket_, answer.data(), answer.size(), 0);
        if (got < 0)
            return std::nullopt;
        answer.resize(static_cast<std::size_t>(got));
        return answer;
    }

private:
    int socket_;
    sockaddr_in server_{};
};

const standin::BrowserInstance instance{"STANDIN", "SQLEXPRESS", 51234};

TEST(BrowserAnswers, OnlyTheRequestsOfTheProtocolForThisInstance)
{
    const std::string description =
        "ServerName;STANDIN;InstanceName;SQLEXPRESS;IsClustered;No;Version;16.0.1000.6;tcp;51234;;";
    const std::string answer = std::string("\x05", 1) + static_cast<char>(description.size()) + '\0' + description;
    const struct {
        const char* what;
        Datagram request;
        std::optional<std::string> answer;
    } cases[] = {
        {"its instance", instanceRequest("SQLEXPRESS"), answer},
        {"its instance in other letter case", instanceRequest("sqlExpress"), answer},
        {"its instance without the closing zero", datagram("\x04SQLEXPRESS"), answer},
        {"the host's list", datagram("\x03"), answer},
        {"the network's list", datagram("\x02"), answer},
        {"another instance", instanceRequest("MSSQLSERVER"), std::nullopt},
        {"a name that only begins like its own", instanceRequest("SQLEXPRESS2"), std::nullopt},
        {"nothing", Datagram{}, std::nullopt},
        {"an instance request without a name", datagram("\x04"), std::nullopt},
        {"a name with more after its zero", datagram(std::string("\x04SQLEXPRESS\0x", 13)), std::nullopt},
        {"a name longer than 32 bytes", instanceRequest(std::string(33, 'A')), std::nullopt},
        {"a list request with more after it", datagram("\x03x"), std::nullopt},
        {"the dedicated administrator's port, which it does not serve",
         datagram(std::string("\x0f\x01SQLEXPRESS\0", 13)), std::nullopt},
        {"a kind of request the protocol does not have", datagram("\x05"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = standin::answerBrowserRequest(c.request.data(), c.request.size(), instance);
        ASSERT_EQ(got.has_value(), c.answer.has_value());
        if (got) {
            EXPECT_EQ(textOf(*got), *c.answer);
        }
    }
}

class BrowserOfAStandIn : public ::testing::Test {
protected:
    std::string address = devtools::freeLoopbackAddress();
    testsupport::StandIn server{testsupport::withArguments({"--browser", address})};

    void expectAnsweredWithItsPort(BrowserClient& client)
    {
        ASSERT_TRUE(client.send(instanceRequest("SQLEXPRESS")));
        const auto answer = client.receive(std::chrono::seconds(5));
        ASSERT_TRUE(answer) << "no answer from " << address;
        EXPECT_NE(textOf(*answer).find(";tcp;" + std::to_string(server.port()) + ";"), std::string::npos)
            << textOf(*answer);
    }
};

TEST_F(BrowserOfAStandIn, ListensOnItsOwnAddressAndNamesItsPort)
{
    EXPECT_EQ(server.address(), address);
    BrowserClient client(address);
    expectAnsweredWithItsPort(client);
}

// Nothing a client sends ends the Browser or draws more than one answer of an answer's size.
TEST_F(BrowserOfAStandIn, DropsHostileDatagramsAndStillAnswers)
{
    BrowserClient client(address);
    // 65 507 bytes is the largest datagram IPv4 carries; a 64 KiB one the system refuses to send.
    const Datagram hostile[] = {
        Datagram{}, datagram("\x04"), datagram("\xff"), Datagram(65507, 0x04), Datagram(65507, 0x03),
        instanceRequest(std::string(1000, 'S')), instanceRequest("SQLEXPRESS" + std::string(990, 'S')),
    };
    for (const auto& request : hostile)
        EXPECT_TRUE(client.send(request)) << request.size() << " bytes";
    EXPECT_FALSE(client.send(Datagram(65536, 0x04)));
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(500))) << "a hostile datagram was answered";

    constexpr int flood = 10000;
    int answers = 0;
    for (int i = 0; i < flood; ++i) {
        client.send(i % 2 ? datagram("\x03") : instanceRequest("SQLEXPRESS"));
        while (const auto answer = client.receive(std::chrono::milliseconds(0))) {
            ++answers;
            EXPECT_LE(answer->size(), 3 + standin::largestBrowserAnswerText);
        }
    }
    while (const auto answer = client.receive(std::chrono::milliseconds(200)))
        ++answers;
    EXPECT_LE(answers, flood);

    expectAnsweredWithItsPort(client);
    EXPECT_TRUE(server.running());
}

TEST_F(BrowserOfAStandIn, FreeTdsCommandLineClientReachesTheInstanceByName)
{
    if (!standintest::tsqlInstalled())
        GTEST_SKIP() << "tsql (freetds-bin) is not installed";
    server.createDatabase("Toval1404", "CREATE TABLE t(a);");
    server.createDatabase("Payroll1404", "CREATE TABLE t(a);");
    // No port: only the Browser can tell it.
    const auto [status, said] =
        standintest::runTsql("-S '" + address + "\\SQLEXPRESS' -U " + server.user() + " -P " + server.password(),
                             "SELECT name FROM master.dbo.sysdatabases\ngo\nexit\n", server.dataDir());
    EXPECT_EQ(status, 0);
    EXPECT_NE(said.find("Toval1404"), std::string::npos) << said;
    EXPECT_NE(said.find("Payroll1404"), std::string::npos) << said;
    EXPECT_NE(said.find("master"), std::string::npos) << said;
}

TEST(BrowserOptions, RefusesAnAddressBeyondLoopbackAndAnUnusableInstanceName)
{
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--browser", "10.0.0.1"}, {"--browser", "localhost"}, {"--address", "0.0.0.0"},
             {"--browser", "127.0.0.1", "--instance", "A-B"}, {"--browser", "127.0.0.1", "--instance", ""}}) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        EXPECT_THROW(testsupport::StandIn{testsupport::withArguments(arguments)}, std::runtime_error);
    }
}

} // namespace
