#pragma once

// One pitch analysis completed during a PitchEngine::process call.
struct PitchFrame
{
    // Input samples from the start of the call up to and including the one that completed the analysis.
    int offset = 0;

    // Detected fundamental in Hz, 0 when unvoiced.
    float hz = 0.0f;
};
