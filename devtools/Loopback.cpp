#include "devtools/Loopback.h"

#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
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

} // namespace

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
