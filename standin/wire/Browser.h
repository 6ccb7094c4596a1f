#pragma once

// The SQL Server Browser: on UDP port 1434 it tells a client the TCP port of an instance named in
// the server name (HOST\INSTANCE), or lists the instances of the host.

#include "standin/wire/Net.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

inline constexpr std::uint16_t browserPort = 1434;

// The largest request a client sends: the instance request, one byte of kind, the name of at most
// 32 bytes and its terminating zero. Anything longer is dropped unread.
inline constexpr std::size_t largestBrowserRequest = 1 + 32 + 1;
// An instance's answer holds at most this much text, as SQL Server's Browser keeps it.
inline constexpr std::size_t largestBrowserAnswerText = 1024;

struct BrowserInstance {
    std::string serverName;    // the host's name, as the list shows it
    std::string instanceName;  // compared without regard to letter case
    std::uint16_t tcpPort = 0;
};

// An instance name the stand-in can serve under: 1 to 16 Latin letters, digits, "_" or "$".
bool isUsableInstanceName(std::string_view name);

// The answer to one datagram, or nothing: a malformed or oversized request, or one for another
// instance, gets no answer at all, as from SQL Server's Browser.
std::optional<std::vector<std::uint8_t>> answerBrowserRequest(const std::uint8_t* request, std::size_t size,
                                                              const BrowserInstance& instance);

// A UDP socket on port 1434 of the loopback address; noSocket (with the reason on standard error)
// when the address is taken or not a loopback one.
SocketHandle openBrowserSocket(const std::string& address);

// Answers requests on the socket until `stopping` is set.
void serveBrowser(SocketHandle socket, const BrowserInstance& instance, const std::atomic<bool>& stopping);

// Whether the text is an IPv4 address of loopback (127.0.0.0/8).
bool isLoopbackAddress(const std::string& address);

} // namespace standin
