#pragma once

#include "PitchShifter.h"

#include <cstddef>

// The pitch shifter's spectral steps that work on plain band arrays, as free functions, so that
// each can be checked on its own: against hand-worked values and against a straightforward
// reference. PitchShifter runs them in its block steps; none allocates.

// Frequencies (cycles per sample) up to limit multiplied by factor, those above moved by as much
// as the limit.
struct FrequencyMapping
{
    float factor = 1.0f;
    float limit = 1.0f;

    float operator()(float frequency) const noexcept
    {
        if (frequency <= limit)
            return frequency * factor;
        return frequency + (factor - 1.0f) * limit;
    }
};

// The largest angle for which sinCosOfSmallAngle holds to single-precision rounding.
inline constexpr float smallAngleLimit = 1.6f;

// cos and sin of 0 <= x <= smallAngleLimit from their Taylor series, which have converged below
// single-precision rounding there: cheaper than the library's calls, which reduce any range. The
// terms are grouped in powers of x^4 and x^8 (Estrin's scheme) so that the products do not wait on
// each other in one long chain.
inline void sinCosOfSmallAngle(float x, float& cosine, float& sine) noexcept
{
    const float x2 = x * x;
    const float x4 = x2 * x2;
    const float x8 = x4 * x4;
    const float s01 = 1.0f + x2 * (-1.0f / 6);
    const float s23 = 1.0f / 120 + x2 * (-1.0f / 5040);
    const float s45 = 1.0f / 362880 + x2 * (-1.0f / 39916800);
    const float s6 = 1.0f / 6227020800.0f;
    sine = x * ((s01 + x4 * s23) + x8 * (s45 + x4 * s6));
    const float c01 = 1.0f + x2 * -0.5f;
    const float c23 = 1.0f / 24 + x2 * (-1.0f / 720);
    const float c45 = 1.0f / 40320 + x2 * (-1.0f / 3628800);
    const float c67 = 1.0f / 479001600 + x2 * (-1.0f / 87178291200.0f);
    cosine = (c01 + x4 * c23) + x8 * (c45 + x4 * c67);
}

// How many stretches of bands smoothEnergies runs side by side.
inline constexpr int smoothingLanes = 8;

// The length of each stretch smoothEnergies runs for bands bands.
inline int smoothingStretch(int bands) noexcept { return (bands + smoothingLanes - 1) / smoothingLanes; }

// The smoother's response to a unit value carried into a stretch: powers[k] = (1 - slew)^(k + 1)
// for k < stretch, in double precision and stored as float.
void fillSmoothingPowers(float* powers, int stretch, float slew) noexcept;

// One pass of the one-pole smoother v = v + (values[b] - v) * slew over the bands, upward or
// downward, starting from carry; every band takes v. Returns the last v. The smoother is linear,
// so the stretches of smoothingStretch(bands) bands run side by side from rest, and each then
// adds the response to the value carried into it (powers, from fillSmoothingPowers): the values
// of one pass over all the bands, up to rounding. With source the pass smooths source's values
// into values instead, as if they had been copied there first.
float smoothEnergies(float* values, int bands, float slew, float carry, bool upward, const float* powers,
                     const float* source = nullptr) noexcept;

// The factor per band by which the formant envelope falls away from a peak, for a fundamental of
// freqEstimate bands: about half over half a harmonic spacing.
float formantDecay(float freqEstimate) noexcept;

// Turns band energies into their envelope in place: every band takes the largest metric[j] times
// decay^|b - j| over all bands j, so the envelope bridges the gaps between harmonics. The same
// values as two rounds of a downward and an upward maximum pass followed by two rounds of minimum
// passes with growth 1 / decay: a second round of either kind changes no value. A decay at or
// below 0 leaves the energies as they are.
void spreadFormantEnvelope(float* metric, int bands, float decay) noexcept;

// Appends one peak per maximal run of bands whose energy is strictly above its smoothed energy,
// centred on the run's energy-weighted band and mapped to its output band; at most capacity.
// Returns the number of peaks.
int findSpectralPeaks(const float* energy, const float* smoothed, int bands, float fftSize, FrequencyMapping mapping,
                      PitchShifter::SpectralPeak* peaks, int capacity) noexcept;

// The input band that feeds every output band: constant offsets below the first and above the
// last peak, a smoothstep of the offset between two peaks; the identity without peaks.
void mapOutputBands(const PitchShifter::SpectralPeak* peaks, int peakCount, int bands,
                    PitchShifter::BinMapEntry* map) noexcept;

// The fundamental in bands from the three strongest local peaks of metric, folded down to their
// spacing when they look like harmonics, averaged over blocks through weight and weighted.
float estimateFundamentalBand(const float* metric, int bands, float& weight, float& weighted) noexcept;

// Every band's centre frequency (b + 0.5) / fftSize, in cycles per sample, for bands bands.
void fillBandCentres(float* centres, int bands, float fftSize) noexcept;

// Scales every band's energy by the envelope (metric, bands + 2 entries) where the band lands
// over the envelope where it is, so the moved partials keep the input's formants; bands that
// land above the top band get 0. centres, when given, holds the band centres from
// fillBandCentres, which saves a division per band.
void correctFormantEnergies(PitchShifter::BandState* bandStates, const float* metric, int bands, float fftSize,
                            FrequencyMapping mapping, const float* centres = nullptr) noexcept;

// The band fields the prediction reads, one array each, so that eight neighbouring bands load at
// once, also when they lie up to sixteen bands apart: every array holds bands + bandColumnPadding
// floats (the padding is never used as a value).
inline constexpr int bandColumnPadding = 16;
struct BandColumns
{
    float* inputRe = nullptr;
    float* inputIm = nullptr;
    float* prevRe = nullptr;
    float* prevIm = nullptr;
    float* energy = nullptr;
    float* outputRe = nullptr;
    float* outputIm = nullptr;
    float* oldEnergy = nullptr;
};

// The floats that the columns of bands bands take together.
inline std::size_t bandColumnFloats(int bands) noexcept
{
    return 8 * static_cast<std::size_t>(bands + bandColumnPadding);
}

// The columns for bands bands laid end to end in values, which holds bandColumnFloats(bands) floats.
inline BandColumns bandColumnsIn(float* values, int bands) noexcept
{
    const auto stride = static_cast<std::size_t>(bands + bandColumnPadding);
    return { values,
             values + stride,
             values + 2 * stride,
             values + 3 * stride,
             values + 4 * stride,
             values + 5 * stride,
             values + 6 * stride,
             values + 7 * stride };
}

// Per band, the rotation by which the prediction advances its output and previous input: the
// cosine and the sine of the phase the band's centre gains over an interval.
struct BandRotations
{
    const float* re = nullptr;
    const float* im = nullptr;
};

// Each output band's predicted energy and input from its source in the map, and its output
// advanced by the input's phase change at that source over the interval: output times input
// times the conjugate previous input, over the larger of the old and the new predicted energy.
// bandAngle is the phase one band's width gains over an interval, 2 pi interval / fftSize.
// With rotations, every band's output and previous input are first multiplied by its rotation,
// as the prediction reads them: the values of multiplying them in the records beforehand, though
// the records' previous inputs are left as they were.
// With columns (scratch of the shape above) the fields, advanced, are copied there first, which
// lets groups of bands whose sources lie within eight bands of each other load them without
// gathering; the input columns then hold the records' inputs.
void predictBands(PitchShifter::BandState* bandStates, const PitchShifter::BinMapEntry* map,
                  PitchShifter::BandPrediction* predictions, int bands, float bandAngle,
                  const BandColumns* columns = nullptr, const BandRotations* rotations = nullptr) noexcept;

// The phase corrections of the band eighths for bands begin .. end - 1: each band's predicted
// input times the conjugate input timeFactor bands (and maxStep times as many) below its source;
// columns, when given, hold the inputs as predictBands left them.
void computePhaseTurns(const PitchShifter::BandState* bandStates, const PitchShifter::BinMapEntry* map,
                       const PitchShifter::BandPrediction* predictions, int bands, int begin, int end, float timeFactor,
                       int maxStep, std::complex<float>* oneBand, std::complex<float>* maxSteps,
                       const BandColumns* columns = nullptr) noexcept;

// The band eighths' phase locking for bands begin .. end - 1, upwards, with the phase turns of
// computePhaseTurns for bands begin .. min(end + max(maxStep, 1), bands) - 1: each band's new
// output takes the phase of its neighbours' sum (the bands below already hold their new outputs)
// and the square root of its predicted energy as its magnitude.
void lockPhasesToNeighbours(PitchShifter::BandState* bandStates, const PitchShifter::BandPrediction* predictions,
                            int bands, int begin, int end, int maxStep, const std::complex<float>* oneBand,
                            const std::complex<float>* maxSteps) noexcept;
