#include "devtools/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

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

ProcessWithOutput startReadingOutput(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                                     const std::string& errorFile)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const pid_t pid = startProcess(args, environment, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + args.at(0) + ": " + std::strerror(-pid));
    }
    return {pid, out[0]};
}

std::string readUntil(int fd, const std::string& marker, std::chrono::milliseconds within)
{
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (marker.empty() || said.find(marker) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    return said;
}

int waitForEnd(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool killChildOnceReady(const std::function<void()>& getReady)
{
    int ready[2];
    if (pipe(ready) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t child = fork();
    if (child < 0) {
        close(ready[0]);
        close(ready[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        close(ready[0]);
        try {
            getReady();
        } catch (...) {
            _exit(1);
        }
        const char done = 'y';
        if (write(ready[1], &done, 1) != 1)
            _exit(2);
        for (;;)
            pause();
    }
    close(ready[1]);
    char done = 'n';
    // A child that ends without a word closes the pipe, and the read returns at once.
    const bool gotReady = read(ready[0], &done, 1) == 1 && done == 'y';
    close(ready[0]);
    kill(child, SIGKILL);
    waitForEnd(child);
    return gotReady;
}

} // namespace devtools
