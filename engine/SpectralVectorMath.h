#pragma once

#include "PitchShifter.h"

#include "CpuFeatures.h"

// The eight-lane arithmetic shared by the spectral kernels' AVX2 paths, which run where the one
// check at load time finds the instructions. Internal to the engine's spectral code.

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QUILLOTONE_HAS_AVX2_PREDICTION 1
#else
#define QUILLOTONE_HAS_AVX2_PREDICTION 0
#endif

// GCC packs the real and imaginary halves of the band chain's arithmetic into vector pairs, and
// the shuffles between them cost more than the scalar operations they replace.
#if defined(__GNUC__) && !defined(__clang__)
#define QUILLOTONE_SCALAR_CHAIN __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define QUILLOTONE_SCALAR_CHAIN
#endif

#if QUILLOTONE_HAS_AVX2_PREDICTION
static_assert(sizeof(PitchShifter::BandState) == 7 * sizeof(float) &&
                  sizeof(PitchShifter::BandPrediction) == 3 * sizeof(float) &&
                  sizeof(PitchShifter::BinMapEntry) == 2 * sizeof(float),
              "the eight-lane prediction reads the band records as plain floats");

#define QUILLOTONE_AVX2 __attribute__((target("avx2")))

namespace SpectralVectorMath
{
inline const bool kernelsHaveAvx2 = cpuHasAvx2Fma();

QUILLOTONE_AVX2 inline __m256 constant(float c) noexcept { return _mm256_set1_ps(c); }
QUILLOTONE_AVX2 inline __m256 add(__m256 a, __m256 b) noexcept { return _mm256_add_ps(a, b); }
QUILLOTONE_AVX2 inline __m256 sub(__m256 a, __m256 b) noexcept { return _mm256_sub_ps(a, b); }
QUILLOTONE_AVX2 inline __m256 mul(__m256 a, __m256 b) noexcept { return _mm256_mul_ps(a, b); }
QUILLOTONE_AVX2 inline __m256 lerp8(__m256 a, __m256 b, __m256 t) noexcept { return add(a, mul(sub(b, a), t)); }
QUILLOTONE_AVX2 inline __m256 gather(const float* fields, __m256i at, int field) noexcept
{
    return _mm256_i32gather_ps(fields + field, at, 4);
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

// The map entries of eight neighbouring bands, split into their input bands and gradients.
QUILLOTONE_AVX2 inline void loadMap(const PitchShifter::BinMapEntry* map, int b, __m256& position,
                                    __m256& freqGrad) noexcept
{
    splitFloatPairs(reinterpret_cast<const float*>(map + b), position, freqGrad);
}
} // namespace SpectralVectorMath
#endif
