#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rules {

// What a program of the tool is asked on its command line.
struct CommandLine {
    bool help = false;                        // --help or -h
    bool version = false;                     // --version
    std::vector<std::string> unknownOptions;  // every other argument that begins with "-"
    std::vector<std::string> operands;        // the arguments that are not options, in order
};

// Reads the arguments after the program's name.
CommandLine readCommandLine(int argc, const char* const argv[]);

// The line --version prints: the program's name and the tool's version.
std::string versionLine(std::string_view program);

} // namespace rules
