// update-toval: applies the rename script that ChangeYearToval wrote beside itself. It opens the
// server's master catalogue with the tool's own connection string and runs each line of the script,
// printing what the server says. UpdateToval.bat and UpdateToval.sh call it.
//
//   update-toval [SERVER]      SERVER defaults to "." (the local default instance)
//   update-toval --help | --version

#include "companion/Holders.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "rules/CommandLine.h"
#include "rules/ErrorText.h"
#include "rules/ScriptLocation.h"
#include "rules/Statements.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* scriptName = "UpdateToval.sql";

void printUsage(std::ostream& out)
{
    out << "usage: update-toval [SERVER]\n"
           "       update-toval --help | --version\n"
           "Applies " << scriptName << ", which ChangeYearToval wrote, to SERVER (default \".\", the local\n"
           "default instance): the database chosen in the tool gets its new year's name. Run it once\n"
           "the tool has ended and no one else is using that database.\n"
           "  --help     prints this text\n"
           "  --version  prints the version\n";
}

// Where the tool wrote the script, by the rule both programs follow.
fs::path scriptFile()
{
    const std::string path = rules::scriptPath();
    return fs::path(std::u8string(path.begin(), path.end()));
}

std::vector<std::string> readStatements(const fs::path& script)
{
    std::ifstream in(script, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot open file \"" + script.string() + "\". " + std::strerror(errno));
    std::vector<std::string> statements;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            statements.push_back(line);
    }
    if (statements.empty())
        throw std::runtime_error("The script \"" + script.string() + "\" holds no statement: run ChangeYearToval first");
    return statements;
}

} // namespace

int main(int argc, char* argv[])
{
    const rules::CommandLine asked = rules::readCommandLine(argc, argv);
    if (!asked.unknownOptions.empty() || asked.operands.size() > 1) {
        if (!asked.unknownOptions.empty())
            std::cerr << "update-toval: unknown option " << asked.unknownOptions.front() << '\n';
        printUsage(std::cerr);
        return 2;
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

    std::vector<std::string> statements;
    try {
        statements = readStatements(scriptFile());
    } catch (const std::exception& e) {
        std::cerr << rules::errorDisplayText(e.what()) << '\n';
        return 2;
    }

    try {
        db::Connection connection;
        connection.setConnectionString(rules::serverConnectionString(server));
        connection.open();
        db::Query query(&connection);
        for (const auto& statement : statements) {
            query.clearText();
            query.addLine(statement);
            companion::executeRename(connection, query);
            for (const auto& message : query.messages())
                std::cout << rules::errorDisplayText(message) << '\n';
        }
    } catch (const db::Error& e) {
        std::cerr << rules::errorDisplayText(e.what()) << '\n';
        return 1;
    }
    return 0;
}
