#pragma once

#include "FftPlan.h"

#include <cstdint>
#include <vector>

/*
  RealFft: single-precision FFT of a real signal of N samples, through a complex FFT of M = N/2
  points.

  Sizes
    N is even and M = N/2 is a power of two times 1, 3 or 5 (e.g. 4, 8, 24, 40, 3072, 4096, 6144,
    16384). resize() refuses any other N (returning false and keeping the old size). A RealFft of
    size 0 is empty; its transforms do nothing.

  Bin layout (spectrum = N floats = M complex values, bin k in floats 2k (re) and 2k + 1 (im))
    halfBinShift on:  bin k, k < M, is  X[k] = sum_n x[n] exp(-2 pi i n (k + 0.5) / N),
                      the frequency (k + 0.5) fs / N. No bin is special.
    halfBinShift off: bin k, 0 < k < M, is X[k] = sum_n x[n] exp(-2 pi i n k / N).
                      Bin 0 packs the two real values: float 0 = DC (sum_n x[n]),
                      float 1 = Nyquist (sum_n (-1)^n x[n]).

  Scaling
    Neither direction scales: inverse(forward(x)) = N * x, in both modes.

  Steps
    A transform is the calls forwardStep (or inverseStep) with step 0, 1, ..., stepCount() - 1 in
    that order, on one object, with the same arrays and no other transform of that object in
    between; forward() and inverse() run all of them. Only step 0 reads the input and only the last
    step writes the output, so time and spectrum may be the same array. stepCount() is 3 when M is
    a power of two, 8 when M has the factor 3 and 10 when it has the factor 5.

  Memory and threads
    resize() allocates; no step allocates, locks or calls the system. Arrays need no alignment.
    There is no internal locking: one object belongs to one thread at a time. Distinct objects
    share nothing.
*/
class RealFft
{
public:
    // Builds an FFT of N samples (N = 0, or an unsupported N: empty), with or without the half-bin shift; allocates.
    explicit RealFft(std::uint64_t N = 0, bool halfBinShift = false);

    // Rebuilds every table and buffer for N samples; call only between transforms (allocates).
    // Returns false, keeping the old size, when N is not a supported size.
    bool resize(std::uint64_t N);

    // The number of real samples N of one transform.
    std::uint64_t getSize() const noexcept { return 2 * plan.getSize(); }

    // True when bin k stands for (k + 0.5) * fs / N; fixed at construction.
    bool hasHalfBinShift() const noexcept { return halfBinShift; }

    // The complex plan of N/2 points that the middle steps run.
    const FftPlan& getPlan() const noexcept { return plan; }

    // The number of steps of one whole transform (the plan's steps plus packing and unpacking).
    std::uint64_t stepCount() const noexcept { return plan.getSteps().size() + 2; }

    // Runs one step of the forward transform of N floats of time into N/2 complex bins of spectrum.
    void forwardStep(std::uint64_t step, const float* time, float* spectrum) noexcept;

    // Runs one step of the inverse transform of N/2 complex bins of spectrum into N floats of time.
    void inverseStep(std::uint64_t step, const float* spectrum, float* time) noexcept;

    // A whole forward transform: every forwardStep in ascending order.
    void forward(const float* time, float* spectrum) noexcept;

    // A whole inverse transform: every inverseStep in ascending order.
    void inverse(const float* spectrum, float* time) noexcept;

private:
    void packPairs(const float* time) noexcept;
    void unpackBins(float* spectrum) noexcept;
    void repackBins(const float* spectrum) noexcept;
    void unpackPairs(float* time) const noexcept;

    FftPlan plan;
    // Split array of M: the complex spectrum before unpacking (forward output, inverse input).
    std::vector<float> binBuffer;
    // Split array of M: the packed time pairs (forward input, inverse output).
    std::vector<float> pairBuffer;
    // Split array of floor(M/2) + 1: the factors that separate the even and odd halves when unpacking.
    std::vector<float> postTwiddles;
    // Split array of M: the factors exp(-2 pi i j / N) applied to the pairs with the half-bin shift; empty without.
    std::vector<float> preTwiddles;
    bool halfBinShift = false;
};
