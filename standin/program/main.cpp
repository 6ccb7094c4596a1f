// tds-standin: a SQL Server stand-in for tests and the demo. It speaks TDS 7.4 on loopback and keeps
// each database in a SQLite file, so that real SQL Server drivers (FreeTDS) can be used against it.

#include "standin/catalogue/Catalog.h"
#include "standin/sessions/LockTable.h"
#include "standin/sessions/Session.h"
#include "standin/wire/Browser.h"
#include "standin/wire/Gss.h"
#include "standin/wire/Tls.h"
#include "text/Text.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::atomic<bool> stopping{false};

extern "C" void onSignal(int)
{
    stopping = true;
}

void printUsage(std::ostream& out)
{
    out << "usage: tds-standin --data DIR [--login USER:PASSWORD] [--port N] [--max-connections N]\n"
        << "         [--encryption off|on|forced] [--write-certificate FILE] [--login-timeout SECONDS]\n"
        << "         [--keytab FILE --accept PRINCIPAL...] [--exit-after-commit]\n"
        << "         [--address 127.0.0.N] [--browser 127.0.0.N [--instance NAME]]\n"
        << "       tds-standin --help\n";
}

int usage(const char* why)
{
    std::cerr << "tds-standin: " << why << "\n";
    printUsage(std::cerr);
    return 2;
}

// The connections being served, so that a stop can end them (each then rolls back what it had begun).
class Connections {
public:
    void add(standin::SocketHandle s)
    {
        std::lock_guard lock(mutex_);
        open_.insert(s);
    }
    void remove(standin::SocketHandle s)
    {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(s);
        if (it != open_.end())
            open_.erase(it);
    }
    void shutDownAll()
    {
        std::lock_guard lock(mutex_);
        for (auto s : open_)
#ifdef _WIN32
            shutdown(s, SD_BOTH);
#else
            shutdown(s, SHUT_RDWR);
#endif
    }
    bool empty()
    {
        std::lock_guard lock(mutex_);
        return open_.empty();
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex_);
        return open_.size();
    }

private:
    std::mutex mutex_;
    std::multiset<standin::SocketHandle> open_;  // a number may be reused before its old holder leaves
};

// The databases of the data folder and the table locks that all connections share.
struct Databases {
    standin::Catalog catalog;
    standin::LockTable locks;
};

// Session ids of user connections start here, as on SQL Server.
constexpr std::uint16_t firstSpid = 51;
constexpr int largestRefusing = 16;
constexpr int backlog = 64;
// The connections beyond the cap being refused at the moment.
std::atomic<int> refusing{0};

void serveConnection(standin::SocketHandle client, std::uint16_t spid, std::optional<int> capReached,
                     Databases& databases, const standin::LoginSettings& settings)
{
    try {
        standin::Session session(client, databases.catalog, databases.locks, settings, spid, stopping, capReached);
        session.run();
    } catch (const std::exception& failure) {
        std::cerr << "tds-standin: connection ended: " << failure.what() << std::endl;
    } catch (...) {
        std::cerr << "tds-standin: connection ended" << std::endl;
    }
}

struct Arguments {
    std::string data, login, encryption = "on", certificateFile, keytab;
    std::string address, browser, instance = "SQLEXPRESS";
    std::vector<std::string> principals;
    long port = 0;
    long maxConnections = 64;
    long loginTimeout = 10;
    bool exitAfterCommit = false;
};

// A number argument within its bounds; false when it is none.
bool readNumber(const char* text, long lowest, long highest, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end && !*end && value >= lowest && value <= highest;
}

// What is wrong with the arguments; empty when nothing is.
std::string readArguments(int argc, char** argv, Arguments& a)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--exit-after-commit") {
            a.exitAfterCommit = true;
            continue;
        }
        if (i + 1 >= argc)
            return "missing value after " + arg;
        const char* value = argv[++i];
        if (arg == "--data")
            a.data = value;
        else if (arg == "--login")
            a.login = value;
        else if (arg == "--port" && !readNumber(value, 0, 65535, a.port))
            return "--port needs a number from 0 to 65535";
        else if (arg == "--max-connections" && !readNumber(value, 1, 10000, a.maxConnections))
            return "--max-connections needs a number from 1 to 10000";
        else if (arg == "--login-timeout" && !readNumber(value, 1, 3600, a.loginTimeout))
            return "--login-timeout needs a number of seconds from 1 to 3600";
        else if (arg == "--encryption")
            a.encryption = value;
        else if (arg == "--write-certificate")
            a.certificateFile = value;
        else if (arg == "--keytab")
            a.keytab = value;
        else if (arg == "--accept")
            a.principals.push_back(value);
        else if (arg == "--address")
            a.address = value;
        else if (arg == "--browser")
            a.browser = value;
        else if (arg == "--instance")
            a.instance = value;
        else if (arg != "--port" && arg != "--max-connections" && arg != "--login-timeout")
            return "unknown argument " + arg;
    }
    return {};
}

std::string checkArguments(const Arguments& a)
{
    if (a.data.empty())
        return "--data is required";
    const auto colon = a.login.find(':');
    if (!a.login.empty() && (colon == std::string::npos || colon == 0))
        return "--login needs USER:PASSWORD";
    if (a.login.empty() && a.keytab.empty())
        return "--login USER:PASSWORD or --keytab FILE is required";
    if (a.keytab.empty() != a.principals.empty())
        return "--keytab and --accept go together";
    if (a.encryption != "off" && a.encryption != "on" && a.encryption != "forced")
        return "--encryption is off, on or forced";
    if (!a.certificateFile.empty() && a.encryption == "off")
        return "--write-certificate needs encryption";
    if (!a.address.empty() && !standin::isLoopbackAddress(a.address))
        return "--address needs a loopback address (127.0.0.0/8)";
    if (!a.browser.empty() && !standin::isLoopbackAddress(a.browser))
        return "--browser needs a loopback address (127.0.0.0/8)";
    if (!standin::isUsableInstanceName(a.instance))
        return "--instance needs 1 to 16 Latin letters, digits, _ or $";
    std::error_code error;
    if (!std::filesystem::is_directory(text::pathFromUtf8(a.data), error))
        return "--data must name an existing folder";
    return {};
}

// What the logins need: the credentials, and the TLS and GSSAPI contexts (kept in `keep`).
struct Security {
    std::unique_ptr<standin::TlsContext> tls;
    std::unique_ptr<standin::GssAcceptor> gss;
    standin::LoginThrottle throttle;
};

standin::LoginSettings makeSettings(const Arguments& a, Security& keep)
{
    standin::LoginSettings settings;
    if (!a.login.empty()) {
        const auto colon = a.login.find(':');
        settings.user = a.login.substr(0, colon);
        settings.password = a.login.substr(colon + 1);
    }
    settings.encryption = a.encryption == "off"  ? standin::Encryption::off
                          : a.encryption == "on" ? standin::Encryption::on
                                                 : standin::Encryption::forced;
    settings.loginTimeout = std::chrono::seconds(a.loginTimeout);
    settings.principals = a.principals;
    settings.exitAfterCommit = a.exitAfterCommit;
    settings.throttle = &keep.throttle;
    if (settings.encryption != standin::Encryption::off) {
        keep.tls = std::make_unique<standin::TlsContext>();
        settings.tls = keep.tls.get();
        if (!a.certificateFile.empty()) {
            std::ofstream file(text::pathFromUtf8(a.certificateFile), std::ios::binary);
            file << keep.tls->certificatePem();
            if (!file.flush())
                throw std::runtime_error("cannot write " + a.certificateFile);
        }
    }
    if (!a.keytab.empty()) {
        keep.gss = std::make_unique<standin::GssAcceptor>(a.keytab);
        settings.gss = keep.gss.get();
    }
    return settings;
}

// A socket listening on the loopback address; the address and port go to standard output.
standin::SocketHandle openListener(const std::string& ip, long port)
{
    standin::SocketHandle listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == standin::noSocket) {
        std::perror("tds-standin: socket");
        return listener;
    }
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, backlog) != 0) {
        std::perror("tds-standin: cannot listen");
        standin::closeSocket(listener);
        return standin::noSocket;
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::cout << "listening on " << ip << ":" << ntohs(address.sin_port) << std::endl;
    return listener;
}

// Waits a moment for a client; false when none came.
bool clientWaiting(standin::SocketHandle listener)
{
    constexpr int pollMilliseconds = 200;
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener, &set);
    timeval wait{0, pollMilliseconds * 1000};
    return select(0, &set, nullptr, nullptr, &wait) > 0;
#else
    pollfd waiting{listener, POLLIN, 0};
    return poll(&waiting, 1, pollMilliseconds) > 0;
#endif
}

// Each client gets a thread of its own; beyond the cap it is told so, as SQL Server tells it
// (17809), and beyond a few such refusals at once it is closed at once, before it costs a thread.
void serveUntilStopped(standin::SocketHandle listener, long maxConnections, Databases& databases,
                       const standin::LoginSettings& settings, Connections& connections)
{
    std::atomic<std::uint16_t> nextSpid{firstSpid};
    while (!stopping) {
        if (!clientWaiting(listener))
            continue;
        standin::SocketHandle client = accept(listener, nullptr, nullptr);
        if (client == standin::noSocket)
            continue;
        int yes = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
        std::optional<int> capReached;
        if (connections.count() >= static_cast<std::size_t>(maxConnections)) {
            if (refusing >= largestRefusing) {
                standin::closeSocket(client);
                continue;
            }
            capReached = static_cast<int>(maxConnections);
            ++refusing;
        }
        connections.add(client);
        std::uint16_t spid = nextSpid++;
        if (spid < firstSpid)
            spid = nextSpid = firstSpid;
        std::thread([client, spid, capReached, &databases, &settings, &connections] {
            serveConnection(client, spid, capReached, databases, settings);
            // Only now is the database closed and what the connection had begun rolled back.
            connections.remove(client);
            if (capReached)
                --refusing;
        }).detach();
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            printUsage(std::cout);
            return 0;
        }
    }
    Arguments arguments;
    std::string wrong = readArguments(argc, argv, arguments);
    if (wrong.empty())
        wrong = checkArguments(arguments);
    if (!wrong.empty())
        return usage(wrong.c_str());
    Security security;
    standin::LoginSettings settings;
    try {
        settings = makeSettings(arguments, security);
    } catch (const std::exception& failure) {
        std::cerr << "tds-standin: " << failure.what() << "\n";
        return 1;
    }
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#else
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    // The Browser's address is taken first, so that the line saying the server listens also says
    // that the Browser answers.
    standin::SocketHandle browser = standin::noSocket;
    if (!arguments.browser.empty()) {
        browser = standin::openBrowserSocket(arguments.browser);
        if (browser == standin::noSocket)
            return 1;
    }
    const std::string ip = !arguments.address.empty() ? arguments.address
                           : !arguments.browser.empty() ? arguments.browser
                                                        : "127.0.0.1";
    const standin::SocketHandle listener = openListener(ip, arguments.port);
    if (listener == standin::noSocket)
        return 1;
    std::thread browserThread;
    standin::BrowserInstance instance;
    if (browser != standin::noSocket) {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
        instance = {"STANDIN", arguments.instance, ntohs(bound.sin_port)};
        browserThread = std::thread([browser, &instance] { standin::serveBrowser(browser, instance, stopping); });
    }
    Databases databases{standin::Catalog(text::pathFromUtf8(arguments.data)), {}};
    Connections connections;
    serveUntilStopped(listener, arguments.maxConnections, databases, settings, connections);

    standin::closeSocket(listener);
    if (browserThread.joinable()) {
        browserThread.join();
        standin::closeSocket(browser);
    }
    connections.shutDownAll();
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!connections.empty() && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::fflush(stdout);
    std::_Exit(0);
}
