#include "SteadyClock.h"

#include <chrono>

// On POSIX systems std::chrono::steady_clock reads CLOCK_MONOTONIC, one machine-wide time base
// shared by every process, which the cross-process heartbeat comparison relies on.
std::int64_t steadyMillis() noexcept
{
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
    return static_cast<std::int64_t>(nanoseconds / 1000000);
}
