#pragma once

#include <cstdint>

// Milliseconds of the machine's monotonic steady clock, truncated toward zero. Every process reads
// the same time base, so heartbeats written by one process compare with the clock of another.
// Safe on the audio thread: no allocation, no lock.
std::int64_t steadyMillis() noexcept;
