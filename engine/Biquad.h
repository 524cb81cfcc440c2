#pragma once

// A second-order filter section in transposed direct form II; the default passes its input unchanged.
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    // A Butterworth low-pass (Q = 1/sqrt 2) at cutoffHz for the given sample rate, with cleared state.
    static Biquad designLowPass(double sampleRate, double cutoffHz) noexcept;

    // Filters one sample.
    float processSample(float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // Clears the filter's memory, keeping its coefficients.
    void reset() noexcept { z1 = z2 = 0.0f; }
};
