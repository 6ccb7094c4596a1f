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

std::string unreachableServerMessage(const std::string& typed, const std::string& driverText)
{
    const ServerName name = parseServerName(typed);
    const std::string quoted = "\"" + typed + "\"";
    const std::string host = name.local ? "this computer" : name.host;
    const std::string hostFa = name.local ? "همين کامپيوتر" : name.host;
    std::string persian = "به سرور " + quoted + " وصل نشد. ";
    std::string english = "The server " + quoted + " could not be reached. ";
    if (!name.port.empty()) {
        persian += "بررسي کنيد که SQL Server روي " + hostFa + " در حال اجرا است و درگاه (port) " + name.port +
                   " را براي TCP باز کرده است.";
        english += "Check that SQL Server runs on " + host + " and accepts TCP connections on port " + name.port + ".";
    } else if (!name.instance.empty()) {
        persian += "نام نمونه (instance) \"" + name.instance + "\" را بررسي کنيد، و اينکه سرويس SQL Server Browser روي " +
                   hostFa + " در حال اجرا است و درگاه UDP 1434 آن باز است.";
        english += "Check the instance name \"" + name.instance + "\", and that the SQL Server Browser service runs on " +
                   host + " and its UDP port 1434 is open.";
    } else {
        persian += "بررسي کنيد که نام سرور درست است و SQL Server روي " + hostFa +
                   " در حال اجرا است و درگاه (port) 1433 را براي TCP باز کرده است؛ نمونه اي با نام ديگر را به شکل"
                   " SERVER\\INSTANCE بنويسيد.";
        english += "Check the server's name, and that SQL Server runs on " + host +
                   " and accepts TCP connections on port 1433; name a named instance as SERVER\\INSTANCE.";
    }
    return persian + "\n" + english + "\n" + driverText;
}

} // namespace db::internal
