#include "companion/Holders.h"

#include "db/Error.h"
#include "db/Query.h"
#include "rules/Statements.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace companion {

namespace {

constexpr int databaseInUse = 5030;
constexpr const char* toolProgram = "ChangeYearToval";
// The tool closes its connections as it ends, which under Wine has taken about four seconds.
constexpr auto toolEndingWait = std::chrono::seconds(10);

// Another connection on a database, as the server's session view shows it.
struct Holder {
    std::string host;
    std::string program;
    std::string login;
};

// The connections other than `connection` itself that stand in the database.
std::vector<Holder> holdersOf(db::Connection& connection, const std::string& database)
{
    // sysprocesses pads its names with blanks and has a row per thread of a parallel query (ecid).
    db::Query query(&connection);
    query.addLine("SELECT RTRIM(p.hostname) AS host, RTRIM(p.program_name) AS program, RTRIM(p.loginame) AS login"
                  " FROM master.dbo.sysprocesses p JOIN master.dbo.sysdatabases d ON d.dbid = p.dbid"
                  " WHERE d.name = " + rules::quoteSqlLiteral(database) + " AND p.spid <> @@SPID AND p.ecid = 0"
                  " ORDER BY p.spid");
    query.open();
    std::vector<Holder> holders;
    for (; !query.eof(); query.next())
        holders.push_back({query.field("host"), query.field("program"), query.field("login")});
    return holders;
}

// Whether each holder is the tool itself, which closes its connections as it ends (true for none).
bool onlyTheToolEnding(const std::vector<Holder>& holders)
{
    return std::all_of(holders.begin(), holders.end(), [](const Holder& h) { return h.program == toolProgram; });
}

// One line per holder and a hint to close them, for the operator (no line break at the end).
std::string describeHolders(const std::string& database, const std::vector<Holder>& holders)
{
    if (holders.empty())
        return "The server does not show who uses " + database +
               " (that takes the VIEW SERVER STATE permission). Close the accounting application on every"
               " computer and run UpdateToval again.";
    std::string text = database + " is in use by:\n";
    for (const Holder& h : holders)
        text += "  host " + h.host + ", program " + (h.program.empty() ? "(unnamed)" : h.program) + ", login " +
                h.login + "\n";
    text += "Close these programs (the accounting application on every computer) and run UpdateToval again.";
    return text;
}

} // namespace

void executeRename(db::Connection& connection, db::Query& query, const std::string& database)
{
    const auto deadline = std::chrono::steady_clock::now() + toolEndingWait;
    for (;;) {
        try {
            query.execute();
            return;
        } catch (const db::Error& error) {
            if (error.nativeError() != databaseInUse)
                throw;
            // No one seen: the last holder has just gone, or the server shows no other sessions.
            const std::vector<Holder> holders = holdersOf(connection, database);
            if (onlyTheToolEnding(holders) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                continue;
            }
            throw db::Error(std::string(error.what()) + ".\n" + describeHolders(database, holders), error.sqlState(),
                            error.nativeError());
        }
    }
}

} // namespace companion
