#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// Time as the runner and the programs it starts both read it, so a program can say how long after
// its own launch something happened: the runner stamps BENCH_LAUNCH_NS just before it forks.
namespace bench {

inline std::int64_t monotonicNanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Microseconds since the runner launched this process; -1 when not started by the runner.
inline std::int64_t microsSinceLaunch()
{
    const char* stamp = std::getenv("BENCH_LAUNCH_NS");
    if (!stamp)
        return -1;
    return (monotonicNanos() - std::strtoll(stamp, nullptr, 10)) / 1000;
}

// One figure on standard output, "name value", for the runner to read.
inline void report(const char* name, std::int64_t value)
{
    std::printf("%s %lld\n", name, static_cast<long long>(value));
    std::fflush(stdout);
}

} // namespace bench
