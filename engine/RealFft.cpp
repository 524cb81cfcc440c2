#include "RealFft.h"

#include "FftKernels.h"
#include "VectorClones.h"

#include <numbers>

namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

// Interleaves a split array into (re, im) pairs, optionally multiplying by conjugated factors.
// The factors are split too (wRe, wIm), so that only the pairs need regrouping in the vector lanes.
template <bool withFactors>
QUILLOTONE_VECTOR_CLONES void interleaveTimes(const float* __restrict re, const float* __restrict im,
                                              const float* __restrict wRe, const float* __restrict wIm,
                                              float* __restrict out, std::uint64_t count) noexcept
{
    for (std::uint64_t j = 0; j < count; ++j)
    {
        float a = re[j], b = im[j];
        if constexpr (withFactors)
        {
            const float c = wRe[j], d = wIm[j];
            const float x = a * c + b * d, y = b * c - a * d;
            a = x, b = y;
        }
        out[2 * j] = a;
        out[2 * j + 1] = b;
    }
}

// Splits (re, im) pairs into a split array, optionally multiplying by factors.
template <bool withFactors>
QUILLOTONE_VECTOR_CLONES void splitTimes(const float* __restrict in, const float* __restrict wRe,
                                         const float* __restrict wIm, float* __restrict re, float* __restrict im,
                                         std::uint64_t count) noexcept
{
    for (std::uint64_t j = 0; j < count; ++j)
    {
        float a = in[2 * j], b = in[2 * j + 1];
        if constexpr (withFactors)
        {
            const float c = wRe[j], d = wIm[j];
            const float x = a * c - b * d, y = a * d + b * c;
            a = x, b = y;
        }
        re[j] = a;
        im[j] = b;
    }
}

// The pair (k, k') of output bins from the packed bins a = Z[k] and b = Z[k'] and the factor w:
// e = (a + conj b) / 2, d = (a - conj b) / 2, p = d w; X[k] = e + p, X[k'] = conj(e) - conj(p).
struct BinPair
{
    float lowR, lowI, highR, highI;
};

QUILLOTONE_INLINE_KERNEL BinPair separateBins(float aR, float aI, float bR, float bI, float wR, float wI) noexcept
{
    const float eR = 0.5f * (aR + bR), eI = 0.5f * (aI - bI);
    const float dR = 0.5f * (aR - bR), dI = 0.5f * (aI + bI);
    const float pR = dR * wR - dI * wI, pI = dR * wI + dI * wR;
    return { eR + pR, eI + pI, eR - pR, pI - eI };
}

// The inverse of separateBins without its factor 1/2: s = A + conj B, d = A - conj B,
// p = d conj(w); Z[k] = s + p, Z[k'] = conj(s - p), twice the packed bins.
QUILLOTONE_INLINE_KERNEL BinPair combineBins(float aR, float aI, float bR, float bI, float wR, float wI) noexcept
{
    const float sR = aR + bR, sI = aI - bI;
    const float dR = aR - bR, dI = aI + bI;
    const float pR = dR * wR + dI * wI, pI = dI * wR - dR * wI;
    return { sR + pR, sI + pI, sR - pR, pI - sI };
}

using MirrorOperation = BinPair (*)(float, float, float, float, float, float) noexcept;

// op over the bin pairs (k + i, k' - i), i < count, of split arrays, whose bins are all distinct:
// the low pointers point at bin k, the high ones at bin k'. The promise that the two ends never
// meet is what lets this loop vectorise.
template <MirrorOperation op>
QUILLOTONE_VECTOR_CLONES void
mirrorRange(const float* __restrict lowRe, const float* __restrict lowIm, const float* __restrict highRe,
            const float* __restrict highIm, const float* __restrict wRe, const float* __restrict wIm,
            float* __restrict outLowRe, float* __restrict outLowIm, float* __restrict outHighRe,
            float* __restrict outHighIm, std::uint64_t count) noexcept
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const std::int64_t back = -static_cast<std::int64_t>(i);
        const BinPair x = op(lowRe[i], lowIm[i], highRe[back], highIm[back], wRe[i], wIm[i]);
        outLowRe[i] = x.lowR;
        outLowIm[i] = x.lowI;
        outHighRe[back] = x.highR;
        outHighIm[back] = x.highI;
    }
}

// op over bins k and k' of split arrays, k' written last so that it stands when k = k'.
template <MirrorOperation op>
void mirrorOne(const float* re, const float* im, const float* wRe, const float* wIm, float* outRe, float* outIm,
               std::uint64_t k, std::uint64_t mirror) noexcept
{
    const BinPair x = op(re[k], im[k], re[mirror], im[mirror], wRe[k], wIm[k]);
    outRe[k] = x.lowR;
    outIm[k] = x.lowI;
    outRe[mirror] = x.highR;
    outIm[mirror] = x.highI;
}

// op over every bin pair of a spectrum of M bins in ascending k: (k, M - 1 - k) for k = 0 .. M/2
// with the half-bin shift, (k, M - k) for k = 1 .. M/2 without it (bin 0 is the caller's). The
// pairs whose bins are all distinct run in one vectorised range; the last one or two, which meet
// in the middle (a bin paired with itself, or a pair repeating the previous one), run after it
// one at a time so that the later write stands.
template <MirrorOperation op>
void mirrorPass(bool halfBinShift, std::uint64_t M, const float* re, const float* im, const float* wRe,
                const float* wIm, float* outRe, float* outIm) noexcept
{
    const std::uint64_t first = halfBinShift ? 0 : 1;
    const std::uint64_t mirror = halfBinShift ? M - 1 : M;
    const std::uint64_t distinct = (M - 1) / 2;
    mirrorRange<op>(re + first, im + first, re + mirror - first, im + mirror - first, wRe + first, wIm + first,
                    outRe + first, outIm + first, outRe + mirror - first, outIm + mirror - first, distinct);
    for (std::uint64_t k = first + distinct; k <= M / 2; ++k)
        mirrorOne<op>(re, im, wRe, wIm, outRe, outIm, k, mirror - k);
}
} // namespace

RealFft::RealFft(std::uint64_t N, bool halfBinShiftOn) : halfBinShift(halfBinShiftOn) { resize(N); }

bool RealFft::resize(std::uint64_t N)
{
    if (N % 2 != 0 || !FftPlan::isSupportedSize(N / 2))
        return false;
    const std::uint64_t M = N / 2;
    plan.resize(M);
    binBuffer.assign(2 * M, 0.0f);
    pairBuffer.assign(2 * M, 0.0f);

    const std::uint64_t postCount = M / 2 + 1;
    postTwiddles.assign(2 * postCount, 0.0f);
    const double n = static_cast<double>(N);
    for (std::uint64_t k = 0; k < postCount; ++k)
    {
        const double kd = static_cast<double>(k);
        const double angle =
            halfBinShift ? (kd + 0.5) * (-twoPi / n) - std::numbers::pi / 2 : (-twoPi / n) * kd - std::numbers::pi / 2;
        roundedTwiddle(angle, postTwiddles[k], postTwiddles[postCount + k]);
    }

    preTwiddles.assign(halfBinShift ? 2 * M : 0, 0.0f);
    if (halfBinShift)
        for (std::uint64_t j = 0; j < M; ++j)
            roundedTwiddle((static_cast<double>(j) * -twoPi) / n, preTwiddles[j], preTwiddles[M + j]);
    return true;
}

void RealFft::forwardStep(std::uint64_t step, const float* time, float* spectrum) noexcept
{
    const std::uint64_t planSteps = plan.getSteps().size();
    const std::uint64_t M = plan.getSize();
    if (step == 0)
        packPairs(time);
    else if (step <= planSteps)
        plan.runStepForward(plan.getSteps()[step - 1], pairBuffer.data(), pairBuffer.data() + M, binBuffer.data(),
                            binBuffer.data() + M);
    else if (step == planSteps + 1)
        unpackBins(spectrum);
}

void RealFft::inverseStep(std::uint64_t step, const float* spectrum, float* time) noexcept
{
    const std::uint64_t planSteps = plan.getSteps().size();
    const std::uint64_t M = plan.getSize();
    if (step == 0)
        repackBins(spectrum);
    else if (step <= planSteps)
        plan.runStepInverse(plan.getSteps()[step - 1], binBuffer.data(), binBuffer.data() + M, pairBuffer.data(),
                            pairBuffer.data() + M);
    else if (step == planSteps + 1)
        unpackPairs(time);
}

void RealFft::forward(const float* time, float* spectrum) noexcept
{
    const std::uint64_t count = stepCount();
    for (std::uint64_t step = 0; step < count; ++step)
        forwardStep(step, time, spectrum);
}

void RealFft::inverse(const float* spectrum, float* time) noexcept
{
    const std::uint64_t count = stepCount();
    for (std::uint64_t step = 0; step < count; ++step)
        inverseStep(step, spectrum, time);
}

void RealFft::packPairs(const float* time) noexcept
{
    const std::uint64_t M = plan.getSize();
    float* re = pairBuffer.data();
    float* im = pairBuffer.data() + M;
    if (halfBinShift)
        splitTimes<true>(time, preTwiddles.data(), preTwiddles.data() + M, re, im, M);
    else
        splitTimes<false>(time, nullptr, nullptr, re, im, M);
}

void RealFft::unpackPairs(float* time) const noexcept
{
    const std::uint64_t M = plan.getSize();
    const float* re = pairBuffer.data();
    const float* im = pairBuffer.data() + M;
    if (halfBinShift)
        interleaveTimes<true>(re, im, preTwiddles.data(), preTwiddles.data() + M, time, M);
    else
        interleaveTimes<false>(re, im, nullptr, nullptr, time, M);
}

// The separated bins go to pairBuffer, free by now, in split form, so that both the mirrored
// pass and the final interleaving run over contiguous floats.
void RealFft::unpackBins(float* spectrum) noexcept
{
    const std::uint64_t M = plan.getSize();
    if (M == 0)
        return;
    const float* zRe = binBuffer.data();
    const float* zIm = binBuffer.data() + M;
    float* xRe = pairBuffer.data();
    float* xIm = pairBuffer.data() + M;
    const float* wRe = postTwiddles.data();
    mirrorPass<separateBins>(halfBinShift, M, zRe, zIm, wRe, wRe + (M / 2 + 1), xRe, xIm);
    if (!halfBinShift)
    {
        // DC and Nyquist are both real; they share bin 0.
        xRe[0] = zRe[0] + zIm[0];
        xIm[0] = zRe[0] - zIm[0];
    }
    interleaveTimes<false>(xRe, xIm, nullptr, nullptr, spectrum, M);
}

// The spectrum is first split into pairBuffer, free until the plan writes it, for the same reason.
void RealFft::repackBins(const float* spectrum) noexcept
{
    const std::uint64_t M = plan.getSize();
    if (M == 0)
        return;
    float* xRe = pairBuffer.data();
    float* xIm = pairBuffer.data() + M;
    splitTimes<false>(spectrum, nullptr, nullptr, xRe, xIm, M);
    float* zRe = binBuffer.data();
    float* zIm = binBuffer.data() + M;
    const float* wRe = postTwiddles.data();
    mirrorPass<combineBins>(halfBinShift, M, xRe, xIm, wRe, wRe + (M / 2 + 1), zRe, zIm);
    if (!halfBinShift)
    {
        zRe[0] = xRe[0] + xIm[0];
        zIm[0] = xRe[0] - xIm[0];
    }
}
