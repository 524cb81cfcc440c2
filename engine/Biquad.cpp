#include "Biquad.h"

#include <cmath>
#include <numbers>

Biquad Biquad::designLowPass(double sampleRate, double cutoffHz) noexcept
{
    // Designed in double: single-precision cosines near w = 0 would leave the gain visibly off 1.
    const double w = 2.0 * std::numbers::pi * cutoffHz / sampleRate;
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double a0 = 1.0 + alpha;

    Biquad filter;
    filter.b0 = static_cast<float>((1.0 - cosW) / 2.0 / a0);
    filter.b1 = static_cast<float>((1.0 - cosW) / a0);
    filter.b2 = filter.b0;
    filter.a1 = static_cast<float>(-2.0 * cosW / a0);
    filter.a2 = static_cast<float>((1.0 - alpha) / a0);
    return filter;
}
