#pragma once

#include <algorithm>
#include <cmath>

// The per-sample passes of Quillotone's signal path over one chunk, as plain loops over
// contiguous arrays so that the compiler vectorises them; each gives exactly the values of the
// sample-by-sample path it replaces.

// Input samples beyond this are clamped, in the mono mix and the dry lanes alike.
constexpr float signalInputLimit = 4.0f;

// A host sample made safe for the signal path: clamped to the input limit, 0 when not finite.
inline float sanitisedSample(float x) noexcept
{
    return std::isfinite(x) ? std::clamp(x, -signalInputLimit, signalInputLimit) : 0.0f;
}

// How the delayed dry signal d and the wet signal w make an output sample while the bypass ramp
// is at rest: d alone, w alone, or (1 - r) w + r d.
enum class SteadyMix
{
    dry,
    wet,
    blend
};

// mono[i] = sanitisedSample(the mean of left[i] and right[i], or left[i] alone when right is
// null), for i < n, the channels summed from 0 in that order; returns the largest |mono[i]| (0 for none).
float mixDownToMono(const float* left, const float* right, float* mono, int n) noexcept;

// The sum of mono[i]^2 for i < n in double precision, added in eight interleaved lanes (lane
// i mod 8) combined in a fixed order, then the last n mod 8 squares in order. Each square is exact
// in double; the sum differs from a running sum by double-precision rounding only, far below
// anything the gate's level in decibels resolves, and is the same on every machine.
double sumOfSquaresInDouble(const float* mono, int n) noexcept;

// One delay-ring run of a lane that keeps its own channel: for i < n, the ring slot's delayed
// sample d is mixed with wet[i] into channel[i], and the slot takes the sanitised channel[i].
void exchangeChannelRun(float* channel, float* ring, const float* wet, SteadyMix mix, float r, int n) noexcept;

// One delay-ring run of the mono lane: for i < n, the slot's delayed sample d is mixed with wet[i]
// into out[i], and the slot takes mono[i].
void exchangeMonoRun(float* out, float* ring, const float* mono, const float* wet, SteadyMix mix, float r,
                     int n) noexcept;
