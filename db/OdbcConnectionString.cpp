#include "db/OdbcConnectionString.h"

#include "db/Error.h"
#include "db/internal/Attributes.h"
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

std::string serverName(const std::string& dataSource)
{
#ifdef _WIN32
    return dataSource;
#else
    // "." is the local default instance; only Windows drivers know it by that name.
    return dataSource == "." ? "localhost" : dataSource;
#endif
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
                                   const std::vector<std::string>& installedDrivers, const std::string& programName)
{
    std::vector<Attribute> ours = internal::parseQuotedAttributes(connectionString);
    std::vector<Attribute> extra = internal::parseOdbcAttributes(settings);
    const std::string driver = chooseDriver(extra, installedDrivers);
    const bool freeTds = isFreeTds(driver);

    std::vector<Attribute> odbc{{"Driver", driver}};
    if (Attribute* a = find(ours, "Data Source"))
        odbc.push_back({"Server", serverName(a->value)});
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
