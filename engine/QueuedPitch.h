#pragma once

#include <cstdint>

// A detection waiting until the shifter processes the material it was measured on.
struct QueuedPitch
{
    // Input-sample count the detection refers to.
    std::int64_t position = 0;

    // Detected fundamental in Hz, 0 when unvoiced.
    float hz = 0.0f;

    // Whether the analysis found a pitch.
    bool voiced = false;
};
