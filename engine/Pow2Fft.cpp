/*
 * Computes unscaled power-of-two DFTs on split real and imaginary arrays, forward and inverse from
 * the same tables. `resize` must come first, since it fills the twiddle tables and the scratch
 * buffer the transforms read. `run` recurses down to a base case of 4, 2 or 1 points, quadrupling
 * the stride at each level, and `radix4Pass` combines the quarter spectra on the way back up while
 * the data swaps between two buffers. The pass at stride 1 and full size vectorises over output
 * bins, whereas the others vectorise over the interleaved transforms. Direction is a template
 * parameter, so one body serves both.
 */
#include "Pow2Fft.h"

#include "FftKernels.h"
#include "VectorClones.h"

#include <numbers>

namespace
{
// The four outputs of one radix-4 butterfly.
struct Butterfly4
{
    float o0r, o0i, o1r, o1i, o2r, o2i, o3r, o3i;
};

// The radix-4 butterfly on four already twiddled values: forward, out1 = (a0 - a2) - i (a1 - a3)
// and out3 = (a0 - a2) + i (a1 - a3); the inverse swaps the two.
template <bool inverseDirection>
QUILLOTONE_INLINE_KERNEL Butterfly4 radix4Butterfly(float a0r, float a0i, float a1r, float a1i, float a2r, float a2i,
                                                    float a3r, float a3i) noexcept
{
    const float sumEvenR = a0r + a2r, sumEvenI = a0i + a2i;
    const float difEvenR = a0r - a2r, difEvenI = a0i - a2i;
    const float sumOddR = a1r + a3r, sumOddI = a1i + a3i;
    const float difOddR = a1r - a3r, difOddI = a1i - a3i;
    // Multiplying by -i needs no product: -i (x + iy) = y - ix, so the parts swap and one changes
    // sign. With a1 = 1 and the other inputs 0, minusI is -i, which is the forward factor exp(-2
    // pi i / 4) expected in out1.
    const float minusIR = difEvenR + difOddI, minusII = difEvenI - difOddR;
    const float plusIR = difEvenR - difOddI, plusII = difEvenI + difOddR;
    if constexpr (inverseDirection)
        return { sumEvenR + sumOddR, sumEvenI + sumOddI, plusIR,  plusII,
                 sumEvenR - sumOddR, sumEvenI - sumOddI, minusIR, minusII };
    else
        return { sumEvenR + sumOddR, sumEvenI + sumOddI, minusIR, minusII,
                 sumEvenR - sumOddR, sumEvenI - sumOddI, plusIR,  plusII };
}

// One radix-4 butterfly column: count independent transforms that share the twiddles w1..w3,
// each reading a_r from the runs i_r and writing the runs o_r. All runs are contiguous and
// disjoint, so the loop over the transforms vectorises.
template <bool inverseDirection, bool unitTwiddles, std::uint64_t fixedCount>
QUILLOTONE_INLINE_KERNEL void
butterfly4(const float* __restrict i0r, const float* __restrict i0i, const float* __restrict i1r,
           const float* __restrict i1i, const float* __restrict i2r, const float* __restrict i2i,
           const float* __restrict i3r, const float* __restrict i3i, float* __restrict o0r, float* __restrict o0i,
           float* __restrict o1r, float* __restrict o1i, float* __restrict o2r, float* __restrict o2i,
           float* __restrict o3r, float* __restrict o3i, float w1r, float w1i, float w2r, float w2i, float w3r,
           float w3i, std::uint64_t runLength) noexcept
{
    // Short runs get their length at compile time, so they become straight-line vector code
    // instead of a loop whose set-up costs as much as its body.
    const std::uint64_t count = fixedCount != 0 ? fixedCount : runLength;
    // The table holds forward factors only, so the inverse conjugates them here. This covers the
    // twiddles alone; the sign of i inside the butterfly is swapped separately by
    // `radix4Butterfly`, and the inverse needs both.
    if constexpr (inverseDirection)
    {
        w1i = -w1i;
        w2i = -w2i;
        w3i = -w3i;
    }
    for (std::uint64_t u = 0; u < count; ++u)
    {
        const float a0r = i0r[u], a0i = i0i[u];
        float a1r = i1r[u], a1i = i1i[u];
        float a2r = i2r[u], a2i = i2i[u];
        float a3r = i3r[u], a3i = i3i[u];
        if constexpr (!unitTwiddles)
        {
            // Each product reads both parts of its input, so the results go to new names first and
            // replace the inputs only when all three are done.
            const float x1 = a1r * w1r - a1i * w1i, y1 = a1r * w1i + a1i * w1r;
            const float x2 = a2r * w2r - a2i * w2i, y2 = a2r * w2i + a2i * w2r;
            const float x3 = a3r * w3r - a3i * w3i, y3 = a3r * w3i + a3i * w3r;
            a1r = x1, a1i = y1, a2r = x2, a2i = y2, a3r = x3, a3i = y3;
        }
        const Butterfly4 y = radix4Butterfly<inverseDirection>(a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i);
        o0r[u] = y.o0r, o0i[u] = y.o0i, o1r[u] = y.o1r, o1i[u] = y.o1i;
        o2r[u] = y.o2r, o2i[u] = y.o2i, o3r[u] = y.o3r, o3i[u] = y.o3i;
    }
}

// The top pass has stride 1: the four inputs of output k are in[4k .. 4k + 3], and every k has
// its own twiddles, read here from contiguous runs so that the loop over k vectorises.
template <bool inverseDirection>
QUILLOTONE_VECTOR_CLONES void
topButterflyRuns(const float* __restrict inRe, const float* __restrict inIm, float* __restrict o0r,
                 float* __restrict o0i, float* __restrict o1r, float* __restrict o1i, float* __restrict o2r,
                 float* __restrict o2i, float* __restrict o3r, float* __restrict o3i, const float* __restrict w1r,
                 const float* __restrict w1i, const float* __restrict w2r, const float* __restrict w2i,
                 const float* __restrict w3r, const float* __restrict w3i, std::uint64_t q) noexcept
{
    // Flips the imaginary part of each factor for the inverse. A multiplier keeps the loop free of
    // branches, and k = 0 goes through the products like any other bin.
    const float sign = inverseDirection ? -1.0f : 1.0f;
    for (std::uint64_t k = 0; k < q; ++k)
    {
        // With 16 points q is 4, so k = 1 reads in[4 .. 7] and its results land in bins 1, 5, 9
        // and 13 through the four output pointers.
        const float a0r = inRe[4 * k], a0i = inIm[4 * k];
        const float b1r = inRe[4 * k + 1], b1i = inIm[4 * k + 1];
        const float b2r = inRe[4 * k + 2], b2i = inIm[4 * k + 2];
        const float b3r = inRe[4 * k + 3], b3i = inIm[4 * k + 3];
        const float c1 = w1r[k], s1 = sign * w1i[k];
        const float c2 = w2r[k], s2 = sign * w2i[k];
        const float c3 = w3r[k], s3 = sign * w3i[k];
        const float a1r = b1r * c1 - b1i * s1, a1i = b1r * s1 + b1i * c1;
        const float a2r = b2r * c2 - b2i * s2, a2i = b2r * s2 + b2i * c2;
        const float a3r = b3r * c3 - b3i * s3, a3i = b3r * s3 + b3i * c3;
        const Butterfly4 y = radix4Butterfly<inverseDirection>(a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i);
        o0r[k] = y.o0r, o0i[k] = y.o0i, o1r[k] = y.o1r, o1i[k] = y.o1i;
        o2r[k] = y.o2r, o2i[k] = y.o2i, o3r[k] = y.o3r, o3i[k] = y.o3i;
    }
}

// Cuts the output into its four quarters and the table into its six runs of q floats. Each run
// becomes a parameter of its own because `__restrict` promises disjointness per pointer, which a
// single base pointer with offsets would not express.
template <bool inverseDirection>
void topButterflies(const float* inRe, const float* inIm, float* outRe, float* outIm, const float* w,
                    std::uint64_t q) noexcept
{
    topButterflyRuns<inverseDirection>(inRe, inIm, outRe, outIm, outRe + q, outIm + q, outRe + 2 * q, outIm + 2 * q,
                                       outRe + 3 * q, outIm + 3 * q, w, w + q, w + 2 * q, w + 3 * q, w + 4 * q,
                                       w + 5 * q, q);
}

// `stride` interleaved two-point transforms: first elements fill in[0 .. stride), second ones the
// next `stride` values. No direction is needed, as exp(-i pi) and exp(+i pi) are both -1. For 8
// points it runs at stride 4 and pairs x[0] with x[4], x[1] with x[5] and so on.
QUILLOTONE_VECTOR_CLONES void butterfly2(const float* __restrict inRe, const float* __restrict inIm,
                                         float* __restrict outRe, float* __restrict outIm,
                                         std::uint64_t stride) noexcept
{
    for (std::uint64_t u = 0; u < stride; ++u)
    {
        const float ar = inRe[u], ai = inIm[u], br = inRe[u + stride], bi = inIm[u + stride];
        outRe[u] = ar + br;
        outIm[u] = ai + bi;
        outRe[u + stride] = ar - br;
        outIm[u + stride] = ai - bi;
    }
}

// One radix-4 pass with stride > 1: for every k, a butterfly column over the `stride` transforms,
// which share their twiddles W[k t], W[2k t] and W[3k t].
template <bool inverseDirection, std::uint64_t fixedStride>
QUILLOTONE_VECTOR_CLONES void radix4Columns(const float* twiddles, std::uint64_t size, std::uint64_t m,
                                            std::uint64_t stride, const float* inRe, const float* inIm, float* outRe,
                                            float* outIm) noexcept
{
    const std::uint64_t q = m / 4;
    const std::uint64_t s = fixedStride != 0 ? fixedStride : stride;
    const std::uint64_t qs = q * s;
    // W[k] for m points equals W[k * size / m] in the table for `size` points, so one table serves
    // every level. This needs m to divide `size`.
    const std::uint64_t twiddleStep = size / m;
    for (std::uint64_t k = 0; k < q; ++k)
    {
        // Bin k of quarter spectrum r sits at (4k + r) * s + u for transform u, and output bin k +
        // r * q goes to (k + r * q) * s + u.
        const float* i0r = inRe + 4 * k * s;
        const float* i0i = inIm + 4 * k * s;
        float* o0r = outRe + k * s;
        float* o0i = outIm + k * s;
        if (k == 0)
        {
            // All three twiddles are 1 here; skipping the products leaves the values unchanged.
            butterfly4<inverseDirection, true, fixedStride>(
                i0r, i0i, i0r + s, i0i + s, i0r + 2 * s, i0i + 2 * s, i0r + 3 * s, i0i + 3 * s, o0r, o0i, o0r + qs,
                o0i + qs, o0r + 2 * qs, o0i + 2 * qs, o0r + 3 * qs, o0i + 3 * qs, 1, 0, 1, 0, 1, 0, s);
            continue;
        }
        // The factor 2 steps over (re, im) pairs. For size 64 and m 16 the step is 4, so k = 3
        // reads W[12], W[24] and W[36]. The highest index, 3 (q - 1) * size / m, stays below the
        // 3/4 * size entries stored.
        const float* w1 = twiddles + 2 * (k * twiddleStep);
        const float* w2 = twiddles + 2 * (2 * k * twiddleStep);
        const float* w3 = twiddles + 2 * (3 * k * twiddleStep);
        butterfly4<inverseDirection, false, fixedStride>(i0r, i0i, i0r + s, i0i + s, i0r + 2 * s, i0i + 2 * s,
                                                         i0r + 3 * s, i0i + 3 * s, o0r, o0i, o0r + qs, o0i + qs,
                                                         o0r + 2 * qs, o0i + 2 * qs, o0r + 3 * qs, o0i + 3 * qs, w1[0],
                                                         w1[1], w2[0], w2[1], w3[0], w3[1], s);
    }
}
} // namespace

void Pow2Fft::resize(std::uint64_t m)
{
    size = m;
    // The largest factor used is W[3k] with k < m / 4, so three quarters of the circle are enough.
    const std::uint64_t twiddleCount = 3 * m / 4;
    twiddles.assign(2 * twiddleCount, 0.0f);
    for (std::uint64_t k = 0; k < twiddleCount; ++k)
        roundedTwiddle((static_cast<double>(k) * (-2.0 * std::numbers::pi)) / static_cast<double>(m), twiddles[2 * k],
                       twiddles[2 * k + 1]);
    scratch.assign(2 * m, 0.0f);

    const std::uint64_t q = m / 4;
    topTwiddles.assign(6 * q, 0.0f);
    for (std::uint64_t k = 0; k < q; ++k)
        for (std::uint64_t r = 1; r <= 3; ++r)
        {
            // Needs `twiddles` already filled. For m = 16, r = 3 and k = 2, W[6] is copied from
            // twiddles[12] and [13] to topTwiddles[18] and [22]. Below 4 points q is 0 and the
            // table stays empty.
            topTwiddles[(2 * r - 2) * q + k] = twiddles[2 * r * k];
            topTwiddles[(2 * r - 1) * q + k] = twiddles[2 * r * k + 1];
        }
}

void Pow2Fft::forward(const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
{
    // The scratch buffer holds m real parts followed by m imaginary parts. It belongs to the
    // object, so two transforms through `forward` or `inverse` must not run on one object at the
    // same time; `runForward` and `runInverse` take the caller's buffer instead.
    run<false>(size, 1, inRe, inIm, outRe, outIm, scratch.data(), scratch.data() + size);
}

void Pow2Fft::inverse(const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
{
    run<true>(size, 1, inRe, inIm, outRe, outIm, scratch.data(), scratch.data() + size);
}

// From 8 points up, m must be a power of two no larger than `size`, because the passes take their
// factors from the table built for `size`.
void Pow2Fft::runForward(std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm, float* outRe,
                         float* outIm, float* tmpRe, float* tmpIm) const noexcept
{
    run<false>(m, stride, inRe, inIm, outRe, outIm, tmpRe, tmpIm);
}

void Pow2Fft::runInverse(std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm, float* outRe,
                         float* outIm, float* tmpRe, float* tmpIm) const noexcept
{
    run<true>(m, stride, inRe, inIm, outRe, outIm, tmpRe, tmpIm);
}

void Pow2Fft::radix4PassForward(std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm,
                                float* outRe, float* outIm) const noexcept
{
    radix4Pass<false>(m, stride, inRe, inIm, outRe, outIm);
}

void Pow2Fft::radix4PassInverse(std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm,
                                float* outRe, float* outIm) const noexcept
{
    radix4Pass<true>(m, stride, inRe, inIm, outRe, outIm);
}

// The buffers change roles at each level so that the last pass always writes to out. For 64 points
// at stride 1, the 4-point base at stride 16 goes from in to out, the 16-point pass from out to
// tmp, and the 64-point pass from tmp to out.
template <bool inverseDirection>
void Pow2Fft::run(std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm, float* outRe,
                  float* outIm, float* tmpRe, float* tmpIm) const noexcept
{
    if (m >= 8)
    {
        // The four decimated sequences x[4j + r] of all `stride` transforms interleave with stride
        // 4 * stride, so one recursive call transforms them all, into tmp; out serves as its tmp.
        run<inverseDirection>(m / 4, 4 * stride, inRe, inIm, tmpRe, tmpIm, outRe, outIm);
        radix4Pass<inverseDirection>(m, stride, tmpRe, tmpIm, outRe, outIm);
    }
    else if (m == 4)
    {
        // Four single values already are their own quarter spectra, so this reads the input
        // directly and leaves tmp untouched.
        radix4Pass<inverseDirection>(4, stride, inRe, inIm, outRe, outIm);
    }
    else if (m == 2)
    {
        butterfly2(inRe, inIm, outRe, outIm, stride);
    }
    else if (m == 1)
    {
        // A one-point DFT is its input. The recursion stops at 2 or 4 points, so this serves only
        // a caller asking for m = 1.
        for (std::uint64_t u = 0; u < stride; ++u)
            outRe[u] = inRe[u], outIm[u] = inIm[u];
    }
}

template <bool inverseDirection>
void Pow2Fft::radix4Pass(std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm, float* outRe,
                         float* outIm) const noexcept
{
    const std::uint64_t q = m / 4;
    // `topTwiddles` is laid out for m == size alone; a smaller transform at stride 1 takes the
    // general path below, with its factors spaced out in `twiddles`.
    if (stride == 1 && m == size)
    {
        topButterflies<inverseDirection>(inRe, inIm, outRe, outIm, topTwiddles.data(), q);
        return;
    }

    // Starting from stride 1, the levels below the top have strides 4, 16, 64 and so on. The two
    // shortest get their run length as a constant, and 0 selects the run-time length.
    if (stride == 4)
        radix4Columns<inverseDirection, 4>(twiddles.data(), size, m, stride, inRe, inIm, outRe, outIm);
    else if (stride == 16)
        radix4Columns<inverseDirection, 16>(twiddles.data(), size, m, stride, inRe, inIm, outRe, outIm);
    else
        radix4Columns<inverseDirection, 0>(twiddles.data(), size, m, stride, inRe, inIm, outRe, outIm);
}
