#include "SteadyClock.h"

#include <chrono>

// std::chrono::steady_clock is CLOCK_MONOTONIC on Linux and the performance counter on Windows:
// both are one machine-wide time base, which the cross-process heartbeat comparison relies on.
std::int64_t steadyMillis() noexcept
{
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds> (sinceEpoch).count();
    return static_cast<std::int64_t> (nanoseconds / 1000000);
}
