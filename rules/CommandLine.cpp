#include "rules/CommandLine.h"

#include "rules/Version.h"

namespace rules {

CommandLine readCommandLine(int argc, const char* const argv[])
{
    CommandLine asked;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h")
            asked.help = true;
        else if (argument == "--version")
            asked.version = true;
        else if (argument.size() > 1 && argument.front() == '-')
            asked.unknownOptions.emplace_back(argument);
        else
            asked.operands.emplace_back(argument);
    }
    return asked;
}

std::string versionLine(std::string_view program)
{
    return std::string(program) + " " + version;
}

} // namespace rules
