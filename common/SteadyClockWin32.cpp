#include "SteadyClock.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The performance counter is one machine-wide time base, the same in every process, which the
// cross-process heartbeat comparison relies on. Its frequency is fixed at boot, so it is read once.
namespace
{
std::int64_t counterFrequency() noexcept
{
    LARGE_INTEGER frequency {};
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart > 0 ? frequency.QuadPart : 1;
}

const std::int64_t ticksPerSecond = counterFrequency();
}

std::int64_t steadyMillis() noexcept
{
    LARGE_INTEGER counter {};
    QueryPerformanceCounter(&counter);

    // Whole seconds and the remainder apart: ticks times 10^9 would overflow after minutes of uptime.
    const std::int64_t ticks = counter.QuadPart;
    const std::int64_t seconds = ticks / ticksPerSecond;
    const std::int64_t remainder = ticks % ticksPerSecond;
    const std::int64_t nanoseconds = seconds * 1'000'000'000 + remainder * 1'000'000'000 / ticksPerSecond;
    return nanoseconds / 1'000'000;
}
