#include "SpectralKernels.h"

#include "BandMath.h"
#include "CpuFeatures.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QUILLOTONE_HAS_AVX2_PREDICTION 1
#else
#define QUILLOTONE_HAS_AVX2_PREDICTION 0
#endif

using namespace BandMath;

// GCC packs the real and imaginary halves of the band chain's arithmetic into vector pairs, and
// the shuffles between them cost more than the scalar operations they replace.
#if defined(__GNUC__) && !defined(__clang__)
#define QUILLOTONE_SCALAR_CHAIN __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define QUILLOTONE_SCALAR_CHAIN
#endif

namespace
{
// ceil(x), or trunc(x), limited to 0 .. count; NaN gives 0.
int ceilToBand(float x, int count) noexcept
{
    if (!(x > 0.0f))
        return 0;
    return x >= static_cast<float>(count) ? count : static_cast<int>(std::ceil(x));
}

int truncToBand(float x, int count) noexcept
{
    if (!(x > 0.0f))
        return 0;
    return x >= static_cast<float>(count) ? count : static_cast<int>(x);
}

#if QUILLOTONE_HAS_AVX2_PREDICTION
const bool kernelsHaveAvx2 = cpuHasAvx2Fma();
#endif
} // namespace

void fillSmoothingPowers(float* powers, int stretch, float slew) noexcept
{
    const double factor = 1.0 - static_cast<double>(slew);
    double power = 1.0;
    for (int k = 0; k < stretch; ++k)
    {
        power *= factor;
        powers[k] = static_cast<float>(power);
    }
}

namespace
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

template <bool Upward, typename Step>
void runStretchesFromRest(const float* source, float* values, int bands, float rest, Step step) noexcept
{
    float v[smoothingLanes];
    std::fill(std::begin(v), std::end(v), rest);
    runStretches<Upward>(source, values, bands, v, 0, step);
}

#if QUILLOTONE_HAS_AVX2_PREDICTION
// The response to in over bands begin .. begin + length - 1 in pass order, eight at a time, the
// same products and sums as one by one; returns the bands done.
template <bool Upward>
__attribute__((target("avx2"))) int addResponseAvx2(float* values, int bands, int begin, int length,
                                                    const float* powers, float in) noexcept
{
    const __m256 carried = _mm256_set1_ps(in);
    const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int k = 0;
    for (; k + 8 <= length; k += 8)
    {
        // Downward the eight bands lie below the k-th from the top, so the powers go in reverse.
        float* at = Upward ? values + begin + k : values + (bands - 8 - begin - k);
        __m256 response = _mm256_loadu_ps(powers + k);
        if (!Upward)
            response = _mm256_permutevar8x32_ps(response, reversed);
        _mm256_storeu_ps(at, _mm256_add_ps(_mm256_loadu_ps(at), _mm256_mul_ps(response, carried)));
    }
    return k;
}
#endif

template <bool Upward>
float smoothInStretches(const float* source, float* values, int bands, float slew, float carry,
                        const float* powers) noexcept
{
    runStretchesFromRest<Upward>(source, values, bands, 0.0f, [slew](float v, float x) { return v + (x - v) * slew; });

    // Then each stretch adds the decaying response to what the stretches before it carried in.
    const int stretch = smoothingStretch(bands);
    const auto at = [values, bands](int i) -> float& { return bandInPass<Upward>(values, bands, i); };
    float in = carry;
    for (int begin = 0; begin < bands; begin += stretch)
    {
        const int length = std::min(stretch, bands - begin);
        if (in != 0.0f)
        {
            int k = 0;
#if QUILLOTONE_HAS_AVX2_PREDICTION
            if (kernelsHaveAvx2)
                k = addResponseAvx2<Upward>(values, bands, begin, length, powers, in);
#endif
            for (; k < length; ++k)
                at(begin + k) += powers[k] * in;
        }
        in = at(begin + length - 1);
    }
    return in;
}
} // namespace

float smoothEnergies(float* values, int bands, float slew, float carry, bool upward, const float* powers,
                     const float* source) noexcept
{
    if (bands <= 0)
        return carry;
    if (source == nullptr)
        source = values;
    return upward ? smoothInStretches<true>(source, values, bands, slew, carry, powers)
                  : smoothInStretches<false>(source, values, bands, slew, carry, powers);
}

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

namespace
{
// A run's energy sum and band-weighted sum, added to or cleared band by band. Where the machine
// has vector registers both sit in one and the clearing mask stays in the floating-point unit:
// moving the sums to the integer side and back would add to every band's wait on the one before.
#if QUILLOTONE_HAS_AVX2_PREDICTION && defined(__SSE2__)
struct RunSums
{
    __m128 sums = _mm_setzero_ps();

    void addOrClear(float e, float weighted, bool keep) noexcept
    {
        const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(-static_cast<int>(keep)));
        sums = _mm_and_ps(_mm_add_ps(sums, _mm_setr_ps(e, weighted, 0.0f, 0.0f)), mask);
    }

    void storeTo(PitchShifter::SpectralPeak& slot) const noexcept
    {
        _mm_storel_pi(reinterpret_cast<__m64*>(&slot), sums);
    }
};
#else
struct RunSums
{
    float sum = 0.0f;
    float weightedSum = 0.0f;

    // A mask rather than a conditional, which the compiler would turn back into a branch.
    void addOrClear(float e, float weighted, bool keep) noexcept
    {
        const std::uint32_t mask = 0u - static_cast<std::uint32_t>(keep);
        sum = std::bit_cast<float>(std::bit_cast<std::uint32_t>(sum + e) & mask);
        weightedSum = std::bit_cast<float>(std::bit_cast<std::uint32_t>(weightedSum + weighted) & mask);
    }

    void storeTo(PitchShifter::SpectralPeak& slot) const noexcept { slot = { sum, weightedSum }; }
};
#endif

// A peak from its run's sums: the energy-weighted band and the band it maps to.
inline void centrePeak(PitchShifter::SpectralPeak& peak, float fftSize, FrequencyMapping mapping) noexcept
{
    peak.inputBin = peak.outputBin / peak.inputBin;
    peak.outputBin = mapping((peak.inputBin + 0.5f) / fftSize) * fftSize - 0.5f;
}

#if QUILLOTONE_HAS_AVX2_PREDICTION
// centrePeak for eight peaks at a time, the same operations; returns the peaks done.
__attribute__((target("avx2"))) int centrePeaksAvx2(PitchShifter::SpectralPeak* peaks, int count, float fftSize,
                                                    FrequencyMapping mapping) noexcept
{
    const __m256 size = _mm256_set1_ps(fftSize);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 factor = _mm256_set1_ps(mapping.factor);
    const __m256 limit = _mm256_set1_ps(mapping.limit);
    const __m256 above = _mm256_set1_ps((mapping.factor - 1.0f) * mapping.limit);
    int p = 0;
    for (; p + 8 <= count; p += 8)
    {
        float* pairs = reinterpret_cast<float*>(peaks + p);
        const __m256 low = _mm256_loadu_ps(pairs);
        const __m256 high = _mm256_loadu_ps(pairs + 8);
        // Within each half: sums 0 1 4 5 | 2 3 6 7; the 64-bit reorder puts them in peak order.
        const __m256 sums = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))), 0xd8));
        const __m256 weighted = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))), 0xd8));
        const __m256 inputBin = _mm256_div_ps(weighted, sums);
        const __m256 f = _mm256_div_ps(_mm256_add_ps(inputBin, half), size);
        const __m256 mapped =
            _mm256_blendv_ps(_mm256_add_ps(f, above), _mm256_mul_ps(f, factor), _mm256_cmp_ps(f, limit, _CMP_LE_OQ));
        const __m256 outputBin = _mm256_sub_ps(_mm256_mul_ps(mapped, size), half);
        const __m256 first = _mm256_unpacklo_ps(inputBin, outputBin);
        const __m256 second = _mm256_unpackhi_ps(inputBin, outputBin);
        _mm256_storeu_ps(pairs, _mm256_permute2f128_ps(first, second, 0x20));
        _mm256_storeu_ps(pairs + 8, _mm256_permute2f128_ps(first, second, 0x31));
    }
    return p;
}
#endif
} // namespace

int findSpectralPeaks(const float* energy, const float* smoothed, int bands, float fftSize, FrequencyMapping mapping,
                      PitchShifter::SpectralPeak* peaks, int capacity) noexcept
{
    // Where a voice's runs start and end is all but random from band to band, so the runs are
    // summed without branching on them: every band adds to the running sums or restarts them from
    // zero, the sums so far always go to the next free slot, and a run's end keeps that slot. The
    // sums are the ones a run-by-run loop adds, in the same order; the centres follow in a pass of
    // their own. Until then a slot holds a run's energy sum and its band-weighted sum.
    int count = 0;
    RunSums run;
    bool inRun = false;
    // Where the sums go once the slots are used up.
    PitchShifter::SpectralPeak spare;
    for (int b = 0; b < bands; ++b)
    {
        const bool above = energy[b] > smoothed[b];
        const bool free = count < capacity;
        run.storeTo(free ? peaks[count] : spare);
        count += inRun && !above && free ? 1 : 0;
        const float e = energy[b];
        run.addOrClear(e, static_cast<float>(b) * e, above);
        inRun = above;
    }
    if (inRun && count < capacity)
        run.storeTo(peaks[count++]);

    int p = 0;
#if QUILLOTONE_HAS_AVX2_PREDICTION
    if (kernelsHaveAvx2)
        p = centrePeaksAvx2(peaks, count, fftSize, mapping);
#endif
    for (; p < count; ++p)
        centrePeak(peaks[p], fftSize, mapping);
    return count;
}

namespace
{
// The output bands from one peak to the next, whose offset from output to input band glides by
// change along a smoothstep over the span, so each peak's own band lands exactly on its mapped
// position.
struct SmoothstepStretch
{
    float start = 0.0f;
    float inverseSpan = 0.0f;
    float offset = 0.0f;
    float change = 0.0f;
    float slope = 0.0f;
};

inline SmoothstepStretch stretchBetween(const PitchShifter::SpectralPeak& lower,
                                        const PitchShifter::SpectralPeak& upper) noexcept
{
    const float span = upper.outputBin - lower.outputBin;
    const float offset = lower.inputBin - lower.outputBin;
    const float change = (upper.inputBin - upper.outputBin) - offset;
    return { lower.outputBin, 1.0f / span, offset, change, 6.0f * change / span };
}

inline PitchShifter::BinMapEntry smoothstepEntry(int b, const SmoothstepStretch& stretch) noexcept
{
    const float x = (static_cast<float>(b) - stretch.start) * stretch.inverseSpan;
    return { static_cast<float>(b) + stretch.offset + stretch.change * x * x * (3.0f - 2.0f * x),
             1.0f + x * (1.0f - x) * stretch.slope };
}

void mapBandsOneByOne(const PitchShifter::SpectralPeak* peaks, int peakCount, int bands,
                      PitchShifter::BinMapEntry* map) noexcept
{
    const auto& first = peaks[0];
    for (int b = 0, end = ceilToBand(first.outputBin, bands); b < end; ++b)
        map[b] = { static_cast<float>(b) + (first.inputBin - first.outputBin), 1.0f };

    for (int p = 0; p + 1 < peakCount; ++p)
    {
        const SmoothstepStretch stretch = stretchBetween(peaks[p], peaks[p + 1]);
        for (int b = ceilToBand(peaks[p].outputBin, bands), end = ceilToBand(peaks[p + 1].outputBin, bands); b < end;
             ++b)
            map[b] = smoothstepEntry(b, stretch);
    }

    // Starting at the truncated position rewrites the band just below a fractional last peak.
    const auto& last = peaks[peakCount - 1];
    for (int b = truncToBand(last.outputBin, bands); b < bands; ++b)
        map[b] = { static_cast<float>(b) + (last.inputBin - last.outputBin), 1.0f };
}

#if QUILLOTONE_HAS_AVX2_PREDICTION

// Whether every stretch starts where the one below it ends, which holds whenever the peaks'
// output bands do not fall (a factor that is not positive, or not a number, can make them).
bool outputBandsRise(const PitchShifter::SpectralPeak* peaks, int peakCount) noexcept
{
    for (int p = 0; p + 1 < peakCount; ++p)
        if (!(peaks[p + 1].outputBin >= peaks[p].outputBin))
            return false;
    return true;
}

// The entries of bands b .. b + 7 from their input bands and gradients.
__attribute__((target("avx2"))) inline void storeEntries(PitchShifter::BinMapEntry* map, int b, __m256 inputBin,
                                                         __m256 freqGrad) noexcept
{
    const __m256 low = _mm256_unpacklo_ps(inputBin, freqGrad);
    const __m256 high = _mm256_unpackhi_ps(inputBin, freqGrad);
    float* entries = reinterpret_cast<float*>(map + b);
    _mm256_storeu_ps(entries, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(entries + 8, _mm256_permute2f128_ps(low, high, 0x31));
}

// Eight records of two floats each (peaks, map entries), split into their first and second fields.
__attribute__((target("avx2"))) inline void splitFloatPairs(const float* pairs, __m256& first, __m256& second) noexcept
{
    const __m256 low = _mm256_loadu_ps(pairs);
    const __m256 high = _mm256_loadu_ps(pairs + 8);
    // Within each half: fields of records 0 1 4 5 | 2 3 6 7; the 64-bit reorder puts them in order.
    first = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))), 0xd8));
    second = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))), 0xd8));
}

// The input and output bands of eight neighbouring peaks.
__attribute__((target("avx2"))) inline void loadPeakFields(const PitchShifter::SpectralPeak* peaks, __m256& inputBins,
                                                           __m256& outputBins) noexcept
{
    splitFloatPairs(reinterpret_cast<const float*>(peaks), inputBins, outputBins);
}

// ceilToBand lane by lane: ceil(x) limited to count, 0 where x is not above 0.
__attribute__((target("avx2"))) inline __m256i ceilToBands(__m256 x, int count) noexcept
{
    const __m256 ceiling = _mm256_min_ps(_mm256_round_ps(x, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC),
                                         _mm256_set1_ps(static_cast<float>(count)));
    return _mm256_cvttps_epi32(_mm256_and_ps(ceiling, _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ)));
}

// The same entries eight bands at a time, with the same operations, so both give the same
// values; for peaks whose output bands rise. A voice's many small peaks make most stretches a few
// bands long, so every stretch writes a first group of eight whatever its length, and groups run
// on past its end instead of taking a remainder loop and its mispredicted exits: the stretches are
// written in increasing order, each from where the one below ends, and the next one rewrites those
// bands. Only a group that would pass the top band goes band by band.
__attribute__((target("avx2"))) void mapBandsInGroups(const PitchShifter::SpectralPeak* peaks, int peakCount, int bands,
                                                      PitchShifter::BinMapEntry* map) noexcept
{
    const __m256 lanes = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 three = _mm256_set1_ps(3.0f);
    const auto groupsFrom = [bands](int begin, int end, auto group, auto single) __attribute__((target("avx2")))
    {
        int b = begin;
        if (b + 8 <= bands)
            do
            {
                group(b);
                b += 8;
            } while (b < end && b + 8 <= bands);
        for (; b < end; ++b)
            single(b);
    };
    const auto offsetEntries = [&](int begin, int end, float offset) __attribute__((target("avx2")))
    {
        const __m256 shift = _mm256_set1_ps(offset);
        groupsFrom(
            begin, end,
            [&](int b) __attribute__((target("avx2"))) {
                storeEntries(map, b, _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(static_cast<float>(b)), lanes), shift),
                             one);
            },
            [&](int b) {
                map[b] = { static_cast<float>(b) + offset, 1.0f };
            });
    };

    const auto& first = peaks[0];
    offsetEntries(0, ceilToBand(first.outputBin, bands), first.inputBin - first.outputBin);

    const auto smoothstepEntries = [&](int begin, int end, const SmoothstepStretch& stretch)
        __attribute__((target("avx2")))
    {
        const __m256 start = _mm256_set1_ps(stretch.start);
        const __m256 inverseSpan = _mm256_set1_ps(stretch.inverseSpan);
        const __m256 offset = _mm256_set1_ps(stretch.offset);
        const __m256 change = _mm256_set1_ps(stretch.change);
        const __m256 slope = _mm256_set1_ps(stretch.slope);
        groupsFrom(
            begin, end,
            [&](int b) __attribute__((target("avx2"))) {
                const __m256 band = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(b)), lanes);
                const __m256 x = _mm256_mul_ps(_mm256_sub_ps(band, start), inverseSpan);
                const __m256 glide = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(change, x), x),
                                                   _mm256_sub_ps(three, _mm256_mul_ps(two, x)));
                const __m256 inputBin = _mm256_add_ps(_mm256_add_ps(band, offset), glide);
                const __m256 freqGrad =
                    _mm256_add_ps(one, _mm256_mul_ps(_mm256_mul_ps(x, _mm256_sub_ps(one, x)), slope));
                storeEntries(map, b, inputBin, freqGrad);
            },
            [&](int b) { map[b] = smoothstepEntry(b, stretch); });
    };

    // The stretches' spans, offsets and first bands eight at a time, with the operations of
    // stretchBetween and ceilToBand: their divisions would otherwise cost more than the few bands
    // of a short stretch.
    int p = 0;
    for (; p + 9 <= peakCount; p += 8)
    {
        __m256 lowerIn;
        __m256 lowerOut;
        __m256 upperIn;
        __m256 upperOut;
        loadPeakFields(peaks + p, lowerIn, lowerOut);
        loadPeakFields(peaks + p + 1, upperIn, upperOut);
        const __m256 offset = _mm256_sub_ps(lowerIn, lowerOut);
        const __m256 change = _mm256_sub_ps(_mm256_sub_ps(upperIn, upperOut), offset);
        const __m256 span = _mm256_sub_ps(upperOut, lowerOut);
        alignas(32) float fields[5][8];
        _mm256_store_ps(fields[0], lowerOut);
        _mm256_store_ps(fields[1], _mm256_div_ps(one, span));
        _mm256_store_ps(fields[2], offset);
        _mm256_store_ps(fields[3], change);
        _mm256_store_ps(fields[4], _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(6.0f), change), span));
        alignas(32) int begins[8];
        alignas(32) int ends[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(begins), ceilToBands(lowerOut, bands));
        _mm256_store_si256(reinterpret_cast<__m256i*>(ends), ceilToBands(upperOut, bands));
        for (int k = 0; k < 8; ++k)
            smoothstepEntries(begins[k], ends[k],
                              { fields[0][k], fields[1][k], fields[2][k], fields[3][k], fields[4][k] });
    }
    for (; p + 1 < peakCount; ++p)
        smoothstepEntries(ceilToBand(peaks[p].outputBin, bands), ceilToBand(peaks[p + 1].outputBin, bands),
                          stretchBetween(peaks[p], peaks[p + 1]));

    const auto& last = peaks[peakCount - 1];
    offsetEntries(truncToBand(last.outputBin, bands), bands, last.inputBin - last.outputBin);
}
#endif
} // namespace

void mapOutputBands(const PitchShifter::SpectralPeak* peaks, int peakCount, int bands,
                    PitchShifter::BinMapEntry* map) noexcept
{
    if (peakCount <= 0)
    {
        for (int b = 0; b < bands; ++b)
            map[b] = { static_cast<float>(b), 1.0f };
        return;
    }
#if QUILLOTONE_HAS_AVX2_PREDICTION
    if (kernelsHaveAvx2 && outputBandsRise(peaks, peakCount))
        return mapBandsInGroups(peaks, peakCount, bands, map);
#endif
    mapBandsOneByOne(peaks, peakCount, bands, map);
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
} // namespace

namespace
{
// Where the prediction reads the band fields: the records, each band's output and previous input
// advanced by its rotation as it is read (when there are rotations) with the same products the
// rotation step would have stored in the records.
struct RecordFields
{
    const BandState* band;
    const BandRotations* rotations;

    Pair advanced(const Complex& value, int i) const noexcept
    {
        return rotations != nullptr ? multiply(pairOf(value), Pair { rotations->re[i], rotations->im[i] })
                                    : pairOf(value);
    }
    float energy(int i) const noexcept { return band[i].inputEnergy; }
    Pair input(int i) const noexcept { return pairOf(band[i].input); }
    Pair prev(int i) const noexcept { return advanced(band[i].prevInput, i); }
    Pair output(int i) const noexcept { return advanced(band[i].output, i); }
};

// Or the columns, which hold the advanced values already.
struct ColumnFields
{
    const BandColumns& columns;

    float energy(int i) const noexcept { return columns.energy[i]; }
    Pair input(int i) const noexcept { return { columns.inputRe[i], columns.inputIm[i] }; }
    Pair prev(int i) const noexcept { return { columns.prevRe[i], columns.prevIm[i] }; }
    Pair output(int i) const noexcept { return { columns.outputRe[i], columns.outputIm[i] }; }
};

// One band's prediction (the arithmetic the eight-lane version repeats lane by lane). It reads
// only its own band's output and old energy before replacing them, and never writes a field that
// another band reads, so the bands may go in any order.
template <typename Fields>
inline void predictBand(const Fields& fields, BandState* band, const PitchShifter::BinMapEntry* map,
                        BandPrediction* predictions, int b, int bands, const BandPhaseTurn& turn) noexcept
{
    const auto source = map[b];
    auto& prediction = predictions[b];
    const float oldEnergy = prediction.energy;
    float sourceEnergy = 0.0f;
    Pair input;
    Pair prev;
    if (isInterior(source.inputBin, bands))
    {
        // The usual case: both neighbours exist, so the three fields share one split.
        const BandPosition at = splitInterior(source.inputBin);
        const float lowerEnergy = fields.energy(at.lower);
        sourceEnergy = lowerEnergy + (fields.energy(at.lower + 1) - lowerEnergy) * at.fraction;
        input = lerp(fields.input(at.lower), fields.input(at.lower + 1), at.fraction);
        prev = phaseAlignedLerp(fields.prev(at.lower), fields.prev(at.lower + 1), at.fraction, turn);
    }
    else
    {
        sourceEnergy = interpolateBands<float>(source.inputBin, bands, [&](int i) { return fields.energy(i); });
        input = pairOf(
            interpolateBands<Complex>(source.inputBin, bands, [&](int i) { return complexOf(fields.input(i)); }));
        // The previous input brought to the position's own phase; bands outside contribute 0.
        const float position = source.inputBin;
        if (position > -1.0f && position < static_cast<float>(bands))
        {
            const float lower = std::floor(position);
            const int i = static_cast<int>(lower);
            const Pair a = i >= 0 ? fields.prev(i) : Pair {};
            const Pair c = i + 1 < bands ? fields.prev(i + 1) : Pair {};
            prev = phaseAlignedLerp(a, c, position - lower, turn);
        }
    }
    prediction.energy = sourceEnergy * std::max(0.0f, source.freqGrad);
    prediction.input = complexOf(input);
    const Pair advance = multiplyConj(input, prev);
    const float norm = std::max(oldEnergy, prediction.energy) + 1e-15f;
    const Pair advanced = multiply(fields.output(b), advance);
    band[b].output = { advanced.re / norm, advanced.im / norm };
}

#if QUILLOTONE_HAS_AVX2_PREDICTION
static_assert(sizeof(BandState) == 7 * sizeof(float) && sizeof(BandPrediction) == 3 * sizeof(float) &&
                  sizeof(PitchShifter::BinMapEntry) == 2 * sizeof(float),
              "the eight-lane prediction reads the band records as plain floats");

const bool predictionHasAvx2 = cpuHasAvx2Fma();

#define QUILLOTONE_AVX2 __attribute__((target("avx2")))

QUILLOTONE_AVX2 inline __m256 constant(float c) noexcept { return _mm256_set1_ps(c); }
QUILLOTONE_AVX2 inline __m256 add(__m256 a, __m256 b) noexcept { return _mm256_add_ps(a, b); }
QUILLOTONE_AVX2 inline __m256 sub(__m256 a, __m256 b) noexcept { return _mm256_sub_ps(a, b); }
QUILLOTONE_AVX2 inline __m256 mul(__m256 a, __m256 b) noexcept { return _mm256_mul_ps(a, b); }
QUILLOTONE_AVX2 inline __m256 lerp8(__m256 a, __m256 b, __m256 t) noexcept { return add(a, mul(sub(b, a), t)); }
QUILLOTONE_AVX2 inline __m256 gather(const float* fields, __m256i at, int field) noexcept
{
    return _mm256_i32gather_ps(fields + field, at, 4);
}

// The map entries of eight neighbouring bands, split into their input bands and gradients.
QUILLOTONE_AVX2 inline void loadMap(const PitchShifter::BinMapEntry* map, int b, __m256& position,
                                    __m256& freqGrad) noexcept
{
    splitFloatPairs(reinterpret_cast<const float*>(map + b), position, freqGrad);
}

// Four floats from offset on in each of the records of bands b .. b + 7, transposed: lane k of
// field[f] holds float offset + f of band b + k. The records are read four floats at a time and
// each half of a vector holds four bands, so the transposition stays within the halves.
QUILLOTONE_AVX2 inline void loadRecordFields(const float* fields, int b, int offset, __m256 field[4]) noexcept
{
    __m256 rows[4];
    for (int k = 0; k < 4; ++k)
    {
        const float* low = fields + 7 * (b + k) + offset;
        rows[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(low + 28), 1);
    }
    const __m256 t0 = _mm256_unpacklo_ps(rows[0], rows[1]);
    const __m256 t1 = _mm256_unpacklo_ps(rows[2], rows[3]);
    const __m256 t2 = _mm256_unpackhi_ps(rows[0], rows[1]);
    const __m256 t3 = _mm256_unpackhi_ps(rows[2], rows[3]);
    field[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    field[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    field[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    field[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// (re, im) times (rotationRe, rotationIm), as multiply rounds it.
QUILLOTONE_AVX2 inline void rotate(__m256& re, __m256& im, __m256 rotationRe, __m256 rotationIm) noexcept
{
    const __m256 r = sub(mul(re, rotationRe), mul(im, rotationIm));
    im = add(mul(re, rotationIm), mul(im, rotationRe));
    re = r;
}

// The records' fields into the columns, each band's output and previous input advanced by its
// rotation on the way (when there are rotations), and the predictions' energies as the old ones.
QUILLOTONE_AVX2 void fillColumnsAvx2(const BandState* band, const BandPrediction* predictions,
                                     const BandRotations* rotations, int bands, const BandColumns& columns) noexcept
{
    const float* fields = reinterpret_cast<const float*>(band);
    const float* predictionFields = reinterpret_cast<const float*>(predictions);
    // Locals, so that the stores into the columns are not taken to change where they point.
    float* const inputRe = columns.inputRe;
    float* const inputIm = columns.inputIm;
    float* const prevReColumn = columns.prevRe;
    float* const prevImColumn = columns.prevIm;
    float* const energy = columns.energy;
    float* const outputRe = columns.outputRe;
    float* const outputIm = columns.outputIm;
    float* const oldEnergies = columns.oldEnergy;
    // Lane k takes the energy of band k, float 3k of the predictions: from the first, second or
    // third vector of eight.
    const __m256i energyLanes = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    int b = 0;
    for (; b + 8 <= bands; b += 8)
    {
        __m256 inputs[4];
        __m256 rest[4];
        loadRecordFields(fields, b, 0, inputs); // input, prevInput
        loadRecordFields(fields, b, 3, rest);   // prevInput's imaginary part, output, inputEnergy
        __m256 prevRe = inputs[2];
        __m256 prevIm = inputs[3];
        __m256 outRe = rest[1];
        __m256 outIm = rest[2];
        if (rotations != nullptr)
        {
            const __m256 rotationRe = _mm256_loadu_ps(rotations->re + b);
            const __m256 rotationIm = _mm256_loadu_ps(rotations->im + b);
            rotate(outRe, outIm, rotationRe, rotationIm);
            rotate(prevRe, prevIm, rotationRe, rotationIm);
        }
        const float* energies = predictionFields + 3 * b;
        const __m256 first = _mm256_permutevar8x32_ps(_mm256_loadu_ps(energies), energyLanes);
        const __m256 second = _mm256_permutevar8x32_ps(_mm256_loadu_ps(energies + 8), energyLanes);
        const __m256 third = _mm256_permutevar8x32_ps(_mm256_loadu_ps(energies + 16), energyLanes);
        const __m256 oldEnergy = _mm256_blend_ps(_mm256_blend_ps(first, second, 0x38), third, 0xc0);

        _mm256_storeu_ps(inputRe + b, inputs[0]);
        _mm256_storeu_ps(inputIm + b, inputs[1]);
        _mm256_storeu_ps(prevReColumn + b, prevRe);
        _mm256_storeu_ps(prevImColumn + b, prevIm);
        _mm256_storeu_ps(energy + b, rest[3]);
        _mm256_storeu_ps(outputRe + b, outRe);
        _mm256_storeu_ps(outputIm + b, outIm);
        _mm256_storeu_ps(oldEnergies + b, oldEnergy);
    }
    const RecordFields records { band, rotations };
    for (; b < bands; ++b)
    {
        const Pair input = records.input(b);
        const Pair prev = records.prev(b);
        const Pair output = records.output(b);
        columns.inputRe[b] = input.re;
        columns.inputIm[b] = input.im;
        columns.prevRe[b] = prev.re;
        columns.prevIm[b] = prev.im;
        columns.energy[b] = records.energy(b);
        columns.outputRe[b] = output.re;
        columns.outputIm[b] = output.im;
        columns.oldEnergy[b] = predictions[b].energy;
    }
}

// Eight lanes of (re, im) into the complex field at offset of the records of bands b .. b + 7.
QUILLOTONE_AVX2 inline void storeRecordPairs(float* fields, int b, int offset, __m256 re, __m256 im) noexcept
{
    const __m256 low = _mm256_unpacklo_ps(re, im);  // bands 0 1 | 4 5
    const __m256 high = _mm256_unpackhi_ps(re, im); // bands 2 3 | 6 7
    const __m128 pairs[4] = { _mm256_castps256_ps128(low), _mm256_castps256_ps128(high), _mm256_extractf128_ps(low, 1),
                              _mm256_extractf128_ps(high, 1) };
    for (int k = 0; k < 4; ++k)
    {
        float* first = fields + 7 * (b + 2 * k) + offset;
        _mm_storel_pi(reinterpret_cast<__m64*>(first), pairs[k]);
        _mm_storeh_pi(reinterpret_cast<__m64*>(first + 7), pairs[k]);
    }
}

// Eight predictions from their energies and inputs, interleaved into the 24 floats they occupy.
// Each half of the vectors holds four bands, whose twelve floats come from in-lane shuffles.
QUILLOTONE_AVX2 inline void storePredictions(BandPrediction* predictions, int b, __m256 energy, __m256 re,
                                             __m256 im) noexcept
{
    float* out = reinterpret_cast<float*>(predictions + b);
    const __m256 energyRe = _mm256_unpacklo_ps(energy, re);                                  // e0 r0 e1 r1
    const __m256 imEnergy = _mm256_unpacklo_ps(im, energy);                                  // i0 e0 i1 e1
    const __m256 reIm = _mm256_unpacklo_ps(re, im);                                          // r0 i0 r1 i1
    const __m256 energyReHigh = _mm256_unpackhi_ps(energy, re);                              // e2 r2 e3 r3
    const __m256 imEnergyHigh = _mm256_unpackhi_ps(im, energy);                              // i2 e2 i3 e3
    const __m256 reImHigh = _mm256_unpackhi_ps(re, im);                                      // r2 i2 r3 i3
    const __m256 first = _mm256_shuffle_ps(energyRe, imEnergy, _MM_SHUFFLE(3, 0, 1, 0));     // e0 r0 i0 e1
    const __m256 second = _mm256_shuffle_ps(reIm, energyReHigh, _MM_SHUFFLE(1, 0, 3, 2));    // r1 i1 e2 r2
    const __m256 third = _mm256_shuffle_ps(imEnergyHigh, reImHigh, _MM_SHUFFLE(3, 2, 3, 0)); // i2 e3 r3 i3
    _mm_storeu_ps(out, _mm256_castps256_ps128(first));
    _mm_storeu_ps(out + 4, _mm256_castps256_ps128(second));
    _mm_storeu_ps(out + 8, _mm256_castps256_ps128(third));
    _mm_storeu_ps(out + 12, _mm256_extractf128_ps(first, 1));
    _mm_storeu_ps(out + 16, _mm256_extractf128_ps(second, 1));
    _mm_storeu_ps(out + 20, _mm256_extractf128_ps(third, 1));
}

// How the sources of a group of eight bands lie: on eight consecutive bands (nearly every group
// when the factor is close to 1), within eight or sixteen bands from the first, or scattered.
enum class SourceSpan
{
    consecutive,
    withinEight,
    withinSixteen,
    scattered
};

// Where the lower bands of a group's sources lie: lane k reads band lower[k] = base + offsets[k].
struct GroupSources
{
    int base;
    __m256i offsets;
    __m256i lower;
    __m256 secondEight; // lanes whose band lies eight or more above base
};

// A column at the group's lower source bands.
template <SourceSpan span>
QUILLOTONE_AVX2 inline __m256 fetch(const float* column, const GroupSources& at) noexcept
{
    if constexpr (span == SourceSpan::consecutive)
        return _mm256_loadu_ps(column + at.base);
    else if constexpr (span == SourceSpan::withinEight)
        return _mm256_permutevar8x32_ps(_mm256_loadu_ps(column + at.base), at.offsets);
    else if constexpr (span == SourceSpan::withinSixteen)
    {
        // The permutation reads the low three bits of each offset.
        const __m256 first = _mm256_permutevar8x32_ps(_mm256_loadu_ps(column + at.base), at.offsets);
        const __m256 second = _mm256_permutevar8x32_ps(_mm256_loadu_ps(column + at.base + 8), at.offsets);
        return _mm256_blendv_ps(first, second, at.secondEight);
    }
    else
        return _mm256_i32gather_ps(column, at.lower, 4);
}

// The constants of one prediction pass.
struct PredictionConstants
{
    __m256 angle;
    __m256 rotationRe;
    __m256 rotationIm;
};

// Eight bands b .. b + 7 whose sources are all interior, from the columns, the same operations in
// the same order as predictBand (no fused multiply-add), so both give the same values.
template <SourceSpan span>
QUILLOTONE_AVX2 inline void predictGroupAvx2(float* fields, BandPrediction* predictions, int b, __m256 t,
                                             __m256 freqGrad, const GroupSources& sources, const BandColumns& columns,
                                             const PredictionConstants& k) noexcept
{
    const auto at = [&sources](const float* column) QUILLOTONE_AVX2 { return fetch<span>(column, sources); };
    const __m256 zero = _mm256_setzero_ps();

    const __m256 sourceEnergy = lerp8(at(columns.energy), at(columns.energy + 1), t);
    const __m256 inputRe8 = lerp8(at(columns.inputRe), at(columns.inputRe + 1), t);
    const __m256 inputIm8 = lerp8(at(columns.inputIm), at(columns.inputIm + 1), t);

    // sinCosOfSmallAngle, lane by lane.
    const __m256 x = mul(k.angle, t);
    const __m256 x2 = mul(x, x);
    const __m256 x4 = mul(x2, x2);
    const __m256 x8 = mul(x4, x4);
    const __m256 s01 = add(constant(1.0f), mul(x2, constant(-1.0f / 6)));
    const __m256 s23 = add(constant(1.0f / 120), mul(x2, constant(-1.0f / 5040)));
    const __m256 s45 = add(constant(1.0f / 362880), mul(x2, constant(-1.0f / 39916800)));
    const __m256 s6 = constant(1.0f / 6227020800.0f);
    const __m256 forwardIm = mul(x, add(add(s01, mul(x4, s23)), mul(x8, add(s45, mul(x4, s6)))));
    const __m256 c01 = add(constant(1.0f), mul(x2, constant(-0.5f)));
    const __m256 c23 = add(constant(1.0f / 24), mul(x2, constant(-1.0f / 720)));
    const __m256 c45 = add(constant(1.0f / 40320), mul(x2, constant(-1.0f / 3628800)));
    const __m256 c67 = add(constant(1.0f / 479001600), mul(x2, constant(-1.0f / 87178291200.0f)));
    const __m256 forwardRe = add(add(c01, mul(x4, c23)), mul(x8, add(c45, mul(x4, c67))));

    // phaseAlignedLerp of the previous inputs.
    const __m256 backRe = add(mul(forwardRe, k.rotationRe), mul(forwardIm, k.rotationIm));
    const __m256 backIm = sub(mul(forwardIm, k.rotationRe), mul(forwardRe, k.rotationIm));
    const __m256 lowerRe = at(columns.prevRe);
    const __m256 lowerIm = at(columns.prevIm);
    const __m256 upperRe = at(columns.prevRe + 1);
    const __m256 upperIm = at(columns.prevIm + 1);
    const __m256 aRe = sub(mul(lowerRe, forwardRe), mul(lowerIm, forwardIm));
    const __m256 aIm = add(mul(lowerRe, forwardIm), mul(lowerIm, forwardRe));
    const __m256 bRe = sub(mul(upperRe, backRe), mul(upperIm, backIm));
    const __m256 bIm = add(mul(upperRe, backIm), mul(upperIm, backRe));
    const __m256 prevRe8 = lerp8(aRe, bRe, t);
    const __m256 prevIm8 = lerp8(aIm, bIm, t);

    const __m256 oldEnergy = _mm256_loadu_ps(columns.oldEnergy + b);
    const __m256 outRe = _mm256_loadu_ps(columns.outputRe + b);
    const __m256 outIm = _mm256_loadu_ps(columns.outputIm + b);
    const __m256 energy = mul(sourceEnergy, _mm256_max_ps(freqGrad, zero));
    const __m256 advanceRe = add(mul(inputRe8, prevRe8), mul(inputIm8, prevIm8));
    const __m256 advanceIm = sub(mul(inputIm8, prevRe8), mul(inputRe8, prevIm8));
    const __m256 norm = add(_mm256_max_ps(energy, oldEnergy), constant(1e-15f));
    const __m256 newRe = _mm256_div_ps(sub(mul(outRe, advanceRe), mul(outIm, advanceIm)), norm);
    const __m256 newIm = _mm256_div_ps(add(mul(outRe, advanceIm), mul(outIm, advanceRe)), norm);

    storePredictions(predictions, b, energy, inputRe8, inputIm8);
    storeRecordPairs(fields, b, 4, newRe, newIm);
}

// Eight bands at a time whose sources are all interior, each group loading its sources in the
// cheapest way their span allows; other groups go through predictBand.
QUILLOTONE_AVX2 void predictBandsAvx2(BandState* band, const PitchShifter::BinMapEntry* map,
                                      BandPrediction* predictions, int bands, const BandPhaseTurn& turn,
                                      const BandColumns& columns) noexcept
{
    float* fields = reinterpret_cast<float*>(band);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 lastInterior = _mm256_set1_ps(static_cast<float>(bands - 1));
    const PredictionConstants constants { _mm256_set1_ps(turn.angle), _mm256_set1_ps(turn.rotation.re),
                                          _mm256_set1_ps(turn.rotation.im) };
    const __m256i consecutive = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i fifteen = _mm256_set1_epi32(15);
    const __m256i negative = _mm256_set1_epi32(-1);
    const ColumnFields fromColumns { columns };

    int b = 0;
    for (; b + 8 <= bands; b += 8)
    {
        __m256 position;
        __m256 freqGrad;
        loadMap(map, b, position, freqGrad);
        const __m256 inside =
            _mm256_and_ps(_mm256_cmp_ps(position, zero, _CMP_GE_OQ), _mm256_cmp_ps(position, lastInterior, _CMP_LT_OQ));
        if (_mm256_movemask_ps(inside) != 0xff || !turn.polynomial)
        {
            for (int k = b; k < b + 8; ++k)
                predictBand(fromColumns, band, map, predictions, k, bands, turn);
            continue;
        }

        const __m256i lower = _mm256_cvttps_epi32(position);
        const __m256 t = sub(position, _mm256_cvtepi32_ps(lower));
        const int base = _mm256_cvtsi256_si32(lower);
        const __m256i offsets = _mm256_sub_epi32(lower, _mm256_set1_epi32(base));
        const GroupSources sources { base, offsets, lower, _mm256_castsi256_ps(_mm256_cmpgt_epi32(offsets, seven)) };
        const auto beyond = [&](__m256i limit) QUILLOTONE_AVX2
        {
            return _mm256_movemask_epi8(
                       _mm256_or_si256(_mm256_cmpgt_epi32(offsets, limit), _mm256_cmpgt_epi32(negative, offsets))) != 0;
        };
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(offsets, consecutive)) == -1)
            predictGroupAvx2<SourceSpan::consecutive>(fields, predictions, b, t, freqGrad, sources, columns, constants);
        else if (!beyond(seven))
            predictGroupAvx2<SourceSpan::withinEight>(fields, predictions, b, t, freqGrad, sources, columns, constants);
        else if (!beyond(fifteen))
            predictGroupAvx2<SourceSpan::withinSixteen>(fields, predictions, b, t, freqGrad, sources, columns,
                                                        constants);
        else
            predictGroupAvx2<SourceSpan::scattered>(fields, predictions, b, t, freqGrad, sources, columns, constants);
    }
    for (; b < bands; ++b)
        predictBand(fromColumns, band, map, predictions, b, bands, turn);
}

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

void correctFormantEnergies(PitchShifter::BandState* bandStates, const float* metric, int bands, float fftSize,
                            FrequencyMapping mapping, const float* centres) noexcept
{
#if QUILLOTONE_HAS_AVX2_PREDICTION
    if (predictionHasAvx2)
        return correctFormantEnergiesAvx2(bandStates, metric, bands, fftSize, mapping, centres);
#endif
    for (int b = 0; b < bands; ++b)
        correctFormantEnergy(bandStates, metric, bands, fftSize, mapping, centres, b);
}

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
    while (predictionHasAvx2 && columns != nullptr && b + 8 <= end)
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

void predictBands(PitchShifter::BandState* bandStates, const PitchShifter::BinMapEntry* map,
                  PitchShifter::BandPrediction* predictions, int bands, float bandAngle, const BandColumns* columns,
                  const BandRotations* rotations) noexcept
{
    const BandPhaseTurn turn { bandAngle,
                               { std::cos(bandAngle), std::sin(bandAngle) },
                               bandAngle >= 0.0f && bandAngle <= smallAngleLimit };
#if QUILLOTONE_HAS_AVX2_PREDICTION
    if (predictionHasAvx2 && columns != nullptr)
    {
        fillColumnsAvx2(bandStates, predictions, rotations, bands, *columns);
        return predictBandsAvx2(bandStates, map, predictions, bands, turn, *columns);
    }
#endif
    const RecordFields records { bandStates, rotations };
    for (int b = 0; b < bands; ++b)
        predictBand(records, bandStates, map, predictions, b, bands, turn);
}
