#pragma once

#include "FftStep.h"
#include "Pow2Fft.h"

#include <cstdint>
#include <vector>

// Unscaled complex DFT of n points on split arrays, for n a power of two times 1, 3 or 5.
// The power-of-two factor (innerSize) goes to a Pow2Fft; an odd factor (outerSize) of 3 or 5 is
// handled by regrouping the input into outerSize blocks, transforming each block, twiddling, and
// one radix-3 or radix-5 pass. The work is an ordered step list so it can be run in pieces.
class FftPlan
{
public:
    // True when the odd part of n is 1, 3 or 5 (or n is 0).
    static bool isSupportedSize(std::uint64_t n) noexcept;

    // Factorises n and builds the tables and the step list (allocates). n = 0 gives an empty plan.
    // Returns false, leaving the plan as it was, when n is not a supported size.
    bool resize(std::uint64_t n);

    // The number of complex points of one transform.
    std::uint64_t getSize() const noexcept { return innerSize * outerSize; }

    // The largest power of two dividing the size (1 for size 0).
    std::uint64_t getInnerSize() const noexcept { return innerSize; }

    // size / innerSize: 1, 3 or 5 (0 for size 0).
    std::uint64_t getOuterSize() const noexcept { return outerSize; }

    // The ordered steps of one transform.
    const std::vector<FftStep>& getSteps() const noexcept { return steps; }

    // Runs one step of the forward transform; every step of one transform gets the same arrays.
    // in and out are split arrays of getSize() values and must not overlap.
    void runStepForward(const FftStep& step, const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept;

    // Runs one step of the inverse transform (every factor conjugated).
    void runStepInverse(const FftStep& step, const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept;

    // One forward Pow2Fft transform of innerSize values (a copy when innerSize is 1).
    void innerForward(const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept;

    // One inverse Pow2Fft transform of innerSize values (a copy when innerSize is 1).
    void innerInverse(const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept;

    // In place, for every k < count: the forward length-3 DFT across re/im[k], [k + count], [k + 2 count].
    static void radix3PassForward(float* re, float* im, std::uint64_t count) noexcept;

    // The inverse length-3 pass.
    static void radix3PassInverse(float* re, float* im, std::uint64_t count) noexcept;

    // In place, for every k < count: the forward length-5 DFT across re/im[k + j * count], j = 0..4.
    static void radix5PassForward(float* re, float* im, std::uint64_t count) noexcept;

    // The inverse length-5 pass.
    static void radix5PassInverse(float* re, float* im, std::uint64_t count) noexcept;

private:
    template <bool inverseDirection>
    void runStep(const FftStep& step, const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept;

    Pow2Fft inner;
    std::uint64_t innerSize = 1;
    std::uint64_t outerSize = 0;
    // Split array of n: the input regrouped into outerSize blocks of innerSize values.
    std::vector<float> blockScratch;
    // (outerSize - 1) * innerSize twiddles T[(j - 1) * innerSize + k] = exp(-2 pi i k j / n).
    std::vector<float> twiddleRe;
    std::vector<float> twiddleIm;
    std::vector<FftStep> steps;
};
