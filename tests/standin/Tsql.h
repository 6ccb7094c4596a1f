#pragma once

// FreeTDS's command-line client, tsql, run on a script: a client of SQL Server we did not write.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace standintest {

inline bool tsqlInstalled()
{
    return std::system("command -v tsql >/dev/null 2>&1") == 0;
}

// Runs tsql with the arguments (quoted by the caller where they need it) on the script, its files
// in `folder`; returns its exit status and what it printed, standard error included.
inline std::pair<int, std::string> runTsql(const std::string& arguments, const std::string& script,
                                           const std::filesystem::path& folder)
{
    const auto input = folder / "tsql.in";
    const auto output = folder / "tsql.out";
    std::ofstream(input) << script;
    const std::string command = "tsql " + arguments + " < '" + input.string() + "' > '" + output.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(output);
    return {status, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
}

} // namespace standintest
