// tds-standin: a SQL Server stand-in for tests and the demo. It speaks TDS 7.4 on loopback and keeps
// each database in a SQLite file, so that real SQL Server drivers (FreeTDS) can be used against it.

#include "standin/Catalog.h"
#include "standin/Gss.h"
#include "standin/Session.h"
#include "standin/Tls.h"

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
#include <set>
#include <string>
#include <thread>

namespace {

std::atomic<bool> stopping{false};

extern "C" void onSignal(int)
{
    stopping = true;
}

int usage(const char* why)
{
    std::cerr << "tds-standin: " << why << "\n"
              << "usage: tds-standin --data DIR [--login USER:PASSWORD] [--port N] [--max-connections N]\n"
              << "         [--encryption off|on|forced] [--write-certificate FILE] [--login-timeout SECONDS]\n"
              << "         [--keytab FILE --accept PRINCIPAL...] [--exit-after-commit]\n";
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

} // namespace

int main(int argc, char** argv)
{
    std::string data, login, encryption = "on", certificateFile, keytab;
    std::vector<std::string> principals;
    long port = 0;
    long maxConnections = 64;
    long loginTimeout = 10;
    bool exitAfterCommit = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--exit-after-commit") {
            exitAfterCommit = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage(("missing value after " + arg).c_str());
        if (arg == "--data")
            data = argv[++i];
        else if (arg == "--login")
            login = argv[++i];
        else if (arg == "--port") {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (!end || *end || port < 0 || port > 65535)
                return usage("--port needs a number from 0 to 65535");
        } else if (arg == "--max-connections") {
            char* end = nullptr;
            maxConnections = std::strtol(argv[++i], &end, 10);
            if (!end || *end || maxConnections < 1 || maxConnections > 10000)
                return usage("--max-connections needs a number from 1 to 10000");
        } else if (arg == "--encryption")
            encryption = argv[++i];
        else if (arg == "--write-certificate")
            certificateFile = argv[++i];
        else if (arg == "--login-timeout") {
            char* end = nullptr;
            loginTimeout = std::strtol(argv[++i], &end, 10);
            if (!end || *end || loginTimeout < 1 || loginTimeout > 3600)
                return usage("--login-timeout needs a number of seconds from 1 to 3600");
        } else if (arg == "--keytab")
            keytab = argv[++i];
        else if (arg == "--accept")
            principals.push_back(argv[++i]);
        else
            return usage(("unknown argument " + arg).c_str());
    }
    if (data.empty())
        return usage("--data is required");
    const auto colon = login.find(':');
    if (!login.empty() && (colon == std::string::npos || colon == 0))
        return usage("--login needs USER:PASSWORD");
    if (login.empty() && keytab.empty())
        return usage("--login USER:PASSWORD or --keytab FILE is required");
    if (keytab.empty() != principals.empty())
        return usage("--keytab and --accept go together");
    std::error_code error;
    if (!std::filesystem::is_directory(standin::pathFromUtf8(data), error))
        return usage("--data must name an existing folder");

    standin::LoginSettings settings;
    if (!login.empty()) {
        settings.user = login.substr(0, colon);
        settings.password = login.substr(colon + 1);
    }
    if (encryption == "off")
        settings.encryption = standin::Encryption::off;
    else if (encryption == "on")
        settings.encryption = standin::Encryption::on;
    else if (encryption == "forced")
        settings.encryption = standin::Encryption::forced;
    else
        return usage("--encryption is off, on or forced");
    if (!certificateFile.empty() && settings.encryption == standin::Encryption::off)
        return usage("--write-certificate needs encryption");
    settings.loginTimeout = std::chrono::seconds(loginTimeout);
    settings.principals = principals;
    settings.exitAfterCommit = exitAfterCommit;
    std::unique_ptr<standin::TlsContext> tls;
    std::unique_ptr<standin::GssAcceptor> gss;
    standin::LoginThrottle throttle;
    settings.throttle = &throttle;
    try {
        if (settings.encryption != standin::Encryption::off) {
            tls = std::make_unique<standin::TlsContext>();
            settings.tls = tls.get();
            if (!certificateFile.empty()) {
                std::ofstream file(standin::pathFromUtf8(certificateFile), std::ios::binary);
                file << tls->certificatePem();
                if (!file.flush())
                    throw std::runtime_error("cannot write " + certificateFile);
            }
        }
        if (!keytab.empty()) {
            gss = std::make_unique<standin::GssAcceptor>(keytab);
            settings.gss = gss.get();
        }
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

    standin::SocketHandle listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == standin::noSocket) {
        std::perror("tds-standin: socket");
        return 1;
    }
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
        std::perror("tds-standin: cannot listen");
        return 1;
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::cout << "listening on 127.0.0.1:" << ntohs(address.sin_port) << std::endl;

    standin::Catalog catalog(standin::pathFromUtf8(data));
    Connections connections;
    std::atomic<std::uint16_t> nextSpid{51};

    while (!stopping) {
#ifdef _WIN32
        fd_set set;
        FD_ZERO(&set);
        FD_SET(listener, &set);
        timeval wait{0, 200000};
        if (select(0, &set, nullptr, nullptr, &wait) <= 0)
            continue;
#else
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 200) <= 0)
            continue;
#endif
        standin::SocketHandle client = accept(listener, nullptr, nullptr);
        if (client == standin::noSocket)
            continue;
        // Beyond the cap a connection is closed at once, before it costs a thread.
        if (connections.count() >= static_cast<std::size_t>(maxConnections)) {
            standin::closeSocket(client);
            continue;
        }
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
        connections.add(client);
        std::uint16_t spid = nextSpid++;
        if (spid < 51)
            spid = nextSpid = 51;
        std::thread([client, spid, &catalog, &settings, &connections] {
            {
                standin::Session session(client, catalog, settings, spid, stopping);
                session.run();
            }
            // Only now is the database closed and what the connection had begun rolled back.
            connections.remove(client);
        }).detach();
    }

    standin::closeSocket(listener);
    connections.shutDownAll();
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!connections.empty() && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::fflush(stdout);
    std::_Exit(0);
}
