/*
 * Splits a transform into a power-of-two part and an optional factor of 3 or 5, and runs it as a
 * list of small steps. resize picks the factors, sizes the tables and lays down the steps in the
 * order they must run. With an odd factor, the split step regroups the input into blockScratch,
 * the block steps transform from there into the output, and the twiddle and radix steps finish in
 * place on the output. Such steps rely on what earlier ones left behind, so two transforms on one
 * plan must not be interleaved.
 */
#include "FftPlan.h"

#include "FftKernels.h"
#include "VectorClones.h"

#include <numbers>

namespace
{
constexpr float sin60 = 0.8660254f;      // sqrt(0.75) in single precision
constexpr float cos72 = 0.309017f;       // cos(2 pi / 5)
// Stored with its sign flipped, which is why the radix-5 formulas subtract it.
constexpr float minusCos144 = 0.809017f; // -cos(4 pi / 5)
constexpr float sin72 = 0.95105654f;     // sin(2 pi / 5)
constexpr float sin144 = 0.58778524f;    // sin(4 pi / 5)

// Length-3 DFTs down three disjoint runs; the inverse differs only in which output gets +i.
template <bool inverseDirection>
QUILLOTONE_VECTOR_CLONES void radix3Columns(float* __restrict r0, float* __restrict i0, float* __restrict r1,
                                            float* __restrict i1, float* __restrict r2, float* __restrict i2,
                                            std::uint64_t count) noexcept
{
    // Traced forward for the real inputs 1, 2, 3: sumR = 5, difR = -1, midR = -1.5 and rotI =
    // 0.866, so the outputs are 6, -1.5 + 0.866i and -1.5 - 0.866i.
    for (std::uint64_t k = 0; k < count; ++k)
    {
        const float sumR = r1[k] + r2[k], sumI = i1[k] + i2[k];
        const float difR = r1[k] - r2[k], difI = i1[k] - i2[k];
        // The factor -0.5 is cos(2 pi / 3), shared by both outer inputs. This must read r0 and i0
        // before the sums below overwrite them.
        const float midR = r0[k] - 0.5f * sumR, midI = i0[k] - 0.5f * sumI;
        const float rotR = sin60 * difI, rotI = -sin60 * difR; // -i sin60 (y1 - y2)
        r0[k] += sumR;
        i0[k] += sumI;
        if constexpr (inverseDirection)
        {
            r1[k] = midR - rotR, i1[k] = midI - rotI, r2[k] = midR + rotR, i2[k] = midI + rotI;
        }
        else
        {
            r1[k] = midR + rotR, i1[k] = midI + rotI, r2[k] = midR - rotR, i2[k] = midI - rotI;
        }
    }
}

template <bool inverseDirection>
void radix3Pass(float* re, float* im, std::uint64_t n) noexcept
{
    // The three runs are consecutive blocks of n values, so with re and im in separate arrays they
    // never overlap, as __restrict in radix3Columns demands.
    radix3Columns<inverseDirection>(re, im, re + n, im + n, re + 2 * n, im + 2 * n, n);
}

// Length-5 DFTs down five disjoint runs, pairing y1 with y4 and y2 with y3.
template <bool inverseDirection>
QUILLOTONE_VECTOR_CLONES void radix5Columns(float* __restrict r0, float* __restrict i0, float* __restrict r1,
                                            float* __restrict i1, float* __restrict r2, float* __restrict i2,
                                            float* __restrict r3, float* __restrict i3, float* __restrict r4,
                                            float* __restrict i4, std::uint64_t count) noexcept
{
    for (std::uint64_t k = 0; k < count; ++k)
    {
        // All five inputs are read into locals first, because every output lands on top of an
        // input.
        const float y0r = r0[k], y0i = i0[k];
        const float sum1R = r1[k] + r4[k], sum1I = i1[k] + i4[k];
        const float dif1R = r1[k] - r4[k], dif1I = i1[k] - i4[k];
        const float sum2R = r2[k] + r3[k], sum2I = i2[k] + i3[k];
        const float dif2R = r2[k] - r3[k], dif2I = i2[k] - i3[k];

        // Output 1 weights the pair y1, y4 by cos 72 and the pair y2, y3 by cos 144. For output 2
        // the angles double, and since cos 288 equals cos 72 the two weights change places.
        const float near1R = y0r + cos72 * sum1R - minusCos144 * sum2R;
        const float near1I = y0i + cos72 * sum1I - minusCos144 * sum2I;
        const float near2R = y0r - minusCos144 * sum1R + cos72 * sum2R;
        const float near2I = y0i - minusCos144 * sum1I + cos72 * sum2I;
        // -i times (sin72 d1 + sin144 d2) and -i times (sin144 d1 - sin72 d2)
        const float rot1R = sin72 * dif1I + sin144 * dif2I, rot1I = -(sin72 * dif1R + sin144 * dif2R);
        // The minus before sin72 comes from the same doubling: sin 288 is -sin 72.
        const float rot2R = sin144 * dif1I - sin72 * dif2I, rot2I = -(sin144 * dif1R - sin72 * dif2R);

        r0[k] = y0r + sum1R + sum2R;
        i0[k] = y0i + sum1I + sum2I;
        // Flipping the sign of the rotated part conjugates the factors. For an input of 1 at y1
        // alone, output 1 is 0.309 - 0.951i forward and 0.309 + 0.951i inverse.
        const float sign = inverseDirection ? -1.0f : 1.0f;
        r1[k] = near1R + sign * rot1R, i1[k] = near1I + sign * rot1I;
        r4[k] = near1R - sign * rot1R, i4[k] = near1I - sign * rot1I;
        r2[k] = near2R + sign * rot2R, i2[k] = near2I + sign * rot2I;
        r3[k] = near2R - sign * rot2R, i3[k] = near2I - sign * rot2I;
    }
}

template <bool inverseDirection>
void radix5Pass(float* re, float* im, std::uint64_t n) noexcept
{
    radix5Columns<inverseDirection>(re, im, re + n, im + n, re + 2 * n, im + 2 * n, re + 3 * n, im + 3 * n, re + 4 * n,
                                    im + 4 * n, n);
}
} // namespace

bool FftPlan::isSupportedSize(std::uint64_t n) noexcept
{
    // Zero is tested first because it stays even however often it is halved, and the loop would
    // never end. 12 reduces to 3 and passes; 18 reduces to 9 and fails.
    while (n != 0 && n % 2 == 0)
        n /= 2;
    return n == 0 || n == 1 || n == 3 || n == 5;
}

bool FftPlan::resize(std::uint64_t n)
{
    // Checked before any member changes, so a refused size leaves the existing plan usable.
    if (!isSupportedSize(n))
        return false;

    // 96 becomes 32 times 3. For n = 0 the loop is skipped and the factors stay 1 and 0, whose
    // product getSize reports as 0.
    std::uint64_t newInner = 1, newOuter = n;
    while (newOuter != 0 && newOuter % 2 == 0)
        newInner *= 2, newOuter /= 2;

    innerSize = newInner;
    outerSize = newOuter;
    steps.clear();
    inner.resize(n == 0 ? 0 : innerSize);
    // Holds n real parts followed by n imaginary parts. A pure power of two needs none, since its
    // single step reads the input directly.
    blockScratch.assign(outerSize > 1 ? 2 * n : 0, 0.0f);

    // Block 0 would only be multiplied by 1, so the table starts at block 1: n = 12 has blocks of
    // 4 and stores 2 * 4 = 8 factors.
    const std::uint64_t twiddleCount = outerSize > 1 ? (outerSize - 1) * innerSize : 0;
    twiddleRe.assign(twiddleCount, 0.0f);
    twiddleIm.assign(twiddleCount, 0.0f);
    for (std::uint64_t j = 1; j < outerSize; ++j)
        for (std::uint64_t k = 0; k < innerSize; ++k)
        {
            // For n = 12, j = 2 and k = 1 this gives -pi / 2 * 2 / 3 = -pi / 3, stored at index 5.
            // These are forward factors; the inverse conjugates them when it multiplies.
            const double angle =
                ((static_cast<double>(k) * (-2.0 * std::numbers::pi)) / static_cast<double>(innerSize)) *
                static_cast<double>(j) / static_cast<double>(outerSize);
            const std::uint64_t index = (j - 1) * innerSize + k;
            roundedTwiddle(angle, twiddleRe[index], twiddleIm[index]);
        }

    // The step list was cleared above, so an empty plan has nothing to run.
    if (n == 0)
        return true;
    if (outerSize == 1)
    {
        steps.push_back({ FftStep::stepWhole, 0 });
        return true;
    }
    // n = 12 yields six steps: split, blocks at offsets 0, 4 and 8, twiddles, radix-3. The
    // twiddles need all blocks transformed, and the radix pass needs all of them twiddled.
    steps.push_back({ outerSize == 3 ? FftStep::stepSplit3 : FftStep::stepSplit5, 0 });
    steps.push_back({ FftStep::stepFirstBlock, 0 });
    for (std::uint64_t j = 1; j < outerSize; ++j)
        steps.push_back({ FftStep::stepNextBlock, j * innerSize });
    steps.push_back({ FftStep::stepTwiddles, 0 });
    steps.push_back({ outerSize == 3 ? FftStep::stepRadix3 : FftStep::stepRadix5, 0 });
    return true;
}

void FftPlan::runStepForward(const FftStep& step, const float* inRe, const float* inIm, float* outRe,
                             float* outIm) noexcept
{
    runStep<false>(step, inRe, inIm, outRe, outIm);
}

void FftPlan::runStepInverse(const FftStep& step, const float* inRe, const float* inIm, float* outRe,
                             float* outIm) noexcept
{
    runStep<true>(step, inRe, inIm, outRe, outIm);
}

void FftPlan::innerForward(const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
{
    // A one-point transform is the identity. This happens for sizes 1, 3 and 5, where the odd
    // factor is all there is.
    if (innerSize <= 1)
        outRe[0] = inRe[0], outIm[0] = inIm[0];
    else
        inner.forward(inRe, inIm, outRe, outIm);
}

void FftPlan::innerInverse(const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
{
    if (innerSize <= 1)
        outRe[0] = inRe[0], outIm[0] = inIm[0];
    else
        inner.inverse(inRe, inIm, outRe, outIm);
}

void FftPlan::radix3PassForward(float* re, float* im, std::uint64_t count) noexcept
{
    radix3Pass<false>(re, im, count);
}

void FftPlan::radix3PassInverse(float* re, float* im, std::uint64_t count) noexcept { radix3Pass<true>(re, im, count); }

void FftPlan::radix5PassForward(float* re, float* im, std::uint64_t count) noexcept
{
    radix5Pass<false>(re, im, count);
}

void FftPlan::radix5PassInverse(float* re, float* im, std::uint64_t count) noexcept { radix5Pass<true>(re, im, count); }

template <bool inverseDirection>
void FftPlan::runStep(const FftStep& step, const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
{
    const std::uint64_t n = getSize();
    float* blockRe = blockScratch.data();
    float* blockIm = blockScratch.data() + n;
    // A block keeps its offset from scratch to output, so block steps write disjoint ranges and do
    // not disturb one another.
    const auto transformBlock = [&](std::uint64_t offset)
    {
        if constexpr (inverseDirection)
            innerInverse(blockRe + offset, blockIm + offset, outRe + offset, outIm + offset);
        else
            innerForward(blockRe + offset, blockIm + offset, outRe + offset, outIm + offset);
    };

    switch (step.kind)
    {
        case FftStep::stepWhole:
            if constexpr (inverseDirection)
                innerInverse(inRe, inIm, outRe, outIm);
            else
                innerForward(inRe, inIm, outRe, outIm);
            break;
        // Block j receives the inputs whose index leaves remainder j: for n = 12, block 1 holds
        // inputs 1, 4, 7 and 10. After a split step the remaining steps no longer read in.
        case FftStep::stepSplit3:
            deinterleave3(inRe, blockRe, innerSize);
            deinterleave3(inIm, blockIm, innerSize);
            break;
        case FftStep::stepSplit5:
            deinterleave5(inRe, blockRe, innerSize);
            deinterleave5(inIm, blockIm, innerSize);
            break;
        case FftStep::stepFirstBlock:
            transformBlock(0);
            break;
        case FftStep::stepNextBlock:
            transformBlock(step.offset);
            break;
        // Starts at the second block to match the table, whose length is exactly n - innerSize. It
        // works in place, so running it twice would apply the factors twice.
        case FftStep::stepTwiddles:
            if constexpr (inverseDirection)
                multiplyConjTwiddles(outRe + innerSize, outIm + innerSize, outRe + innerSize, outIm + innerSize,
                                     twiddleRe.data(), twiddleIm.data(), n - innerSize);
            else
                multiplyTwiddles(outRe + innerSize, outIm + innerSize, outRe + innerSize, outIm + innerSize,
                                 twiddleRe.data(), twiddleIm.data(), n - innerSize);
            break;
        // Combines the values at the same index k of each block and leaves result k + j *
        // innerSize in block j, so the output ends in natural order without a reordering step.
        case FftStep::stepRadix3:
            radix3Pass<inverseDirection>(outRe, outIm, innerSize);
            break;
        case FftStep::stepRadix5:
            radix5Pass<inverseDirection>(outRe, outIm, innerSize);
            break;
    }
}
