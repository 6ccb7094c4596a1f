#pragma once

// The little of the socket API the stand-in needs, the same on POSIX and Winsock.

#include <cerrno>
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
namespace standin {
using SocketHandle = SOCKET;
inline constexpr SocketHandle noSocket = INVALID_SOCKET;
inline void closeSocket(SocketHandle s) { closesocket(s); }
inline long sendSome(SocketHandle s, const void* data, std::size_t size)
{
    return ::send(s, static_cast<const char*>(data), static_cast<int>(size), 0);
}
inline long receiveSome(SocketHandle s, void* data, std::size_t size)
{
    return ::recv(s, static_cast<char*>(data), static_cast<int>(size), 0);
}
} // namespace standin
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
namespace standin {
using SocketHandle = int;
inline constexpr SocketHandle noSocket = -1;
inline void closeSocket(SocketHandle s) { ::close(s); }
inline long sendSome(SocketHandle s, const void* data, std::size_t size)
{
    return ::send(s, data, size, MSG_NOSIGNAL);
}
inline long receiveSome(SocketHandle s, void* data, std::size_t size)
{
    return ::recv(s, data, size, 0);
}
} // namespace standin
#endif

namespace standin {

// Waits up to `milliseconds` for something to read (or for the peer to close); false on time-out.
inline bool waitReadable(SocketHandle s, int milliseconds)
{
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &wait) > 0;
#else
    pollfd waiting{s, POLLIN, 0};
    int ready;
    do
        ready = poll(&waiting, 1, milliseconds);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
#endif
}

// What waits unread on the socket without blocking: the first byte, or -1 when nothing has come,
// or -2 when the peer has closed its side.
inline int peekByte(SocketHandle s)
{
    unsigned char byte = 0;
#ifdef _WIN32
    u_long waiting = 0;
    if (ioctlsocket(s, FIONREAD, &waiting) != 0)
        return -2;
    if (waiting == 0) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval none{0, 0};
        if (select(0, &set, nullptr, nullptr, &none) <= 0)
            return -1;
    }
    const int got = ::recv(s, reinterpret_cast<char*>(&byte), 1, MSG_PEEK);
#else
    const long got = ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return -1;
#endif
    if (got == 0)
        return -2;
    if (got < 0)
        return -2;
    return byte;
}

} // namespace standin
