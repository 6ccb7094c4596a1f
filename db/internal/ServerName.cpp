#include "db/internal/ServerName.h"

#include "db/Error.h"
#include "text/Text.h"

#include <algorithm>

namespace db::internal {

namespace {

bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number from 0 to 255, as each part of an IPv4 address is written.
bool isOctet(std::string_view text)
{
    return allDigits(text) && text.size() <= 3 && std::stoi(std::string(text)) <= 255;
}

bool isLoopbackAddress(std::string_view address)
{
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = address.find('.', start);
        const std::string_view part = address.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!isOctet(part) || (parts == 0 && part != "127"))
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts == 4;
}

} // namespace

ServerName parseServerName(std::string_view typed)
{
    ServerName name;
    std::string_view rest = typed;
    if (rest.size() > 4 && text::equalsIgnoringCase(rest.substr(0, 4), "tcp:")) {
        name.protocol = std::string(rest.substr(0, 4));
        rest.remove_prefix(4);
    }
    if (const auto comma = rest.rfind(','); comma != std::string_view::npos) {
        const std::string_view port = rest.substr(comma + 1);
        if (allDigits(port) && port.size() <= 5 && std::stoi(std::string(port)) >= 1 &&
            std::stoi(std::string(port)) <= 65535) {
            name.port = std::string(port);
            rest = rest.substr(0, comma);
        }
    }
    if (const auto backslash = rest.find('\\'); backslash != std::string_view::npos && backslash > 0 &&
                                                backslash + 1 < rest.size()) {
        name.instance = std::string(rest.substr(backslash + 1));
        rest = rest.substr(0, backslash);
    }
    name.host = std::string(rest);
    name.local = name.host == "." || text::equalsIgnoringCase(name.host, "(local)") ||
                 text::equalsIgnoringCase(name.host, "localhost");
    return name;
}

std::string localMachine(const std::string& localAddress)
{
    if (localAddress.empty())
        return "localhost";
    if (!isLoopbackAddress(localAddress))
        throw Error("CHANGEYEAR_LOCAL_ADDRESS may only name a loopback address (127.0.0.0/8)", "HY024");
    return localAddress;
}

} // namespace db::internal
