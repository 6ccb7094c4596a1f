#pragma once

#include <string>
#include <vector>

#include <spawn.h>

namespace devtools {

// Starts the program at args[0] with `environment` (NAME=VALUE) ahead of this process's own
// entries, so that they win; returns its process id, or the error number of posix_spawn as a
// negative value.
pid_t startProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                   const posix_spawn_file_actions_t* actions);

} // namespace devtools
