#pragma once

#include "SpectralKernels.h"

#include <algorithm>

// Passes over the bands that run in smoothingLanes stretches side by side, shared by the energy
// smoother and the formant envelope. Internal to the engine's spectral code.
namespace SpectralStretches
{
// The band i places from the start of a pass, upward or downward.
template <bool Upward>
float& bandInPass(float* values, int bands, int i) noexcept
{
    return Upward ? values[i] : values[bands - 1 - i];
}

// Runs the recurrence v = step(v, x), each band taking v, over every stretch of smoothingStretch
// bands from rest, the stretches side by side: eight chains in flight instead of one. The last
// stretch may be short, so the stretches run together for as long as all of them have bands.
// Continues from the from-th band of every stretch with the values v, when earlier bands are done.
// The recurrence reads source and writes values, which may be the same.
template <bool Upward, typename Step>
void runStretches(const float* source, float* values, int bands, float (&v)[smoothingLanes], int from,
                  Step step) noexcept
{
    const int stretch = smoothingStretch(bands);
    const auto in = [source, bands](int i) { return Upward ? source[i] : source[bands - 1 - i]; };
    const auto at = [values, bands](int i) -> float& { return bandInPass<Upward>(values, bands, i); };
    const int common = std::clamp(bands - (smoothingLanes - 1) * stretch, 0, stretch);
    for (int j = from; j < common; ++j)
        for (int lane = 0; lane < smoothingLanes; ++lane)
        {
            const int i = lane * stretch + j;
            at(i) = v[lane] = step(v[lane], in(i));
        }
    for (int lane = 0; lane < smoothingLanes; ++lane)
        for (int j = std::max(common, from), length = std::clamp(bands - lane * stretch, 0, stretch); j < length; ++j)
        {
            const int i = lane * stretch + j;
            at(i) = v[lane] = step(v[lane], in(i));
        }
}
} // namespace SpectralStretches
