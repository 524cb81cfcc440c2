#pragma once

// The inner loop of the YIN difference function: sums of squared differences between a span and
// the same span a lag earlier, accumulated in single precision. Several lags are computed per pass
// over the span, so each newest sample is loaded once for all of them.
//
// The baseline kernel runs on every x86-64 processor (SSE2) and, in portable C++, elsewhere; the
// AVX2 kernel (eight lanes with fused multiply-add) exists on x86 GCC and Clang builds and is chosen
// at run time when the processor has it, so the binary stays portable. Both differ only in rounding.

// out[i] = sum over j = 0 .. count - 1 of (newest[j] - newest[j - (firstLag + i)])^2 for
// i = 0 .. lagCount - 1; newest[-(firstLag + lagCount - 1)] must still be readable.
using SquaredDifferenceKernel = void (*)(const float* newest, int count, int firstLag, int lagCount,
                                         float* out) noexcept;

// The kernel every processor can run.
void squaredDifferencesBaseline(const float* newest, int count, int firstLag, int lagCount, float* out) noexcept;

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QUILLOTONE_HAS_AVX2_KERNELS 1
// The eight-lane kernel; call it only where cpuHasAvx2Fma() (CpuFeatures.h) is true.
void squaredDifferencesAvx2(const float* newest, int count, int firstLag, int lagCount, float* out) noexcept;
#else
#define QUILLOTONE_HAS_AVX2_KERNELS 0
#endif

// The fastest kernel this processor can run.
SquaredDifferenceKernel fastestSquaredDifferenceKernel() noexcept;

// The sum of x[i]^2 over i = 0 .. count - 1 in double precision, where every square is exact: the
// kernels differ only in how they group the additions, so in the last few bits of the sum.
using SumOfSquaresKernel = double (*)(const float* x, int count) noexcept;

// Four interleaved sums, on every processor.
double sumOfSquaresBaseline(const float* x, int count) noexcept;

#if QUILLOTONE_HAS_AVX2_KERNELS
// Sixteen interleaved sums in four vectors; call it only where cpuHasAvx2Fma() is true.
double sumOfSquaresAvx2(const float* x, int count) noexcept;
#endif

// The fastest sum of squares this processor can run.
SumOfSquaresKernel fastestSumOfSquaresKernel() noexcept;
