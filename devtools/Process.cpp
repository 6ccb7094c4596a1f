#include "devtools/Process.h"

#include <csignal>

extern char** environ;

namespace devtools {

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
    // The child starts with no signal blocked or ignored, whatever its parent does with them, so
    // that a SIGTERM ends it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argStore.at(0).c_str(), actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? pid : -spawned;
}

} // namespace devtools
