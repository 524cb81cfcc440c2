// The band eighths' phase locking, in which each band's output takes the phase of its neighbours.

#include "SpectralKernels.h"

#include "BandMath.h"
#include "SpectralVectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace BandMath;
#if QUILLOTONE_HAS_AVX2_PREDICTION
using namespace SpectralVectorMath;
#endif

namespace
{
#if QUILLOTONE_HAS_AVX2_PREDICTION
// The predicted inputs of bands b .. b + 7, split into real and imaginary parts from three plain
// loads of the records (energy, real, imaginary each), which costs far less than two gathers.
QUILLOTONE_AVX2 inline void loadPredictedInputs(const BandPrediction* predictions, int b, __m256& re,
                                                __m256& im) noexcept
{
    const float* fields = reinterpret_cast<const float*>(predictions + b);
    const __m256 first = _mm256_loadu_ps(fields);
    const __m256 second = _mm256_loadu_ps(fields + 8);
    const __m256 third = _mm256_loadu_ps(fields + 16);
    // Real parts sit at fields 3k + 1, imaginary parts at 3k + 2.
    const __m256i reFirst = _mm256_setr_epi32(1, 4, 7, 0, 0, 0, 0, 0);
    const __m256i reSecond = _mm256_setr_epi32(0, 0, 0, 2, 5, 0, 0, 0);
    const __m256i reThird = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 3, 6);
    const __m256i imFirst = _mm256_setr_epi32(2, 5, 0, 0, 0, 0, 0, 0);
    const __m256i imSecond = _mm256_setr_epi32(0, 0, 0, 3, 6, 0, 0, 0);
    const __m256i imThird = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 4, 7);
    re = _mm256_blend_ps(
        _mm256_blend_ps(_mm256_permutevar8x32_ps(first, reFirst), _mm256_permutevar8x32_ps(second, reSecond), 0x18),
        _mm256_permutevar8x32_ps(third, reThird), 0xe0);
    im = _mm256_blend_ps(
        _mm256_blend_ps(_mm256_permutevar8x32_ps(first, imFirst), _mm256_permutevar8x32_ps(second, imSecond), 0x1c),
        _mm256_permutevar8x32_ps(third, imThird), 0xe0);
}

// Eight complex values from their real and imaginary parts, stored in order.
QUILLOTONE_AVX2 inline void storeComplex(Complex* to, __m256 re, __m256 im) noexcept
{
    const __m256 low = _mm256_unpacklo_ps(re, im);
    const __m256 high = _mm256_unpackhi_ps(re, im);
    float* values = reinterpret_cast<float*>(to);
    _mm256_storeu_ps(values, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(values + 8, _mm256_permute2f128_ps(low, high, 0x31));
}

// Phase turns eight bands at a time from the input columns where both positions of all eight
// bands are interior and lie within eight bands of the first; the same operations in the same
// order as the scalar loop. Returns the first band it did not handle.
QUILLOTONE_AVX2 int computePhaseTurnsAvx2(const PitchShifter::BinMapEntry* map, const BandPrediction* predictions,
                                          int bands, int begin, int end, float timeFactor, float farOffset,
                                          Complex* oneBand, Complex* maxSteps, const BandColumns& columns) noexcept
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 lastInterior = _mm256_set1_ps(static_cast<float>(bands - 1));
    const __m256 distances[2] = { _mm256_set1_ps(timeFactor), _mm256_set1_ps(farOffset) };
    const __m256i seven = _mm256_set1_epi32(7);

    int b = begin;
    for (; b + 8 <= end; b += 8)
    {
        __m256 source;
        __m256 freqGrad;
        loadMap(map, b, source, freqGrad);
        __m256 positions[2];
        int bases[2];
        __m256i offsets[2];
        bool usable = true;
        for (int which = 0; which < 2; ++which)
        {
            positions[which] = sub(source, distances[which]);
            const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(positions[which], zero, _CMP_GE_OQ),
                                                _mm256_cmp_ps(positions[which], lastInterior, _CMP_LT_OQ));
            if (_mm256_movemask_ps(inside) != 0xff)
            {
                usable = false;
                break;
            }
            const __m256i lower = _mm256_cvttps_epi32(positions[which]);
            bases[which] = _mm256_cvtsi256_si32(lower);
            offsets[which] = _mm256_sub_epi32(lower, _mm256_set1_epi32(bases[which]));
            usable = usable && _mm256_movemask_epi8(
                                   _mm256_or_si256(_mm256_cmpgt_epi32(offsets[which], seven),
                                                   _mm256_cmpgt_epi32(_mm256_setzero_si256(), offsets[which]))) == 0;
        }
        if (!usable)
            break;

        __m256 predictedRe;
        __m256 predictedIm;
        loadPredictedInputs(predictions, b, predictedRe, predictedIm);
        __m256 turnRe[2];
        __m256 turnIm[2];
        for (int which = 0; which < 2; ++which)
        {
            const __m256 t = sub(positions[which],
                                 _mm256_cvtepi32_ps(_mm256_add_epi32(offsets[which], _mm256_set1_epi32(bases[which]))));
            const int base = bases[which];
            const auto window = [&](const float* column) QUILLOTONE_AVX2
            { return _mm256_permutevar8x32_ps(_mm256_loadu_ps(column + base), offsets[which]); };
            const __m256 xRe = lerp8(window(columns.inputRe), window(columns.inputRe + 1), t);
            const __m256 xIm = lerp8(window(columns.inputIm), window(columns.inputIm + 1), t);
            turnRe[which] = add(mul(predictedRe, xRe), mul(predictedIm, xIm));
            turnIm[which] = sub(mul(predictedIm, xRe), mul(predictedRe, xIm));
        }
        storeComplex(oneBand + b, turnRe[0], turnIm[0]);
        storeComplex(maxSteps + b, turnRe[1], turnIm[1]);
    }
    return b;
}
#endif
} // namespace

void computePhaseTurns(const PitchShifter::BandState* bandStates, const PitchShifter::BinMapEntry* map,
                       const PitchShifter::BandPrediction* predictions, int bands, int begin, int end, float timeFactor,
                       int maxStep, std::complex<float>* oneBand, std::complex<float>* maxSteps,
                       const BandColumns* columns) noexcept
{
    const float farOffset = static_cast<float>(maxStep) * timeFactor;
    const auto turnsOf = [&](int b)
    {
        const Pair predicted = pairOf(predictions[b].input);
        const float source = map[b].inputBin;
        oneBand[b] = complexOf(multiplyConj(predicted, inputAtPosition(bandStates, bands, source - timeFactor)));
        maxSteps[b] = complexOf(multiplyConj(predicted, inputAtPosition(bandStates, bands, source - farOffset)));
    };
    int b = begin;
#if QUILLOTONE_HAS_AVX2_PREDICTION
    // Eight at a time while the groups allow it; a group that does not goes band by band.
    while (kernelsHaveAvx2 && columns != nullptr && b + 8 <= end)
    {
        b = computePhaseTurnsAvx2(map, predictions, bands, b, end, timeFactor, farOffset, oneBand, maxSteps, *columns);
        if (b + 8 > end)
            break;
        for (const int groupEnd = b + 8; b < groupEnd; ++b)
            turnsOf(b);
    }
#endif
    for (; b < end; ++b)
        turnsOf(b);
}

QUILLOTONE_SCALAR_CHAIN void lockPhasesToNeighbours(PitchShifter::BandState* bandStates,
                                                    const PitchShifter::BandPrediction* predictions, int bands,
                                                    int begin, int end, int maxStep, const std::complex<float>* oneBand,
                                                    const std::complex<float>* maxSteps) noexcept
{
    const auto output = [bandStates](int b) { return pairOf(bandStates[b].output); };
    const auto one = [oneBand](int b) { return pairOf(oneBand[b]); };
    const auto far = [maxSteps](int b) { return pairOf(maxSteps[b]); };

    // A band takes its phase from its neighbours one band and maxStep bands away on both sides,
    // each corrected by the input's phase difference across the same distance; an upper
    // neighbour's correction is the conjugate of its own turn. Bands with all four neighbours
    // (at least one band from either edge, also when maxStep is 0) take the loop without tests.
    const int reach = std::max(maxStep, 1);
    const int interiorBegin = std::clamp(reach, begin, end);
    const int interiorEnd = std::clamp(bands - reach, interiorBegin, end);
    const auto edgeBand = [&](int b)
    {
        // The far neighbours count only beside the near ones: the edge bands have neither, also
        // when maxStep is 0.
        Pair acc;
        if (b > 0)
            acc = acc + multiply(output(b - 1), one(b));
        if (b > 0 && b >= maxStep)
            acc = acc + multiply(output(b - maxStep), far(b));
        if (b < bands - 1)
            acc = acc + multiplyConj(output(b + 1), one(b + 1));
        if (b < bands - 1 && b < bands - maxStep)
            acc = acc + multiplyConj(output(b + maxStep), far(b + maxStep));
        bandStates[b].output = complexOf(scaleToPredictedEnergy(acc, predictions[b]));
    };

    for (int b = begin; b < interiorBegin; ++b)
        edgeBand(b);
    if (interiorBegin < interiorEnd)
    {
        // Each band waits on the one below, so that dependency is kept short. A band's gain is
        // sqrt(energy) y (1.5 - n / 2 y^2), y the processor's estimate of 1 / sqrt(n) and the
        // bracket one Newton step that refines it, formed as the difference of its two terms. The
        // band above needs this output turned by its own phase turn: it takes the turned sum times
        // each term apart, so that only one product and two sums follow the terms on the chain.
        // The output itself is stored beside the chain, and the other three neighbours never
        // wait on it.
        Pair carried = multiply(output(interiorBegin - 1), one(interiorBegin));
        Pair correction;
        for (int b = interiorBegin; b < interiorEnd; ++b)
        {
            const Pair others = multiply(output(b - maxStep), far(b)) + multiplyConj(output(b + 1), one(b + 1)) +
                                multiplyConj(output(b + maxStep), far(b + maxStep));
            Pair acc { (carried.re + others.re) - correction.re, (carried.im + others.im) - correction.im };
            float n = squaredMagnitude(acc);
            // Neighbours that cancel leave no phase to take: the band keeps its prediction's.
            if (n <= 1e-15f) [[unlikely]]
            {
                acc = pairOf(predictions[b].input);
                n = squaredMagnitude(acc) + 1e-15f;
            }
            const float root = std::sqrt(predictions[b].energy);
            float carriedScale = 0.0f;
            float correctionScale = 0.0f;
            if (n <= std::numeric_limits<float>::max()) [[likely]]
            {
                // root y and n y^2 stay near the gain and 1, so no product on the way overflows.
                const float y = estimateReciprocalSqrt(n);
                const float scaled = root * y;
                carriedScale = 1.5f * scaled;
                correctionScale = (0.5f * scaled) * (n * y * y);
            }
            else
                carriedScale = std::sqrt(predictions[b].energy / n); // a sum too large to square gets no energy
            const float gain = carriedScale - correctionScale;
            bandStates[b].output = { acc.re * gain, acc.im * gain };

            const Pair turned = multiply(acc, one(b + 1));
            carried = { turned.re * carriedScale, turned.im * carriedScale };
            correction = { turned.re * correctionScale, turned.im * correctionScale };
        }
    }
    for (int b = interiorEnd; b < end; ++b)
        edgeBand(b);
}
