#include "devtools/Loopback.h"

#include <chrono>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <process.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace devtools {

namespace {

sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket noSocket = INVALID_SOCKET;
void closeSocket(Socket s) { closesocket(s); }
int processNumber() { return _getpid(); }
#else
using Socket = int;
constexpr Socket noSocket = -1;
void closeSocket(Socket s) { close(s); }
int processNumber() { return getpid(); }
#endif

// Whether a socket of the kind could take the address and port now. Like the servers, the TCP probe
// reuses an address whose old connections are still closing.
bool canBind(int kind, const sockaddr_in& address)
{
    const Socket s = socket(AF_INET, kind, 0);
    if (s == noSocket)
        return false;
    if (kind == SOCK_STREAM) {
        int yes = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    }
    const bool bound = bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    closeSocket(s);
    return bound;
}

} // namespace

std::string freeLoopbackAddress()
{
    // The first few are left to tests that need an address where nothing listens.
    constexpr int first = 16, last = 254;
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throw std::runtime_error("no sockets to find a free loopback address with");
#endif
    const auto clock = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    const int start = static_cast<int>((static_cast<unsigned>(processNumber()) * 7919u + clock) % (last - first + 1));
    std::string found;
    for (int step = 0; step <= last - first && found.empty(); ++step) {
        const std::string candidate = "127.0.0." + std::to_string(first + (start + step) % (last - first + 1));
        sockaddr_in browser = loopbackAddress(1434);
        inet_pton(AF_INET, candidate.c_str(), &browser.sin_addr);
        sockaddr_in defaultInstance = browser;
        defaultInstance.sin_port = htons(1433);
        if (canBind(SOCK_DGRAM, browser) && canBind(SOCK_STREAM, defaultInstance))
            found = candidate;
    }
#ifdef _WIN32
    WSACleanup();
#endif
    if (found.empty())
        throw std::runtime_error("no loopback address with the ports 1433 and 1434 free");
    return found;
}

int freeLoopbackPort()
{
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throw std::runtime_error("no sockets to find a free loopback port with");
    const SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
    const bool opened = probe != INVALID_SOCKET;
    using Length = int;
#else
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    const bool opened = probe >= 0;
    using Length = socklen_t;
#endif
    // Port 0: the system picks one that is free.
    sockaddr_in address = loopbackAddress(0);
    Length length = sizeof address;
    const bool bound = opened && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
#ifdef _WIN32
    if (opened)
        closesocket(probe);
    WSACleanup();
#else
    if (opened)
        close(probe);
#endif
    if (!bound)
        throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);
}

#ifndef _WIN32
int connectToLoopback(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopbackAddress(port);
    if (s >= 0 && connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return s;
    if (s >= 0)
        close(s);
    return -1;
}
#endif

} // namespace devtools
