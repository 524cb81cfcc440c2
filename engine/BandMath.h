#pragma once

#include "PitchShifter.h"
#include "SpectralKernels.h"

#include <cmath>
#include <complex>
#include <cstring>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define QUILLOTONE_HAS_RSQRT_ESTIMATE 1
#else
#define QUILLOTONE_HAS_RSQRT_ESTIMATE 0
#endif

// Arithmetic on bands shared by the shifter's spectral steps: complex products that round like
// the plain four-product form, and linear interpolation of band fields at fractional positions.
// Internal to the engine's spectral code.
namespace BandMath
{
using Complex = std::complex<float>;

// Written out so the compiler keeps the plain four-product form (no NaN recovery calls).
inline Complex multiply(Complex a, Complex b) noexcept
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

// a times the conjugate of b.
inline Complex multiplyConj(Complex a, Complex b) noexcept
{
    return { a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag() };
}

inline float squaredMagnitude(Complex a) noexcept { return a.real() * a.real() + a.imag() * a.imag(); }

// A complex value copied as one 64-bit move: GCC copies std::complex<float> float by float.
inline void copyComplex(Complex& to, const Complex& from) noexcept { std::memcpy(&to, &from, sizeof to); }

// Linear interpolation of a band field at a fractional position; bands outside 0 .. count - 1 are 0.
template <typename Value, typename Field>
Value interpolateBands(float position, int count, Field field) noexcept
{
    if (!(position > -1.0f && position < static_cast<float>(count)))
        return Value {};
    const float lower = std::floor(position);
    const int i = static_cast<int>(lower);
    const float t = position - lower;
    const Value a = i >= 0 ? field(i) : Value {};
    const Value b = i + 1 < count ? field(i + 1) : Value {};
    return a + (b - a) * t;
}

// A fractional band position split into its lower band and the fraction above it.
struct BandPosition
{
    int lower = 0;
    float fraction = 0.0f;
};

// Whether both bands around position exist, so the interpolation needs no edge handling. For such
// positions truncation equals floor, and the split below gives the same values as interpolateBands.
inline bool isInterior(float position, int count) noexcept
{
    return position >= 0.0f && position < static_cast<float>(count - 1);
}

inline BandPosition splitInterior(float position) noexcept
{
    const int lower = static_cast<int>(position);
    return { lower, position - static_cast<float>(lower) };
}

// std::complex<float> travels packed in one vector register, and GCC moves such values through
// the stack with two narrow stores and one wide load, which stalls on every band; the hot loops
// below use this pair of plain floats instead. Its operations round exactly as the complex ones.
struct Pair
{
    float re = 0.0f;
    float im = 0.0f;
};

inline Pair pairOf(const Complex& c) noexcept { return { c.real(), c.imag() }; }
inline Complex complexOf(Pair p) noexcept { return { p.re, p.im }; }
inline Pair operator+(Pair a, Pair b) noexcept { return { a.re + b.re, a.im + b.im }; }
inline Pair multiply(Pair a, Pair b) noexcept { return { a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re }; }

// a times the conjugate of b.
inline Pair multiplyConj(Pair a, Pair b) noexcept { return { a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im }; }

inline float squaredMagnitude(Pair a) noexcept { return a.re * a.re + a.im * a.im; }

// a + (b - a) t, as interpolateBands computes it.
inline Pair lerp(Pair a, Pair b, float t) noexcept { return { a.re + (b.re - a.re) * t, a.im + (b.im - a.im) * t }; }

using BandState = PitchShifter::BandState;
using BandPrediction = PitchShifter::BandPrediction;

// The input interpolated at a fractional band position, the interior without any edge tests.
inline Pair inputAtPosition(const BandState* band, int count, float position) noexcept
{
    if (!isInterior(position, count))
        return pairOf(interpolateBands<Complex>(position, count, [band](int i) { return band[i].input; }));
    const BandPosition at = splitInterior(position);
    return lerp(pairOf(band[at.lower].input), pairOf(band[at.lower + 1].input), at.fraction);
}

// The phase one band's width gains over an interval, as an angle and as a rotation.
struct BandPhaseTurn
{
    float angle = 0.0f;
    Pair rotation;
    // Whether every angle * t (0 <= t < 1) lies where sinCosOfSmallAngle holds.
    bool polynomial = false;
};

// The rotation step advanced each band by its own centre's phase, so two neighbours differ by the
// phase of one band's width over an interval (about 80 degrees here). Interpolating them as they
// are would blend two phases and tilt the measured advance toward the louder band, putting a
// transposed partial several cents off; first bring both to the phase of the fractional position.
inline Pair phaseAlignedLerp(Pair lower, Pair upper, float t, const BandPhaseTurn& turn) noexcept
{
    Pair forward;
    if (turn.polynomial)
        sinCosOfSmallAngle(turn.angle * t, forward.re, forward.im);
    else
        forward = { std::cos(turn.angle * t), std::sin(turn.angle * t) };
    const Pair back = multiplyConj(forward, turn.rotation);
    return lerp(multiply(lower, forward), multiply(upper, back), t);
}

// The previous input at a fractional band position, brought to that position's own phase; bands
// outside 0 .. count - 1 contribute 0.
inline Pair advancedPrevInputAt(const BandState* band, int count, float position, const BandPhaseTurn& turn) noexcept
{
    if (!(position > -1.0f && position < static_cast<float>(count)))
        return {};
    const float lower = std::floor(position);
    const int i = static_cast<int>(lower);
    const Pair a = i >= 0 ? pairOf(band[i].prevInput) : Pair {};
    const Pair b = i + 1 < count ? pairOf(band[i + 1].prevInput) : Pair {};
    return phaseAlignedLerp(a, b, position - lower, turn);
}

// The new output of a band: the phase of the neighbours' sum acc with the predicted energy. A band
// whose neighbours cancel has no phase to take and keeps its own prediction's.
inline Pair scaleToPredictedEnergy(Pair acc, const BandPrediction& prediction) noexcept
{
    float n = squaredMagnitude(acc);
    if (n <= 1e-15f)
    {
        acc = pairOf(prediction.input);
        n = squaredMagnitude(acc) + 1e-15f;
    }
    const float gain = std::sqrt(prediction.energy / n);
    return { acc.re * gain, acc.im * gain };
}

// A first estimate of 1 / sqrt(n) for a positive normal n, within 2^-11 relative. The processor's
// own estimate takes a fraction of a division and a square root; its bits differ between
// processor makers, so every use refines it with a Newton step, y (1.5 - n / 2 y^2), which
// squares the estimate's error and leaves a few single-precision ulps.
inline float estimateReciprocalSqrt(float n) noexcept
{
#if QUILLOTONE_HAS_RSQRT_ESTIMATE && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // Written out because the intrinsic makes the compiler fill the lanes the estimate ignores
    // first, which delays the band chain by more than the estimate itself.
    float y = n;
    __asm__("rsqrtss %0, %0" : "+x"(y));
    return y;
#elif QUILLOTONE_HAS_RSQRT_ESTIMATE
    return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set1_ps(n)));
#else
    return 1.0f / std::sqrt(n);
#endif
}

} // namespace BandMath
