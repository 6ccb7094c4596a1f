#include "db/OdbcConnectionString.h"

#include "db/Error.h"
#include "db/internal/Attributes.h"
#include "db/internal/ServerName.h"
#include "text/Text.h"

#include <algorithm>
#include <string_view>

namespace db {

namespace {

using internal::Attribute;

// In order of preference: the newer Microsoft drivers first, FreeTDS last.
constexpr const char* preferredDrivers[] = {
    "ODBC Driver 18 for SQL Server",
    "ODBC Driver 17 for SQL Server",
    "SQL Server Native Client 11.0",
    "SQL Server",
    "FreeTDS",
};

// What the operator installs when none of them is there, in Persian and then in English: the
// driver by the name Microsoft publishes it under (on Linux, FreeTDS serves as well).
#ifdef _WIN32
constexpr std::string_view noDriverInstalled =
    "درايور ODBC براي SQL Server روي اين کامپيوتر نصب نيست. \"ODBC Driver 18 for SQL Server\" مايکروسافت را نصب کنيد"
    " و برنامه را دوباره اجرا نمائيد.\n"
    "No ODBC driver for SQL Server is installed on this computer. Install Microsoft's \"ODBC Driver 18 for SQL Server\""
    " and start the program again";
#else
constexpr std::string_view noDriverInstalled =
    "درايور ODBC براي SQL Server روي اين کامپيوتر نصب نيست. \"ODBC Driver 18 for SQL Server\" مايکروسافت (msodbcsql18)"
    " يا FreeTDS (tdsodbc) را نصب کنيد و برنامه را دوباره اجرا نمائيد.\n"
    "No ODBC driver for SQL Server is installed on this computer. Install Microsoft's \"ODBC Driver 18 for SQL Server\""
    " (msodbcsql18) or FreeTDS (tdsodbc) and start the program again";
#endif

bool isFreeTds(std::string_view name)
{
    const std::string driver = text::lowerAscii(name);
    return driver.find("freetds") != std::string::npos || driver.find("tdsodbc") != std::string::npos;
}

Attribute* find(std::vector<Attribute>& attributes, std::string_view key)
{
    for (auto& attribute : attributes)
        if (text::equalsIgnoringCase(attribute.key, key))
            return &attribute;
    return nullptr;
}

std::string chooseDriver(std::vector<Attribute>& settings, const std::vector<std::string>& installedDrivers)
{
    if (const Attribute* named = find(settings, "Driver"))
        return named->value;
    for (const char* preferred : preferredDrivers)
        for (const auto& installed : installedDrivers)
            if (text::equalsIgnoringCase(installed, preferred))
                return installed;
    throw Error(std::string(noDriverInstalled), "IM002");
}

// What the driver is given for the server name as typed. Windows' SQL Server drivers know every
// form ("." and "(local)" for this machine, "tcp:" and ",PORT", "\INSTANCE" found through the SQL
// Server Browser); the Microsoft driver elsewhere knows all but "." and "(local)"; FreeTDS knows a
// host, "HOST\INSTANCE" (it asks the Browser itself) and the port as an attribute of its own.
// Never a lookup of "." in DNS: it would fail, and leave the machine.
std::vector<Attribute> serverAttributes(const std::string& dataSource, bool freeTds, const std::string& localAddress)
{
    const internal::ServerName name = internal::parseServerName(dataSource);
#ifdef _WIN32
    const bool driverKnowsLocalNames = !freeTds;
#else
    const bool driverKnowsLocalNames = false;
#endif
    std::string host = name.host;
    if (name.local && (!localAddress.empty() || (!driverKnowsLocalNames && host != "localhost")))
        host = internal::localMachine(localAddress);
    if (!freeTds) {
        if (host == name.host)
            return {{"Server", dataSource}};
        std::string server = name.protocol + host;
        if (!name.instance.empty())
            server += "\\" + name.instance;
        if (!name.port.empty())
            server += "," + name.port;
        return {{"Server", server}};
    }
    // A port makes the instance's name needless, as it does for Microsoft's drivers. Without either,
    // the default instance's port: FreeTDS has none of its own when its TDS version is "auto".
    if (!name.port.empty())
        return {{"Server", host}, {"Port", name.port}};
    if (name.instance.empty())
        return {{"Server", host}, {"Port", "1433"}};
    return {{"Server", host + "\\" + name.instance}};
}

// The standard form: in braces, "}" doubled.
std::string braced(const std::string& value)
{
    std::string text = "{";
    for (char c : value) {
        if (c == '}')
            text += '}';
        text += c;
    }
    text += '}';
    return text;
}

// FreeTDS (1.3) reads a braced value up to the first "};" and keeps "}}" as it stands, and without a
// ";" after the last value it keeps that value's closing brace. So its values go in braces undoubled,
// each attribute ends with ";", and a value holding "};" cannot be passed at all.
std::string bracedForFreeTds(const Attribute& attribute)
{
    if (attribute.value.find("};") != std::string::npos)
        throw Error("The value of '" + attribute.key + "' holds \"};\", which the FreeTDS driver cannot take", "HY024");
    return "{" + attribute.value + "};";
}

} // namespace

std::string toOdbcConnectionString(const std::string& connectionString, const std::string& settings,
                                   const std::vector<std::string>& installedDrivers, const std::string& programName,
                                   const std::string& localAddress)
{
    std::vector<Attribute> ours = internal::parseQuotedAttributes(connectionString);
    std::vector<Attribute> extra = internal::parseOdbcAttributes(settings);
    const std::string driver = chooseDriver(extra, installedDrivers);
    const bool freeTds = isFreeTds(driver);

    std::vector<Attribute> odbc{{"Driver", driver}};
    if (Attribute* a = find(ours, "Data Source"))
        for (auto& server : serverAttributes(a->value, freeTds, localAddress))
            odbc.push_back(std::move(server));
    if (Attribute* a = find(ours, "Initial Catalog"))
        odbc.push_back({"Database", a->value});
    if (Attribute* a = find(ours, "Integrated Security");
        a && (text::equalsIgnoringCase(a->value, "SSPI") || text::equalsIgnoringCase(a->value, "True")))
        odbc.push_back({"Trusted_Connection", "Yes"});
    if (Attribute* a = find(ours, "Workstation ID"))
        odbc.push_back({"WSID", a->value});
    if (!programName.empty())
        odbc.push_back({"APP", programName});
    // "No encryption required": the login is still encrypted when the server can, and the whole
    // session when the server demands it; FreeTDS's "off" would refuse a server that forces encryption.
    if (Attribute* a = find(ours, "Use Encryption for Data"); a && text::equalsIgnoringCase(a->value, "False"))
        odbc.push_back(freeTds ? Attribute{"Encryption", "request"} : Attribute{"Encrypt", "no"});
    // Only FreeTDS takes the packet size as a keyword; the Microsoft drivers keep their default.
    if (Attribute* a = find(ours, "Packet Size"); a && freeTds)
        odbc.push_back({"PacketSize", a->value});

    if (find(extra, "UID") && !find(extra, "Trusted_Connection"))
        std::erase_if(odbc, [](const Attribute& a) { return text::equalsIgnoringCase(a.key, "Trusted_Connection"); });
    // A server named by the setting goes with the setting's port or the driver's own, never with
    // the one derived for the typed name.
    if (find(extra, "Server") && !find(extra, "Port"))
        std::erase_if(odbc, [](const Attribute& a) { return text::equalsIgnoringCase(a.key, "Port"); });
    for (auto& setting : extra) {
        if (text::equalsIgnoringCase(setting.key, "Driver"))
            continue;
        if (Attribute* derived = find(odbc, setting.key))
            derived->value = setting.value;
        else
            odbc.push_back(setting);
    }
    // A setting with an empty value takes the attribute away.
    std::erase_if(odbc, [](const Attribute& a) { return a.value.empty(); });

    std::string text;
    for (const auto& attribute : odbc) {
        if (freeTds) {
            text += attribute.key + "=" + bracedForFreeTds(attribute);
        } else {
            if (!text.empty())
                text += ';';
            text += attribute.key + "=" + braced(attribute.value);
        }
    }
    return text;
}

} // namespace db
