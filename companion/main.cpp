// update-toval: applies the rename script that ChangeYearToval wrote beside itself. It opens the
// server's master catalogue with the tool's own connection string and runs each line of the script,
// printing what the server says. UpdateToval.bat and UpdateToval.sh call it.
//
//   update-toval [SERVER]      SERVER defaults to "." (the local default instance)

#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "rules/ErrorText.h"
#include "rules/Statements.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* scriptName = "UpdateToval.sql";

// Where the tool wrote the script: beside the executables, unless CHANGEYEAR_SCRIPT_DIR names
// another folder (as it does for the tool).
fs::path scriptFolder()
{
    if (const char* folder = std::getenv("CHANGEYEAR_SCRIPT_DIR"); folder && *folder)
        return fs::path(folder);
#ifdef _WIN32
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return fs::path(path).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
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
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
        std::cerr << "usage: update-toval [SERVER]   (applies " << scriptName << " to SERVER, default \".\")\n";
        return 2;
    }
    const std::string server = argc == 2 ? argv[1] : ".";

    std::vector<std::string> statements;
    try {
        statements = readStatements(scriptFolder() / scriptName);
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
            query.execute();
            for (const auto& message : query.messages())
                std::cout << rules::errorDisplayText(message) << '\n';
        }
    } catch (const db::Error& e) {
        std::cerr << rules::errorDisplayText(e.what()) << '\n';
        return 1;
    }
    return 0;
}
