// The spectral peaks and the map from every output band to the input band that feeds it.

#include "SpectralKernels.h"

#include "SpectralVectorMath.h"

#include <bit>
#include <cmath>
#include <cstdint>

#if QUILLOTONE_HAS_AVX2_PREDICTION
using namespace SpectralVectorMath;
#endif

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
