// The prediction of every output band from its source in the map, eight bands at a time where
// the processor allows.

#include "SpectralKernels.h"

#include "BandMath.h"
#include "SpectralVectorMath.h"

#include <algorithm>
#include <cmath>

using namespace BandMath;
#if QUILLOTONE_HAS_AVX2_PREDICTION
using namespace SpectralVectorMath;
#endif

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
#endif
} // namespace

void predictBands(PitchShifter::BandState* bandStates, const PitchShifter::BinMapEntry* map,
                  PitchShifter::BandPrediction* predictions, int bands, float bandAngle, const BandColumns* columns,
                  const BandRotations* rotations) noexcept
{
    const BandPhaseTurn turn { bandAngle,
                               { std::cos(bandAngle), std::sin(bandAngle) },
                               bandAngle >= 0.0f && bandAngle <= smallAngleLimit };
#if QUILLOTONE_HAS_AVX2_PREDICTION
    if (kernelsHaveAvx2 && columns != nullptr)
    {
        fillColumnsAvx2(bandStates, predictions, rotations, bands, *columns);
        return predictBandsAvx2(bandStates, map, predictions, bands, turn, *columns);
    }
#endif
    const RecordFields records { bandStates, rotations };
    for (int b = 0; b < bands; ++b)
        predictBand(records, bandStates, map, predictions, b, bands, turn);
}
