#pragma once

#include <cstdint>

// Element-wise kernels over split arrays (real parts and imaginary parts in separate runs of
// floats), written as plain loops over contiguous memory so the compiler vectorises them.

// out[i] = in[i] * w[i] for i < count; out may be the same arrays as in.
void multiplyTwiddles(float* outRe, float* outIm, const float* inRe, const float* inIm, const float* wRe,
                      const float* wIm, std::uint64_t count) noexcept;

// out[i] = in[i] * conj(w[i]) for i < count; out may be the same arrays as in.
void multiplyConjTwiddles(float* outRe, float* outIm, const float* inRe, const float* inIm, const float* wRe,
                          const float* wIm, std::uint64_t count) noexcept;

// dst[j * n + i] = src[i * 3 + j] for j < 3 and i < n: every third value into its own block.
void deinterleave3(const float* src, float* dst, std::uint64_t n) noexcept;

// dst[j * n + i] = src[i * 5 + j] for j < 5 and i < n: every fifth value into its own block.
void deinterleave5(const float* src, float* dst, std::uint64_t n) noexcept;

// The complex factor exp(i angle) as stored in every FFT table: the angle (computed by the caller in
// double precision) is rounded to single precision first, then its cosine and sine are taken.
void roundedTwiddle(double angle, float& re, float& im) noexcept;
