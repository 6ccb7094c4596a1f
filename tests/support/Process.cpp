#include "tests/support/Process.h"

extern char** environ;

namespace testsupport {

pid_t startProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                   const posix_spawn_file_actions_t* actions)
{
    std::vector<std::string> argStore = args;
    std::vector<char*> argv;
    for (auto& arg : argStore)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Of two entries of one name, the first counts.
    std::vector<std::string> entries = environment;
    for (char** e = environ; *e; ++e)
        entries.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argStore.at(0).c_str(), actions, nullptr, argv.data(), envp.data());
    return spawned == 0 ? pid : -spawned;
}

} // namespace testsupport
