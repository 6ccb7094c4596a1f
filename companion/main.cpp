// update-toval: applies the rename script that ChangeYearToval wrote beside itself. It accepts only
// the one rename statement the tool writes (refusing anything else before it connects, exit 2),
// opens the server's master catalogue with the tool's own connection string, checks that the
// database's dates were reset for the year of its new name, and renames it, printing what the
// server says (exit 1 when the server or that check refuses). UpdateToval.bat and UpdateToval.sh
// call it.
//
//   update-toval [SERVER]      SERVER defaults to "." (the local default instance)

#include "companion/RenameScript.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "rules/ErrorText.h"
#include "rules/Statements.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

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

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
        std::cerr << "usage: update-toval [SERVER]   (applies " << scriptName << " to SERVER, default \".\")\n";
        return 2;
    }
    const std::string server = argc == 2 ? argv[1] : ".";

    companion::Rename rename;
    try {
        rename = companion::readRenameScript(scriptFolder() / scriptName);
    } catch (const std::exception& e) {
        std::cerr << rules::errorDisplayText(e.what()) << '\n';
        return 2;
    }

    try {
        db::Connection connection;
        connection.setConnectionString(rules::serverConnectionString(server));
        connection.open();
        companion::checkDatesWereReset(connection, rename);
        db::Query query(&connection);
        query.addLine(rules::renameStatement(rename.databaseName, rename.newName));
        query.execute();
        for (const auto& message : query.messages())
            std::cout << rules::errorDisplayText(message) << '\n';
    } catch (const std::exception& e) {
        std::cerr << rules::errorDisplayText(e.what()) << '\n';
        return 1;
    }
    return 0;
}
