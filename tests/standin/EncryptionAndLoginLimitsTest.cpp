// The stand-in's TLS and the limits of its login phase, as clients nobody here wrote see them: the
// FreeTDS ODBC driver with each of its encryption settings and pytds (a TDS client in Python). A
// relay between client and server keeps what travelled, to show what was sent in plain text.

#include "devtools/Loopback.h"
#include "tests/standin/OdbcClient.h"
#include "tests/standin/RawTds.h"
#include "tests/support/StandIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using standintest::OdbcClient;
using standintest::OdbcError;
using standintest::packet;
using standintest::readMessage;
using standintest::sqlLogin;
using testsupport::StandIn;
using testsupport::StandInOptions;

int listenOnLoopback()
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0)
        throw std::runtime_error("cannot listen on loopback");
    return listener;
}

int portOf(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int connectToLoopback(int port)
{
    const int s = devtools::connectToLoopback(port);
    if (s < 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    return s;
}

// Passes every connection made to it on to the server, keeping the bytes of both directions.
class Relay {
public:
    explicit Relay(int serverPort) : serverPort_(serverPort), listener_(listenOnLoopback())
    {
        thread_ = std::thread([this] { acceptAll(); });
    }
    ~Relay()
    {
        stopping_ = true;
        thread_.join();
        for (auto& t : connections_)
            t.join();
        close(listener_);
    }
    int port() const { return portOf(listener_); }
    std::string travelled() const
    {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    void acceptAll()
    {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0)
                continue;
            const int client = accept(listener_, nullptr, nullptr);
            if (client >= 0)
                connections_.emplace_back([this, client] { pass(client); });
        }
    }
    void pass(int client)
    {
        int server = -1;
        try {
            server = connectToLoopback(serverPort_);
        } catch (const std::exception&) {
            close(client);
            return;
        }
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[16384];
        while (!stopping_) {
            if (poll(ends, 2, 50) <= 0)
                continue;
            bool gone = false;
            for (int i = 0; i < 2; ++i) {
                if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t got = recv(ends[i].fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    gone = true;
                    break;
                }
                {
                    std::lock_guard lock(mutex_);
                    bytes_.append(buffer, static_cast<std::size_t>(got));
                }
                if (send(ends[1 - i].fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) {
                    gone = true;
                    break;
                }
            }
            if (gone)
                break;
        }
        close(client);
        close(server);
    }

    const int serverPort_;
    const int listener_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> connections_;
    mutable std::mutex mutex_;
    std::string bytes_;
};

// A text as it travels in TDS, UTF-16LE.
std::string onTheWire(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

bool shows(const std::string& travelled, const std::string& ascii)
{
    return travelled.find(onTheWire(ascii)) != std::string::npos;
}

StandInOptions withEncryption(const std::string& mode)
{
    StandInOptions options;
    options.encryption = mode;
    return options;
}

StandInOptions withArguments(std::vector<std::string> arguments)
{
    StandInOptions options;
    options.arguments = std::move(arguments);
    return options;
}

const char* const query = "SELECT name FROM master.dbo.sysdatabases WHERE name LIKE 'temp%'";

// The FreeTDS driver's attributes for the server's login at `port`, then `more`.
std::string freeTds(const StandIn& server, int port, const std::string& more = "",
                    const std::string& password = {})
{
    return "Driver={FreeTDS};Server={127.0.0.1};Port={" + std::to_string(port) + "};UID={" + server.user() +
           "};PWD={" + (password.empty() ? server.password() : password) + "};TDS_Version={7.4};" + more;
}

std::string runFreeTds(const StandIn& server, int port, const std::string& encryption)
{
    try {
        OdbcClient client(freeTds(server, port, "Encryption={" + encryption + "};"));
        return client.run(query).rows.at(0).at(0).value_or("NULL");
    } catch (const OdbcError& failure) {
        return std::string("error: ") + failure.what();
    }
}

// pytds encrypts only when given the server's certificate to check: without one it says it cannot
// encrypt; "login" asks for the login alone to be encrypted.
std::string runPytds(const StandIn& server, int port, const std::string& kind, const std::string& certificate)
{
    const std::string command = "/usr/bin/python3 '" PYTDS_CLIENT "' " + std::to_string(port) + " '" + server.user() +
                                "' '" + server.password() + "' " + kind + " '" + certificate + "' \"" + query +
                                "\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "error: cannot run python3";
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        said += buffer;
    pclose(pipe);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
        said.pop_back();
    return said;
}

bool pytdsUsable()
{
    return std::system("/usr/bin/python3 -c 'import pytds, OpenSSL' >/dev/null 2>&1") == 0;
}

enum class Covered { nothing, login, session };

struct Case {
    const char* mode;    // the server's --encryption
    const char* client;  // "FreeTDS" or "pytds"
    const char* setting;
    bool connects;
    Covered covered;  // what TLS hid, when it connects
};

// What SQL Server answers: a server without encryption, one with its own certificate, and one that
// forces encryption, against each kind of client.
const Case cases[] = {
    {"off", "FreeTDS", "off", true, Covered::nothing},
    {"off", "FreeTDS", "request", true, Covered::nothing},
    {"off", "FreeTDS", "require", false, Covered::nothing},
    {"off", "pytds", "none", true, Covered::nothing},
    {"off", "pytds", "login", true, Covered::nothing},
    {"off", "pytds", "full", false, Covered::nothing},
    {"on", "FreeTDS", "off", true, Covered::nothing},
    {"on", "FreeTDS", "request", true, Covered::login},
    {"on", "FreeTDS", "require", true, Covered::session},
    {"on", "pytds", "none", true, Covered::nothing},
    {"on", "pytds", "login", true, Covered::login},
    {"on", "pytds", "full", true, Covered::session},
    {"forced", "FreeTDS", "off", false, Covered::nothing},
    {"forced", "FreeTDS", "request", true, Covered::session},
    {"forced", "FreeTDS", "require", true, Covered::session},
    {"forced", "pytds", "none", false, Covered::nothing},
    {"forced", "pytds", "login", true, Covered::session},
    {"forced", "pytds", "full", true, Covered::session},
};

TEST(StandInEncryption, EachModeAgainstEachClientSettingAsSqlServerAnswers)
{
    const bool withPytds = pytdsUsable();
    StandIn off(withEncryption("off"));
    StandIn on(withEncryption("on"));
    StandIn forced(withEncryption("forced"));
    for (const Case& c : cases) {
        const std::string name = std::string(c.mode) + " / " + c.client + " " + c.setting;
        SCOPED_TRACE(name);
        if (std::string(c.client) == "pytds" && !withPytds) {
            ADD_FAILURE() << "pytds (python3-tds, python3-openssl) is not installed";
            continue;
        }
        const StandIn& server = std::string(c.mode) == "off" ? off : std::string(c.mode) == "on" ? on : forced;
        Relay relay(server.port());
        // A server without TLS has no certificate of its own: any certificate lets pytds ask.
        const std::string certificate = (&server == &off ? on : server).certificateFile();
        const std::string said = std::string(c.client) == "FreeTDS"
                                     ? runFreeTds(server, relay.port(), c.setting)
                                     : runPytds(server, relay.port(), c.setting, certificate);
        if (!c.connects) {
            EXPECT_NE(said, "tempdb");
            continue;
        }
        ASSERT_EQ(said, "tempdb");
        const std::string travelled = relay.travelled();
        EXPECT_EQ(shows(travelled, server.user()), c.covered == Covered::nothing) << "the login";
        EXPECT_EQ(shows(travelled, "sysdatabases"), c.covered != Covered::session) << "the query";
        EXPECT_EQ(shows(travelled, "tempdb"), c.covered != Covered::session) << "the answer";
    }
}

TEST(StandInEncryption, TheCertificateNamesTheServerAsSqlServersOwnDoes)
{
    StandIn server(withEncryption("on"));
    const std::string command = "openssl x509 -noout -subject -ext subjectAltName -in '" + server.certificateFile() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        said += buffer;
    pclose(pipe);
    EXPECT_NE(said.find("CN = SSL_Self_Signed_Fallback"), std::string::npos) << said;
    EXPECT_NE(said.find("DNS:localhost"), std::string::npos) << said;
    EXPECT_NE(said.find("IP Address:127.0.0.1"), std::string::npos) << said;
    EXPECT_EQ(said.find("PRIVATE"), std::string::npos);
}

TEST(StandInEncryption, AnEncryptedSessionCarriesLargeAnswersAndACancel)
{
    StandIn server(withEncryption("forced"));
    server.createDatabase("Big", "CREATE TABLE t(id INTEGER PRIMARY KEY, label TEXT);"
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 5000) "
                                 "INSERT INTO t SELECT i, hex(randomblob(60)) FROM n;");
    OdbcClient client(freeTds(server, server.port(), "Encryption={require};Database={Big};"));
    EXPECT_EQ(client.run("SELECT id, label FROM t").rows.size(), 5000u);
    // The attention comes inside TLS records while the statement runs.
    EXPECT_EQ(client.cancelWhileRunning("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 2000000000) "
                                        "SELECT COUNT(*) FROM n",
                                        std::chrono::milliseconds(300)),
              "HY008");
    EXPECT_EQ(client.run("SELECT COUNT(*) FROM t").rows.at(0).at(0), "5000");
}

// Waits until the server closes the connection (true), or gives up after `patience`.
bool closedWithin(int socket, std::chrono::seconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    char byte;
    while (std::chrono::steady_clock::now() < until) {
        pollfd waiting{socket, POLLIN, 0};
        if (poll(&waiting, 1, 100) > 0 && recv(socket, &byte, 1, 0) <= 0)
            return true;
    }
    return false;
}

TEST(StandInLoginPhase, AConnectionThatDoesNotLogInIsDroppedAfterTheLoginTimeOut)
{
    StandIn server(withArguments({"--login-timeout", "1"}));
    const int silent = connectToLoopback(server.port());
    // Half a PRELOGIN header, then nothing.
    const int halfway = connectToLoopback(server.port());
    ASSERT_EQ(send(halfway, "\x12\x01\x00", 3, MSG_NOSIGNAL), 3);
    EXPECT_TRUE(closedWithin(silent, std::chrono::seconds(15)));
    EXPECT_TRUE(closedWithin(halfway, std::chrono::seconds(15)));
    close(silent);
    close(halfway);

    // A session that has logged in may stay idle longer than that.
    OdbcClient client(freeTds(server, server.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(client.run(query).rows.at(0).at(0), "tempdb");
}

TEST(StandInEncryption, AClientThatBreaksTheHandshakeIsDroppedAndOthersAreServed)
{
    StandIn server(withEncryption("on"));
    const int client = connectToLoopback(server.port());
    // PRELOGIN with VERSION and ENCRYPTION (on), then what is no TLS at all.
    const std::string prelogin{"\x00\x00\x0B\x00\x06\x01\x00\x11\x00\x01\xFF"
                               "\x0C\x00\x00\x00\x00\x00\x01",
                               18};
    const std::string sent = packet(0x12, prelogin) + packet(0x12, "not a TLS record at all");
    ASSERT_EQ(send(client, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
    EXPECT_TRUE(closedWithin(client, std::chrono::seconds(15)));
    close(client);
    EXPECT_EQ(runFreeTds(server, server.port(), "require"), "tempdb");
}

TEST(StandInLoginPhase, FailedLoginsFromOnePeerAreAnsweredAtOnceAndHoldBackItsNextConnection)
{
    StandIn server;
    const std::string wrong = freeTds(server, server.port(), "", "wrong");
    std::vector<std::chrono::steady_clock::duration> took;
    for (int i = 0; i < 12; ++i) {
        const auto began = std::chrono::steady_clock::now();
        long native = 0;
        try {
            OdbcClient client(wrong);
        } catch (const OdbcError& failure) {
            native = failure.native;
        }
        took.push_back(std::chrono::steady_clock::now() - began);
        EXPECT_EQ(native, 18456) << "attempt " << i + 1;
    }
    // Ten in a minute cost nothing; each attempt after waits longer than the one before, so a
    // client that tries passwords one after another is slowed.
    EXPECT_GE(took[10], std::chrono::milliseconds(250));
    EXPECT_GE(took[11], std::chrono::milliseconds(500));

    // The wait falls before the login, which is answered at once: no client's login time-out runs
    // out waiting for its 18456.
    const int client = connectToLoopback(server.port());
    const std::string prelogin{"\x00\x00\x0B\x00\x06\x01\x00\x11\x00\x01\xFF"
                               "\x0C\x00\x00\x00\x00\x00\x02",
                               18};
    const auto connected = std::chrono::steady_clock::now();
    const std::string sent = packet(0x12, prelogin);
    ASSERT_EQ(send(client, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
    ASSERT_FALSE(readMessage(client).empty());
    const auto loggingIn = std::chrono::steady_clock::now();
    const std::string login = packet(0x10, sqlLogin(server.user(), "wrong"));
    ASSERT_EQ(send(client, login.data(), login.size(), MSG_NOSIGNAL), static_cast<ssize_t>(login.size()));
    const std::string refusal = readMessage(client);
    const auto answered = std::chrono::steady_clock::now();
    close(client);
    EXPECT_GE(loggingIn - connected, std::chrono::milliseconds(750));
    EXPECT_LT(answered - loggingIn, std::chrono::milliseconds(250));
    EXPECT_NE(refusal.find(std::string("\x18\x48\x00\x00", 4)), std::string::npos) << "no 18456 in the answer";

    // The right password is let in once the wait is over.
    EXPECT_NO_THROW(OdbcClient(freeTds(server, server.port())));
}

} // namespace
