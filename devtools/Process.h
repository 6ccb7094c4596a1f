#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <spawn.h>

namespace devtools {

// Starts the program at args[0] with `environment` (NAME=VALUE) ahead of this process's own
// entries, so that they win; returns its process id, or the error number of posix_spawn as a
// negative value.
pid_t startProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                   const posix_spawn_file_actions_t* actions);

// A started program and the reading end of a pipe from its standard output; the caller closes it.
struct ProcessWithOutput {
    pid_t pid;
    int output;
};

// Starts the program as startProcess does, its standard output into a pipe and, when `errorFile` is
// named, its standard error appended to that file. Throws std::runtime_error when it cannot start.
ProcessWithOutput startReadingOutput(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                                     const std::string& errorFile = {});

// What a program writes to `fd` until `marker` stands in it (an empty marker: until the program
// closes its end), the program closes its end, or `within` has passed.
std::string readUntil(int fd, const std::string& marker, std::chrono::milliseconds within);

// Waits until the child `pid` has ended; returns its status as waitpid gives it.
int waitForEnd(pid_t pid);

// Runs `getReady` in a forked child, which then says it is ready and waits; once it has said so (or
// has ended), kills it with SIGKILL, so that nothing of it ends in order, as when a machine dies.
// Returns whether the child got ready: false when `getReady` threw. The child never returns into
// the caller's code, so none of the caller's objects is destroyed twice.
bool killChildOnceReady(const std::function<void()>& getReady);

} // namespace devtools
