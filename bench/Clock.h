#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Time as the runner and the programs it starts both read it, so a program can say how long after
// its own launch something happened: the runner stamps BENCH_LAUNCH_NS just before it forks. The
// steady clock is CLOCK_MONOTONIC on Linux, the same for every process; under Wine the runner times
// whole processes instead.
namespace bench {

inline std::int64_t monotonicNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
