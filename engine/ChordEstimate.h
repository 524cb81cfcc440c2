#pragma once

#include <cstdint>

// A major or minor triad found in a pitch-class profile, or no chord (root -1, minor 0, mask 0).
struct ChordEstimate
{
    // Root pitch class 0 (C) to 11 (B), or -1 when there is no chord.
    int32_t root = -1;
    // 1 for a minor triad, 0 for a major one or for no chord.
    uint8_t minor = 0;
    // Bit k set for each of the triad's three pitch classes k; 0 when there is no chord.
    uint16_t toneMask = 0;

    bool operator==(const ChordEstimate&) const = default;
};
