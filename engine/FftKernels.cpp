/*
 * Provides the loops that an FFT over split real and imaginary arrays needs: complex
 * multiplication by a factor table, sorting samples into blocks, and rounding of table entries.
 * The two public multiply functions fix the conjugation as a template argument, so the sign is
 * settled at compile time, and multiply then picks a loop by comparing pointers. No function keeps
 * state or allocates.
 */
#include "FftKernels.h"

#include "VectorClones.h"

#include <cmath>

namespace
{
// The in-place and out-of-place loops are kept apart so each can promise the compiler that its
// arrays do not overlap, which is what lets it vectorise without run-time alias checks.
template <bool conjugate>
QUILLOTONE_VECTOR_CLONES void multiplyInPlace(float* __restrict re, float* __restrict im, const float* __restrict wRe,
                                              const float* __restrict wIm, std::uint64_t count) noexcept
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        // Both parts are read before either is written, because im[i] still needs the old re[i].
        // With 1+2i and factor 3+4i the result is -5+10i; conjugated, d becomes -4 and the result
        // is 11+2i.
        const float a = re[i], b = im[i];
        const float c = wRe[i], d = conjugate ? -wIm[i] : wIm[i];
        re[i] = a * c - b * d;
        im[i] = a * d + b * c;
    }
}

template <bool conjugate>
QUILLOTONE_VECTOR_CLONES void multiplyInto(float* __restrict outRe, float* __restrict outIm,
                                           const float* __restrict inRe, const float* __restrict inIm,
                                           const float* __restrict wRe, const float* __restrict wIm,
                                           std::uint64_t count) noexcept
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const float a = inRe[i], b = inIm[i];
        const float c = wRe[i], d = conjugate ? -wIm[i] : wIm[i];
        outRe[i] = a * c - b * d;
        outIm[i] = a * d + b * c;
    }
}

template <bool conjugate>
void multiply(float* outRe, float* outIm, const float* inRe, const float* inIm, const float* wRe, const float* wIm,
              std::uint64_t count) noexcept
{
    // Input and output must be either identical in both parts or fully disjoint. A partial
    // overlap, or just one shared array, would reach multiplyInto and break its no-overlap
    // promise, which is undefined behaviour.
    if (outRe == inRe && outIm == inIm)
        multiplyInPlace<conjugate>(outRe, outIm, wRe, wIm, count);
    else
        multiplyInto<conjugate>(outRe, outIm, inRe, inIm, wRe, wIm, count);
}
} // namespace

void multiplyTwiddles(float* outRe, float* outIm, const float* inRe, const float* inIm, const float* wRe,
                      const float* wIm, std::uint64_t count) noexcept
{
    multiply<false>(outRe, outIm, inRe, inIm, wRe, wIm, count);
}

void multiplyConjTwiddles(float* outRe, float* outIm, const float* inRe, const float* inIm, const float* wRe,
                          const float* wIm, std::uint64_t count) noexcept
{
    multiply<true>(outRe, outIm, inRe, inIm, wRe, wIm, count);
}

QUILLOTONE_VECTOR_CLONES void deinterleave3(const float* __restrict src, float* __restrict dst,
                                            std::uint64_t n) noexcept
{
    float* __restrict d0 = dst;
    float* __restrict d1 = dst + n;
    float* __restrict d2 = dst + 2 * n;
    // n is the length of one block, so src and dst hold 3n values each. With n = 2, the values 0 1
    // 2 3 4 5 become 0 3 1 4 2 5.
    for (std::uint64_t i = 0; i < n; ++i)
    {
        d0[i] = src[3 * i];
        d1[i] = src[3 * i + 1];
        d2[i] = src[3 * i + 2];
    }
}

QUILLOTONE_VECTOR_CLONES void deinterleave5(const float* __restrict src, float* __restrict dst,
                                            std::uint64_t n) noexcept
{
    float* __restrict d0 = dst;
    float* __restrict d1 = dst + n;
    float* __restrict d2 = dst + 2 * n;
    float* __restrict d3 = dst + 3 * n;
    float* __restrict d4 = dst + 4 * n;
    // With n = 2, the values 0 to 9 become 0 5 1 6 2 7 3 8 4 9.
    for (std::uint64_t i = 0; i < n; ++i)
    {
        d0[i] = src[5 * i];
        d1[i] = src[5 * i + 1];
        d2[i] = src[5 * i + 2];
        d3[i] = src[5 * i + 3];
        d4[i] = src[5 * i + 4];
    }
}

void roundedTwiddle(double angle, float& re, float& im) noexcept
{
    // The cast drops the extra digits although the variable is a double; cosine and sine are then
    // taken in double precision of that rounded angle. Using the unrounded angle could change the
    // last bits of table entries.
    const double rounded = static_cast<float>(angle);
    re = static_cast<float>(std::cos(rounded));
    im = static_cast<float>(std::sin(rounded));
}
