// update-toval: applies the rename script that ChangeYearToval wrote beside itself. It accepts only
// the one rename statement the tool writes (refusing anything else before it connects, exit 2),
// opens the server's master catalogue with the tool's own connection string, checks that the
// database's dates were reset for the year of its new name, and renames it, printing what the
// server says (exit 1 when the server or that check refuses). UpdateToval.bat and UpdateToval.sh
// call it.
//
//   update-toval [SERVER]      SERVER defaults to "." (the local default instance)
//   update-toval --help | --version

#include "companion/Holders.h"
#include "companion/RenameScript.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "rules/CommandLine.h"
#include "rules/ErrorText.h"
#include "rules/Messages.h"
#include "rules/Statements.h"
#include "scriptfile/ScriptLocation.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The exit codes of a refusal: before anything was sent (the command line or the script refused), or
// once the server was reached (its error, or dates found not reset).
constexpr int refusedBeforeConnecting = 2;
constexpr int refusedOnTheServer = 1;

void printUsage(std::ostream& out)
{
    out << "usage: update-toval [SERVER]\n"
           "       update-toval --help | --version\n"
           "Applies " << scriptfile::scriptName << ", which ChangeYearToval wrote, to SERVER (default \".\", the local\n"
           "default instance): the database chosen in the tool gets its new year's name. Run it once\n"
           "the tool has ended and no one else is using that database.\n"
           "  --help     prints this text\n"
           "  --version  prints the version\n"
           "When it fails, the dates are reset already and the script waits: mend what it says (close\n"
           "the accounting application where it holds the database, move aside a database that has the\n"
           "new name) and run it again; ChangeYearToval need not run again.\n"
           "Settings:\n"
           "  CHANGEYEAR_ODBC        ODBC attributes (key=value;...) added to, or replacing, the derived\n"
           "                         ones: a driver, a port, a login\n"
           "  CHANGEYEAR_SCRIPT_DIR  the folder of the script, when the tool was given one\n";
}

// Tells why the companion stops, in Persian and then as the tool's error box would, and gives the
// exit code to end with.
int refused(const std::exception& error, int exitCode)
{
    std::cerr << (exitCode == refusedBeforeConnecting ? rules::messages::scriptRefused : rules::messages::renameRefused)
              << '\n'
              << rules::errorDisplayText(error.what()) << '\n';
    return exitCode;
}

// The Persian lines reach a Windows console as UTF-8; a redirected output is bytes as they are.
void speakUtf8ToTheConsole()
{
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    speakUtf8ToTheConsole();
    const rules::CommandLine asked = rules::readCommandLine(argc, argv);
    if (!asked.unknownOptions.empty() || asked.operands.size() > 1) {
        if (!asked.unknownOptions.empty())
            std::cerr << "update-toval: unknown option " << asked.unknownOptions.front() << '\n';
        printUsage(std::cerr);
        return refusedBeforeConnecting;
    }
    if (asked.help) {
        printUsage(std::cout);
        return 0;
    }
    if (asked.version) {
        std::cout << rules::versionLine("update-toval") << '\n';
        return 0;
    }
    const std::string server = asked.operands.empty() ? "." : asked.operands.front();

    // Each step catches every std::exception: besides the refusals and the server's db::Error, a path
    // that cannot be converted or memory that runs out is told with the step's exit code, never left
    // to end the program without a word.
    companion::Rename rename;
    try {
        rename = companion::readRenameScript(scriptfile::scriptPath());
    } catch (const std::exception& error) {
        return refused(error, refusedBeforeConnecting);
    }

    try {
        db::Connection connection;
        connection.setConnectionString(rules::serverConnectionString(server));
        connection.open();
        if (companion::checkBeforeRename(connection, rename, server) == companion::Standing::AlreadyRenamed) {
            std::cout << rules::messages::renameAlreadyApplied << '\n'
                      << "The rename was already applied: " << rename.databaseName << " is named " << rename.newName
                      << " on this server, with its dates reset. Nothing more to do.\n";
            return 0;
        }
        db::Query query(&connection);
        query.addLine(rules::renameStatement(rename.databaseName, rename.newName));
        companion::executeRename(connection, query, rename.databaseName);
        for (const auto& message : query.messages())
            std::cout << rules::errorDisplayText(message) << '\n';
    } catch (const std::exception& error) {
        return refused(error, refusedOnTheServer);
    }
    return 0;
}
