#include "SquaredDifferenceKernels.h"

#include "CpuFeatures.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if QUILLOTONE_HAS_AVX2_KERNELS
#include <immintrin.h>
#endif

// Four lags share one pass: the newest samples are loaded once for all four, and the four lags'
// independent sums (two vectors each) keep enough additions in flight to hide their latency.
// The remaining one to three lags take a pass each. Every lag's partial sums are reduced in a
// fixed order, so a kernel always gives the same result for the same input.

namespace
{
constexpr int lagsPerPass = 4;

#if defined(__SSE2__)
// (v0 + v2) + (v1 + v3).
inline float sumOfLanes(__m128 v) noexcept
{
    // Lanes 1, 2, 3, 4 give 4 and 6 in the two low lanes of pairs; the shuffle then brings the 6
    // down to be added to the 4, giving 10.
    const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

inline __m128 squaredDifference4(__m128 a, const float* lagged) noexcept
{
    // Unaligned loads are required: neighbouring lags start one float apart, so their pointers
    // cannot all sit on a 16-byte boundary.
    const __m128 e = _mm_sub_ps(a, _mm_loadu_ps(lagged));
    return _mm_mul_ps(e, e);
}

// The samples past the last whole vector, added one by one.
inline float squaredDifferenceTail(const float* newest, const float* lagged, int begin, int count) noexcept
{
    float sum = 0.0f;
    for (int j = begin; j < count; ++j)
    {
        const float e = newest[j] - lagged[j];
        sum += e * e;
    }
    return sum;
}

// Fills out[0] to out[3] for lags tau to tau + 3. A longer lag starts earlier in memory, so with
// tau = 5 the four pointers begin 5, 6, 7 and 8 samples before newest, and all of those must be
// readable.
void fourLagsSse2(const float* newest, int count, int tau, float* out) noexcept
{
    const float* l0 = newest - tau;
    const float* l1 = l0 - 1;
    const float* l2 = l0 - 2;
    const float* l3 = l0 - 3;
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    int j = 0;
    // With count = 20 the blocks start at 0 and 8 and j ends at 16, leaving samples 16 to 19 to
    // the tail; a count below 8 is handled by the tail alone.
    for (; j + 8 <= count; j += 8)
    {
        const __m128 x = _mm_loadu_ps(newest + j);
        const __m128 y = _mm_loadu_ps(newest + j + 4);
        a0 = _mm_add_ps(a0, squaredDifference4(x, l0 + j));
        a1 = _mm_add_ps(a1, squaredDifference4(x, l1 + j));
        a2 = _mm_add_ps(a2, squaredDifference4(x, l2 + j));
        a3 = _mm_add_ps(a3, squaredDifference4(x, l3 + j));
        b0 = _mm_add_ps(b0, squaredDifference4(y, l0 + j + 4));
        b1 = _mm_add_ps(b1, squaredDifference4(y, l1 + j + 4));
        b2 = _mm_add_ps(b2, squaredDifference4(y, l2 + j + 4));
        b3 = _mm_add_ps(b3, squaredDifference4(y, l3 + j + 4));
    }
    out[0] = sumOfLanes(_mm_add_ps(a0, b0)) + squaredDifferenceTail(newest, l0, j, count);
    out[1] = sumOfLanes(_mm_add_ps(a1, b1)) + squaredDifferenceTail(newest, l1, j, count);
    out[2] = sumOfLanes(_mm_add_ps(a2, b2)) + squaredDifferenceTail(newest, l2, j, count);
    out[3] = sumOfLanes(_mm_add_ps(a3, b3)) + squaredDifferenceTail(newest, l3, j, count);
}

float oneLagSse2(const float* newest, int count, int tau) noexcept
{
    const float* lagged = newest - tau;
    __m128 a = _mm_setzero_ps(), b = a;
    int j = 0;
    for (; j + 8 <= count; j += 8)
    {
        a = _mm_add_ps(a, squaredDifference4(_mm_loadu_ps(newest + j), lagged + j));
        b = _mm_add_ps(b, squaredDifference4(_mm_loadu_ps(newest + j + 4), lagged + j + 4));
    }
    return sumOfLanes(_mm_add_ps(a, b)) + squaredDifferenceTail(newest, lagged, j, count);
}
#else
// Without SSE2 eight partial sums per lag still let the compiler vectorise for its target.
float oneLagPortable(const float* newest, int count, int tau) noexcept
{
    constexpr int lanes = 8;
    const float* lagged = newest - tau;
    float partial[lanes] = {};
    int j = 0;
    for (; j + lanes <= count; j += lanes)
        for (int k = 0; k < lanes; ++k)
        {
            const float e = newest[j + k] - lagged[j + k];
            partial[k] += e * e;
        }
    for (; j < count; ++j)
    {
        const float e = newest[j] - lagged[j];
        partial[0] += e * e;
    }
    return ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
           ((partial[4] + partial[5]) + (partial[6] + partial[7]));
}
#endif

#if QUILLOTONE_HAS_AVX2_KERNELS
#define QUILLOTONE_AVX2_FMA __attribute__((target("avx2,fma")))

// Sixteen lags are summed as four passes over the pairs (tau, tau + 1) and (tau + 8, tau + 9).
constexpr int lagsPerBlock = 16;

// The two halves added, then (v0 + v2) + (v1 + v3) of the four sums.
QUILLOTONE_AVX2_FMA inline float sumOfLanes8(__m256 v) noexcept
{
    // Lanes 1 to 8 become 6, 8, 10, 12, then 16 and 20, then 36.
    const __m128 halves = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pairs = _mm_add_ps(halves, _mm_movehl_ps(halves, halves));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

QUILLOTONE_AVX2_FMA inline __m128 sumOfHalves(__m256 v) noexcept
{
    return _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
}

// sumOfLanes8 of four vectors at once: lane i of the result is sumOfLanes8 of the i-th vector,
// every lane added in the same pairs.
QUILLOTONE_AVX2_FMA inline __m128 sumOfLanes8x4(__m256 v0, __m256 v1, __m256 v2, __m256 v3) noexcept
{
    const __m128 h0 = sumOfHalves(v0), h1 = sumOfHalves(v1), h2 = sumOfHalves(v2), h3 = sumOfHalves(v3);
    // Lanes (h0[0] + h0[2], h1[0] + h1[2], h0[1] + h0[3], h1[1] + h1[3]), and so for h2, h3.
    const __m128 pairs01 = _mm_add_ps(_mm_unpacklo_ps(h0, h1), _mm_unpackhi_ps(h0, h1));
    const __m128 pairs23 = _mm_add_ps(_mm_unpacklo_ps(h2, h3), _mm_unpackhi_ps(h2, h3));
    return _mm_add_ps(_mm_movelh_ps(pairs01, pairs23), _mm_movehl_ps(pairs23, pairs01));
}

QUILLOTONE_AVX2_FMA inline __m256 squareAndAdd8(__m256 sum, __m256 e) noexcept { return _mm256_fmadd_ps(e, e, sum); }

QUILLOTONE_AVX2_FMA inline __m256 accumulateSquaredDifference8(__m256 sum, __m256 a, const float* lagged) noexcept
{
    const __m256 e = _mm256_sub_ps(a, _mm256_loadu_ps(lagged));
    // The fused form rounds once, after the addition, where the SSE2 path rounds the product and
    // the sum separately.
    return _mm256_fmadd_ps(e, e, sum);
}

QUILLOTONE_AVX2_FMA inline float squaredDifferenceTailFma(const float* newest, const float* lagged, int begin,
                                                          int count) noexcept
{
    // Fused, as the vector sums are, whatever the compiler's contraction setting.
    float sum = 0.0f;
    for (int j = begin; j < count; ++j)
    {
        const float e = newest[j] - lagged[j];
        sum = std::fma(e, e, sum);
    }
    return sum;
}

QUILLOTONE_AVX2_FMA void fourLagsAvx2(const float* newest, int count, int tau, float* out) noexcept
{
    const float* l0 = newest - tau;
    const float* l1 = l0 - 1;
    const float* l2 = l0 - 2;
    const float* l3 = l0 - 3;
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    int j = 0;
    // Blocks are twice as long as in the SSE2 version, so up to 15 samples go to the tail: count =
    // 40 leaves samples 32 to 39.
    for (; j + 16 <= count; j += 16)
    {
        const __m256 x = _mm256_loadu_ps(newest + j);
        const __m256 y = _mm256_loadu_ps(newest + j + 8);
        a0 = accumulateSquaredDifference8(a0, x, l0 + j);
        a1 = accumulateSquaredDifference8(a1, x, l1 + j);
        a2 = accumulateSquaredDifference8(a2, x, l2 + j);
        a3 = accumulateSquaredDifference8(a3, x, l3 + j);
        b0 = accumulateSquaredDifference8(b0, y, l0 + j + 8);
        b1 = accumulateSquaredDifference8(b1, y, l1 + j + 8);
        b2 = accumulateSquaredDifference8(b2, y, l2 + j + 8);
        b3 = accumulateSquaredDifference8(b3, y, l3 + j + 8);
    }
    out[0] = sumOfLanes8(_mm256_add_ps(a0, b0)) + squaredDifferenceTailFma(newest, l0, j, count);
    out[1] = sumOfLanes8(_mm256_add_ps(a1, b1)) + squaredDifferenceTailFma(newest, l1, j, count);
    out[2] = sumOfLanes8(_mm256_add_ps(a2, b2)) + squaredDifferenceTailFma(newest, l2, j, count);
    out[3] = sumOfLanes8(_mm256_add_ps(a3, b3)) + squaredDifferenceTailFma(newest, l3, j, count);
}

// Lags tau, tau + 1, tau + 8 and tau + 9 in one pass. The lagged vector lag tau + 8 needs at
// sample j is the one lag tau needed eight samples earlier, so the two farther lags reuse the
// nearer lags' loads and each pass loads six vectors for its 64 products instead of ten, which
// leaves the fused multiply-adds as the limit. Each lag keeps its own two sums over the same
// samples as in fourLagsAvx2, and the four are reduced side by side in the same order.
QUILLOTONE_AVX2_FMA void twoLagPairsAvx2(const float* newest, int count, int tau, float* out) noexcept
{
    const float* l0 = newest - tau;
    const float* l1 = l0 - 1;
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a8 = a0, a9 = a0, b0 = a0, b1 = a0, b8 = a0, b9 = a0;
    __m256 earlier0 = _mm256_loadu_ps(l0 - 8);
    __m256 earlier1 = _mm256_loadu_ps(l1 - 8);
    int j = 0;
    for (; j + 16 <= count; j += 16)
    {
        const __m256 x = _mm256_loadu_ps(newest + j);
        const __m256 y = _mm256_loadu_ps(newest + j + 8);
        const __m256 near0 = _mm256_loadu_ps(l0 + j);
        const __m256 near1 = _mm256_loadu_ps(l1 + j);
        a8 = squareAndAdd8(a8, _mm256_sub_ps(x, earlier0));
        a9 = squareAndAdd8(a9, _mm256_sub_ps(x, earlier1));
        a0 = squareAndAdd8(a0, _mm256_sub_ps(x, near0));
        a1 = squareAndAdd8(a1, _mm256_sub_ps(x, near1));
        b8 = squareAndAdd8(b8, _mm256_sub_ps(y, near0));
        b9 = squareAndAdd8(b9, _mm256_sub_ps(y, near1));
        earlier0 = _mm256_loadu_ps(l0 + j + 8);
        earlier1 = _mm256_loadu_ps(l1 + j + 8);
        b0 = squareAndAdd8(b0, _mm256_sub_ps(y, earlier0));
        b1 = squareAndAdd8(b1, _mm256_sub_ps(y, earlier1));
    }
    const __m128 sums =
        sumOfLanes8x4(_mm256_add_ps(a0, b0), _mm256_add_ps(a1, b1), _mm256_add_ps(a8, b8), _mm256_add_ps(a9, b9));
    // The samples past the last whole pair of vectors, the four lags side by side, each lane the
    // running sum squaredDifferenceTailFma forms for its lag.
    __m128 tails = _mm_setzero_ps();
    for (; j < count; ++j)
    {
        const __m128 lagged = _mm_setr_ps(l0[j], l1[j], l0[j - 8], l1[j - 8]);
        const __m128 e = _mm_sub_ps(_mm_set1_ps(newest[j]), lagged);
        tails = _mm_fmadd_ps(e, e, tails);
    }
    const __m128 total = _mm_add_ps(sums, tails);
    _mm_storel_pi(reinterpret_cast<__m64*>(out), total);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + 8), total);
}

QUILLOTONE_AVX2_FMA float oneLagAvx2(const float* newest, int count, int tau) noexcept
{
    const float* lagged = newest - tau;
    __m256 a = _mm256_setzero_ps(), b = a;
    int j = 0;
    for (; j + 16 <= count; j += 16)
    {
        a = accumulateSquaredDifference8(a, _mm256_loadu_ps(newest + j), lagged + j);
        b = accumulateSquaredDifference8(b, _mm256_loadu_ps(newest + j + 8), lagged + j + 8);
    }
    return sumOfLanes8(_mm256_add_ps(a, b)) + squaredDifferenceTailFma(newest, lagged, j, count);
}
#endif
} // namespace

void squaredDifferencesBaseline(const float* newest, int count, int firstLag, int lagCount, float* out) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + lagsPerPass <= lagCount; i += lagsPerPass)
        fourLagsSse2(newest, count, firstLag + i, out + i);
    for (; i < lagCount; ++i)
        out[i] = oneLagSse2(newest, count, firstLag + i);
#else
    for (; i < lagCount; ++i)
        out[i] = oneLagPortable(newest, count, firstLag + i);
#endif
}

#if QUILLOTONE_HAS_AVX2_KERNELS
QUILLOTONE_AVX2_FMA void squaredDifferencesAvx2(const float* newest, int count, int firstLag, int lagCount,
                                                float* out) noexcept
{
    int i = 0;
    for (; i + lagsPerBlock <= lagCount; i += lagsPerBlock)
        for (int pair = 0; pair < 8; pair += 2)
            twoLagPairsAvx2(newest, count, firstLag + i + pair, out + i + pair);
    for (; i + lagsPerPass <= lagCount; i += lagsPerPass)
        fourLagsAvx2(newest, count, firstLag + i, out + i);
    for (; i < lagCount; ++i)
        out[i] = oneLagAvx2(newest, count, firstLag + i);
}
#endif

SquaredDifferenceKernel fastestSquaredDifferenceKernel() noexcept
{
#if QUILLOTONE_HAS_AVX2_KERNELS
    // The check shares its preprocessor condition with squaredDifferencesAvx2, which is not
    // defined otherwise. YinDetector::prepare stores the returned pointer, so detection does not
    // repeat the check.
    if (cpuHasAvx2Fma())
        return squaredDifferencesAvx2;
#endif
    return squaredDifferencesBaseline;
}

double sumOfSquaresBaseline(const float* x, int count) noexcept
{
    // Four independent sums keep the additions from waiting on each other: the window is thousands
    // of samples, so one running sum would be a long chain.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        s0 += static_cast<double>(x[i]) * x[i];
        s1 += static_cast<double>(x[i + 1]) * x[i + 1];
        s2 += static_cast<double>(x[i + 2]) * x[i + 2];
        s3 += static_cast<double>(x[i + 3]) * x[i + 3];
    }
    for (; i < count; ++i)
        s0 += static_cast<double>(x[i]) * x[i];
    return (s0 + s1) + (s2 + s3);
}

#if QUILLOTONE_HAS_AVX2_KERNELS
QUILLOTONE_AVX2_FMA double sumOfSquaresAvx2(const float* x, int count) noexcept
{
    // The squares of floats are exact in double, so each fused multiply-add rounds only its sum.
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    int i = 0;
    for (; i + 16 <= count; i += 16)
    {
        const __m256d v0 = _mm256_cvtps_pd(_mm_loadu_ps(x + i));
        const __m256d v1 = _mm256_cvtps_pd(_mm_loadu_ps(x + i + 4));
        const __m256d v2 = _mm256_cvtps_pd(_mm_loadu_ps(x + i + 8));
        const __m256d v3 = _mm256_cvtps_pd(_mm_loadu_ps(x + i + 12));
        s0 = _mm256_fmadd_pd(v0, v0, s0);
        s1 = _mm256_fmadd_pd(v1, v1, s1);
        s2 = _mm256_fmadd_pd(v2, v2, s2);
        s3 = _mm256_fmadd_pd(v3, v3, s3);
    }
    const __m256d sums = _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3));
    const __m128d halves = _mm_add_pd(_mm256_castpd256_pd128(sums), _mm256_extractf128_pd(sums, 1));
    double rest = 0.0;
    for (; i < count; ++i)
        rest += static_cast<double>(x[i]) * x[i];
    return (_mm_cvtsd_f64(halves) + _mm_cvtsd_f64(_mm_unpackhi_pd(halves, halves))) + rest;
}
#endif

SumOfSquaresKernel fastestSumOfSquaresKernel() noexcept
{
#if QUILLOTONE_HAS_AVX2_KERNELS
    if (cpuHasAvx2Fma())
        return sumOfSquaresAvx2;
#endif
    return sumOfSquaresBaseline;
}
