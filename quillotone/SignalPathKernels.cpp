/*
 * Mixes the input to mono, measures its peak and energy, and passes samples through a delay ring
 * while mixing dry with wet. The public functions choose a template instance once per call, so the
 * inner loops carry no branch on channel count or mix. Arrays marked __restrict must not overlap
 * where they are written, since the compiler relies on that when it vectorises.
 */
#include "SignalPathKernels.h"

#include "VectorClones.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
QUILLOTONE_INLINE_KERNEL float sanitisedLane(float x) noexcept
{
    // std::isfinite and std::clamp as compares and selects, which vectorise: a non-finite x fails
    // the magnitude test, and the two selects are clamp's own for every finite x, signed zeros
    // included.
    const float raised = x < -signalInputLimit ? -signalInputLimit : x;
    const float clamped = signalInputLimit < raised ? signalInputLimit : raised;
    // The test needs x itself, because an infinity has already been clamped to 4 by now. A NaN
    // fails every comparison and so ends as 0 as well.
    return std::abs(x) <= std::numeric_limits<float>::max() ? clamped : 0.0f;
}

// The largest |x[i]|, as the largest of their bit patterns with the sign cleared: for finite
// floats that order is the order of the magnitudes, and an integer maximum vectorises where a
// float one, bound to its signed zeros, does not.
QUILLOTONE_VECTOR_CLONES float largestMagnitude(const float* __restrict x, int n) noexcept
{
    // Starting from 0 makes an empty run return 0.
    std::uint32_t largest = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, x + i, sizeof bits);
        // Clearing the sign makes -1.0 compare as 0x3f800000, above 0.5 at 0x3f000000. A NaN's
        // pattern would rank above every number, so the input must be finite.
        bits &= 0x7fffffffu;
        largest = largest < bits ? bits : largest;
    }
    float magnitude = 0.0f;
    std::memcpy(&magnitude, &largest, sizeof magnitude);
    return magnitude;
}

template <int channelCount>
QUILLOTONE_VECTOR_CLONES void mixDownChannels(const float* __restrict first, const float* __restrict second,
                                              float* __restrict mono, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        sum += first[i];
        // With one channel, second is null; this compile-time test removes the read altogether.
        if constexpr (channelCount == 2)
            sum += second[i];
        // The mean is clamped, not each channel: 6 and -2 give 2, where clamping first would give
        // 1.
        mono[i] = sanitisedLane(sum / static_cast<float>(channelCount));
    }
}

// Dry and wet have branches of their own because a weight of 0 would not fully silence the other
// signal: 0 times infinity is NaN. In a blend, r = 0.25 gives 0.75 w + 0.25 d.
template <SteadyMix mix>
QUILLOTONE_INLINE_KERNEL float mixed(float w, float d, float dryWeight, float wetWeight) noexcept
{
    if constexpr (mix == SteadyMix::dry)
        return d;
    else if constexpr (mix == SteadyMix::wet)
        return w;
    else
        return wetWeight * w + dryWeight * d;
}

template <SteadyMix mix>
QUILLOTONE_VECTOR_CLONES void exchangeChannel(float* __restrict channel, float* __restrict ring,
                                              const float* __restrict wet, float r, int n) noexcept
{
    const float wetWeight = 1.0f - r;
    for (int i = 0; i < n; ++i)
    {
        // The order matters: the delayed sample is read before its slot is overwritten, and the
        // input is stored before the output replaces it in channel. The slots are taken as
        // contiguous, so a run must stop at the ring's end.
        const float d = ring[i];
        ring[i] = sanitisedLane(channel[i]);
        channel[i] = mixed<mix>(wet[i], d, r, wetWeight);
    }
}

template <SteadyMix mix>
QUILLOTONE_VECTOR_CLONES void exchangeMono(float* __restrict out, float* __restrict ring, const float* __restrict mono,
                                           const float* __restrict wet, float r, int n) noexcept
{
    const float wetWeight = 1.0f - r;
    for (int i = 0; i < n; ++i)
    {
        const float d = ring[i];
        // Stored as it comes, unlike in exchangeChannel: the mix from mixDownToMono is already
        // clamped and finite.
        ring[i] = mono[i];
        out[i] = mixed<mix>(wet[i], d, r, wetWeight);
    }
}
} // namespace

float mixDownToMono(const float* left, const float* right, float* mono, int n) noexcept
{
    if (right == nullptr)
        mixDownChannels<1>(left, nullptr, mono, n);
    else
        mixDownChannels<2>(left, right, mono, n);
    // Measured after sanitising, so the peak is at most 4 and the input is finite, as
    // largestMagnitude requires.
    return largestMagnitude(mono, n);
}

QUILLOTONE_VECTOR_CLONES double sumOfSquaresInDouble(const float* mono, int n) noexcept
{
    // Eight separate sums let the loop vectorise without reordering additions, which strict
    // floating-point rules forbid for a single running sum.
    constexpr int lanes = 8;
    double lane[lanes] = {};
    // For n = 19, whole is 16 and the last 3 samples are added one by one below.
    const int whole = n - n % lanes;
    for (int i = 0; i < whole; i += lanes)
        for (int k = 0; k < lanes; ++k)
            lane[k] += static_cast<double>(mono[i + k]) * static_cast<double>(mono[i + k]);

    // Another pairing could round differently, so changing this order can change the result.
    double sum = ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7]));
    for (int i = whole; i < n; ++i)
        sum += static_cast<double>(mono[i]) * static_cast<double>(mono[i]);
    return sum;
}

// Call once for each stretch of the ring: a second call over the same slots would read back what
// the first has just stored, and the delay would be lost.
void exchangeChannelRun(float* channel, float* ring, const float* wet, SteadyMix mix, float r, int n) noexcept
{
    switch (mix)
    {
        case SteadyMix::dry:
            return exchangeChannel<SteadyMix::dry>(channel, ring, wet, r, n);
        case SteadyMix::wet:
            return exchangeChannel<SteadyMix::wet>(channel, ring, wet, r, n);
        case SteadyMix::blend:
            return exchangeChannel<SteadyMix::blend>(channel, ring, wet, r, n);
    }
}

// Here input and output are separate arrays, so mono keeps its samples after the call.
void exchangeMonoRun(float* out, float* ring, const float* mono, const float* wet, SteadyMix mix, float r,
                     int n) noexcept
{
    switch (mix)
    {
        case SteadyMix::dry:
            return exchangeMono<SteadyMix::dry>(out, ring, mono, wet, r, n);
        case SteadyMix::wet:
            return exchangeMono<SteadyMix::wet>(out, ring, mono, wet, r, n);
        case SteadyMix::blend:
            return exchangeMono<SteadyMix::blend>(out, ring, mono, wet, r, n);
    }
}
