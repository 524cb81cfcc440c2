// The formant envelope and the correction that keeps the input's formants in place while the
// partials move.

#include "SpectralKernels.h"

#include "BandMath.h"
#include "SpectralStretches.h"
#include "SpectralVectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

using namespace BandMath;
using namespace SpectralStretches;
#if QUILLOTONE_HAS_AVX2_PREDICTION
using namespace SpectralVectorMath;
#endif

float formantDecay(float freqEstimate) noexcept { return 1.0f - 1.0f / (0.5f * freqEstimate + 1.0f); }

namespace
{
#if QUILLOTONE_HAS_AVX2_PREDICTION
// Rows become columns: r[i] lane j takes r[j] lane i.
__attribute__((target("avx2"))) inline void transposeEight(__m256 (&r)[8]) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
    const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
    const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// The envelope pass's stretches from rest with the eight stretches in the lanes of one register:
// eight bands of each stretch are loaded and turned so that each step works on all eight. The
// same operations as the scalar step (std::max(a, b) is max_ps(b, a), down to NaNs and signed
// zeros, and std::min likewise), so the same values. Leaves each stretch's value in v and
// returns the bands of every stretch done.
template <bool Upward, bool Raise>
__attribute__((target("avx2"))) int envelopeStretchesAvx2(float* values, int bands, float factor,
                                                          float (&v)[smoothingLanes]) noexcept
{
    static_assert(smoothingLanes == 8, "one lane per stretch");
    const int stretch = smoothingStretch(bands);
    const int common = std::clamp(bands - (smoothingLanes - 1) * stretch, 0, stretch);
    const __m256 scale = _mm256_set1_ps(factor);
    __m256 carried = _mm256_loadu_ps(v);
    int j = 0;
    for (; j + 8 <= common; j += 8)
    {
        // Lane t of row l is band j + t of stretch l in pass order; downward that is the eight
        // bands ending at the stretch's j-th from the top, lowest first.
        __m256 rows[8];
        for (int lane = 0; lane < 8; ++lane)
            rows[lane] = _mm256_loadu_ps(values + (Upward ? lane * stretch + j : bands - 8 - lane * stretch - j));
        transposeEight(rows);
        for (int t = 0; t < 8; ++t)
        {
            __m256& x = rows[Upward ? t : 7 - t];
            const __m256 product = _mm256_mul_ps(carried, scale);
            carried = Raise ? _mm256_max_ps(x, product) : _mm256_min_ps(x, product);
            x = carried;
        }
        transposeEight(rows);
        for (int lane = 0; lane < 8; ++lane)
            _mm256_storeu_ps(values + (Upward ? lane * stretch + j : bands - 8 - lane * stretch - j), rows[lane]);
    }
    _mm256_storeu_ps(v, carried);
    return j;
}
#endif
} // namespace

namespace
{
// One pass of v = max(v * factor, x) (Raise) or v = min(v * factor, x) over the bands from carry,
// every band taking v; returns the last v. Rounding a product is monotone in its operand, so the
// pass gives exactly the better of two values at every band: the stretch's own pass from rest,
// and the carried value multiplied on step by step. Once the carried one no longer wins it never
// wins again in that stretch, so after the stretches have run side by side each only follows its
// carried value for as long as that wins.
template <bool Upward, bool Raise>
float envelopePass(float* values, int bands, float factor, float carry) noexcept
{
    const float rest = Raise ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    float v[smoothingLanes];
    std::fill(std::begin(v), std::end(v), rest);
    int from = 0;
#if QUILLOTONE_HAS_AVX2_PREDICTION
    if (kernelsHaveAvx2)
        from = envelopeStretchesAvx2<Upward, Raise>(values, bands, factor, v);
#endif
    runStretches<Upward>(values, values, bands, v, from,
                         [factor](float carried, float x)
                         { return Raise ? std::max(carried * factor, x) : std::min(carried * factor, x); });

    const int stretch = smoothingStretch(bands);
    const auto at = [values, bands](int i) -> float& { return bandInPass<Upward>(values, bands, i); };
    float in = carry;
    for (int begin = 0; begin < bands; begin += stretch)
    {
        const int length = std::min(stretch, bands - begin);
        float carried = in;
        for (int k = 0; k < length; ++k)
        {
            carried *= factor;
            float& x = at(begin + k);
            if (Raise ? !(carried > x) : !(carried < x))
                break;
            x = carried;
        }
        in = at(begin + length - 1);
    }
    return in;
}
} // namespace

void spreadFormantEnvelope(float* metric, int bands, float decay) noexcept
{
    // At or below zero decay there is no gap to bridge (the minimum passes would otherwise
    // multiply 0 by an infinite growth into NaN).
    if (!(decay > 0.0f) || bands <= 0)
        return;

    // One downward and one upward maximum pass already give every band its envelope value, and
    // leave each value at least its neighbour's times decay, as rounded; so a second round finds
    // nothing to raise. The minimum passes likewise leave each value at most its neighbour's times
    // growth, so their second round finds nothing to lower. The value carried from pass to pass
    // runs on as in four rounds.
    float v = envelopePass<false, true>(metric, bands, decay, 0.0f);
    v = envelopePass<true, true>(metric, bands, decay, v);
    const float growth = 1.0f / decay;
    v = envelopePass<false, false>(metric, bands, growth, v);
    envelopePass<true, false>(metric, bands, growth, v);
}

float estimateFundamentalBand(const float* metric, int bands, float& weight, float& weighted) noexcept
{
    int best = 0;
    int second = 0;
    int third = 0;
    for (int i = 1; i + 1 < bands; ++i)
    {
        const float value = metric[i];
        if (!(metric[i - 1] <= value && metric[i + 1] < value) || !(value > metric[third]))
            continue;
        third = i;
        if (value > metric[second])
        {
            third = second;
            second = i;
            if (value > metric[best])
            {
                second = best;
                best = i;
            }
        }
    }

    // A strong peak near a whole multiple of its distance to another is a harmonic: fold it down
    // to the spacing, which is the fundamental.
    const auto foldToSpacing = [&best](int other)
    {
        const int d = std::abs(best - other);
        if (best / 8 < d && d < 7 * best / 8)
            best = best % d;
    };
    const float peak = metric[best];
    if (static_cast<double>(metric[second]) > 0.1 * static_cast<double>(peak))
    {
        foldToSpacing(second);
        if (static_cast<double>(metric[third]) > 0.01 * static_cast<double>(peak))
            foldToSpacing(third);
    }

    weight += (peak - weight) * 0.25f;
    weighted += (static_cast<float>(best) * peak - weighted) * 0.25f;
    return weighted / (weight + 1e-30f);
}

void fillBandCentres(float* centres, int bands, float fftSize) noexcept
{
    for (int b = 0; b < bands; ++b)
        centres[b] = (static_cast<float>(b) + 0.5f) / fftSize;
}

namespace
{
inline void correctFormantEnergy(BandState* bandStates, const float* metric, int bands, float fftSize,
                                 FrequencyMapping mapping, const float* centres, int b) noexcept
{
    const int metricCount = bands + 2;
    const float f = mapping(centres != nullptr ? centres[b] : (static_cast<float>(b) + 0.5f) / fftSize);
    const float s = fftSize * f - 0.5f;
    float e = 0.0f;
    if (!(s < 0.0f))
    {
        const float position = std::min(s, static_cast<float>(bands));
        if (isInterior(position, metricCount))
        {
            const BandPosition at = splitInterior(position);
            e = metric[at.lower] + (metric[at.lower + 1] - metric[at.lower]) * at.fraction;
        }
        else
            e = interpolateBands<float>(position, metricCount, [metric](int i) { return metric[i]; });
    }
    bandStates[b].inputEnergy = bandStates[b].inputEnergy * e / (metric[b] + 1e-30f);
}

#if QUILLOTONE_HAS_AVX2_PREDICTION
// The envelope entries at lower and lower + 1 for eight bands. Eight neighbouring bands land on
// at most sixteen neighbouring entries while the factor stays below about two, so two loads and
// their permutations give them without gathering; other groups gather.
QUILLOTONE_AVX2 inline void envelopeAround(const float* metric, int entries, __m256i lower, __m256& lowerValue,
                                           __m256& upperValue) noexcept
{
    const int base = _mm256_cvtsi256_si32(lower);
    const __m256i offsets = _mm256_sub_epi32(lower, _mm256_set1_epi32(base));
    const __m256i next = _mm256_add_epi32(offsets, _mm256_set1_epi32(1));
    const bool window = base + 16 <= entries &&
                        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpgt_epi32(next, _mm256_set1_epi32(15)),
                                                             _mm256_cmpgt_epi32(_mm256_setzero_si256(), offsets))) == 0;
    if (!window)
    {
        lowerValue = _mm256_i32gather_ps(metric, lower, 4);
        upperValue = _mm256_i32gather_ps(metric + 1, lower, 4);
        return;
    }
    // permutevar reads the low three bits of each offset; offsets from 8 on take the second load.
    const __m256 low = _mm256_loadu_ps(metric + base);
    const __m256 high = _mm256_loadu_ps(metric + base + 8);
    const __m256i seven = _mm256_set1_epi32(7);
    const auto pick = [low, high, seven](__m256i at) QUILLOTONE_AVX2
    {
        return _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, at), _mm256_permutevar8x32_ps(high, at),
                                _mm256_castsi256_ps(_mm256_cmpgt_epi32(at, seven)));
    };
    lowerValue = pick(offsets);
    upperValue = pick(next);
}

// Eight bands at a time, as correctFormantEnergy does it: where a band lands at or above 0 the
// envelope there is interpolated (min(s, bands) always has both neighbours among the bands + 2
// entries), elsewhere it is 0.
QUILLOTONE_AVX2 void correctFormantEnergiesAvx2(BandState* bandStates, const float* metric, int bands, float fftSize,
                                                FrequencyMapping mapping, const float* centres) noexcept
{
    const float* fields = reinterpret_cast<const float*>(bandStates);
    const __m256 size = constant(fftSize);
    const __m256 factor = constant(mapping.factor);
    const __m256 limit = constant(mapping.limit);
    const __m256 above = constant((mapping.factor - 1.0f) * mapping.limit);
    const __m256 top = constant(static_cast<float>(bands));
    const __m256 zero = _mm256_setzero_ps();
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int b = 0;
    for (; b + 8 <= bands; b += 8)
    {
        const __m256i own = _mm256_add_epi32(_mm256_set1_epi32(b), lanes);
        const __m256 centre = centres != nullptr ? _mm256_loadu_ps(centres + b)
                                                 : _mm256_div_ps(add(_mm256_cvtepi32_ps(own), constant(0.5f)), size);
        const __m256 mapped =
            _mm256_blendv_ps(add(centre, above), mul(centre, factor), _mm256_cmp_ps(centre, limit, _CMP_LE_OQ));
        const __m256 s = sub(mul(size, mapped), constant(0.5f));
        const __m256 landed = _mm256_cmp_ps(s, zero, _CMP_GE_OQ);
        const __m256 position = _mm256_and_ps(_mm256_min_ps(s, top), landed);
        const __m256i lower = _mm256_cvttps_epi32(position);
        const __m256 t = sub(position, _mm256_cvtepi32_ps(lower));
        __m256 lowerValue;
        __m256 upperValue;
        envelopeAround(metric, bands + 2, lower, lowerValue, upperValue);
        const __m256 e = _mm256_and_ps(lerp8(lowerValue, upperValue, t), landed);
        const __m256 energy = gather(fields, _mm256_mullo_epi32(own, _mm256_set1_epi32(7)), 6);
        const __m256 corrected = _mm256_div_ps(mul(energy, e), add(_mm256_loadu_ps(metric + b), constant(1e-30f)));
        alignas(32) float lane[8];
        _mm256_store_ps(lane, corrected);
        for (int k = 0; k < 8; ++k)
            bandStates[b + k].inputEnergy = lane[k];
    }
    for (; b < bands; ++b)
        correctFormantEnergy(bandStates, metric, bands, fftSize, mapping, centres, b);
}
#endif
} // namespace

void correctFormantEnergies(PitchShifter::BandState* bandStates, const float* metric, int bands, float fftSize,
                            FrequencyMapping mapping, const float* centres) noexcept
{
#if QUILLOTONE_HAS_AVX2_PREDICTION
    if (kernelsHaveAvx2)
        return correctFormantEnergiesAvx2(bandStates, metric, bands, fftSize, mapping, centres);
#endif
    for (int b = 0; b < bands; ++b)
        correctFormantEnergy(bandStates, metric, bands, fftSize, mapping, centres, b);
}
