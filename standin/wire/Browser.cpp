#include "standin/wire/Browser.h"

#include "text/Text.h"

#include <cstdio>
#include <cstring>

namespace standin {

namespace {

// The kinds of request a client sends, and the one kind of answer.
constexpr std::uint8_t broadcastList = 0x02;
constexpr std::uint8_t hostList = 0x03;
constexpr std::uint8_t oneInstance = 0x04;
constexpr std::uint8_t answerKind = 0x05;
constexpr std::size_t largestInstanceName = 32;

std::string describe(const BrowserInstance& instance)
{
    return "ServerName;" + instance.serverName + ";InstanceName;" + instance.instanceName +
           ";IsClustered;No;Version;16.0.1000.6;tcp;" + std::to_string(instance.tcpPort) + ";;";
}

std::vector<std::uint8_t> answer(const std::string& text)
{
    std::vector<std::uint8_t> bytes(3 + text.size());
    bytes[0] = answerKind;
    bytes[1] = static_cast<std::uint8_t>(text.size() & 0xff);
    bytes[2] = static_cast<std::uint8_t>(text.size() >> 8);
    std::memcpy(bytes.data() + 3, text.data(), text.size());
    return bytes;
}

// The name of an instance request: what follows the kind, up to a zero that may end it; nothing
// may follow that zero.
std::optional<std::string_view> requestedInstance(const std::uint8_t* request, std::size_t size)
{
    const char* name = reinterpret_cast<const char*>(request + 1);
    std::size_t length = size - 1;
    if (length > 0 && name[length - 1] == '\0')
        --length;
    if (length == 0 || length > largestInstanceName || std::memchr(name, '\0', length))
        return std::nullopt;
    return std::string_view(name, length);
}

} // namespace

bool isUsableInstanceName(std::string_view name)
{
    if (name.empty() || name.size() > 16)
        return false;
    for (char c : name) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_' && c != '$')
            return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> answerBrowserRequest(const std::uint8_t* request, std::size_t size,
                                                              const BrowserInstance& instance)
{
    if (size == 0 || size > largestBrowserRequest)
        return std::nullopt;
    const std::string text = describe(instance);
    if (text.size() > largestBrowserAnswerText)
        return std::nullopt;
    switch (request[0]) {
    case broadcastList:
    case hostList:
        if (size != 1)
            return std::nullopt;
        return answer(text);
    case oneInstance: {
        const auto name = requestedInstance(request, size);
        if (!name || !text::equalsIgnoringCase(*name, instance.instanceName))
            return std::nullopt;
        return answer(text);
    }
    default:
        return std::nullopt;
    }
}

bool isLoopbackAddress(const std::string& address)
{
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

SocketHandle openBrowserSocket(const std::string& address)
{
    if (!isLoopbackAddress(address)) {
        std::fprintf(stderr, "tds-standin: the Browser answers on a loopback address only, not %s\n", address.c_str());
        return noSocket;
    }
    const SocketHandle s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == noSocket) {
        std::perror("tds-standin: Browser socket");
        return s;
    }
    // No SO_REUSEADDR: a second Browser on the same address must fail, not share the requests.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(browserPort);
    inet_pton(AF_INET, address.c_str(), &bound.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
        std::perror(("tds-standin: cannot answer the Browser on " + address + ":1434").c_str());
        closeSocket(s);
        return noSocket;
    }
    return s;
}

void serveBrowser(SocketHandle s, const BrowserInstance& instance, const std::atomic<bool>& stopping)
{
    // One byte more than the largest request, so that a longer datagram shows as too long even
    // where the system cuts it to the buffer without saying so.
    std::uint8_t buffer[largestBrowserRequest + 1];
    while (!stopping) {
        if (!waitReadable(s, 200))
            continue;
        sockaddr_in client{};
        socklen_t length = sizeof client;
        const auto got = recvfrom(s, reinterpret_cast<char*>(buffer), sizeof buffer, 0,
                                  reinterpret_cast<sockaddr*>(&client), &length);
        if (got < 0 || length != sizeof client || (ntohl(client.sin_addr.s_addr) >> 24) != 127)
            continue;
        const auto reply = answerBrowserRequest(buffer, static_cast<std::size_t>(got), instance);
        if (reply)
            sendto(s, reinterpret_cast<const char*>(reply->data()), static_cast<int>(reply->size()), 0,
                   reinterpret_cast<const sockaddr*>(&client), length);
    }
}

} // namespace standin
