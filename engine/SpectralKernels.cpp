#include "SpectralKernels.h"

#include "BandMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace BandMath;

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
template <bool Upward>
float smoothInStretches(float* values, int bands, float slew, float carry, const float* powers) noexcept
{
    const auto at = [values, bands](int j) -> float& { return Upward ? values[j] : values[bands - 1 - j]; };
    const int stretch = smoothingStretch(bands);

    // Every stretch from rest, side by side: eight chains of additions in flight instead of one.
    float v[smoothingLanes] = {};
    for (int j = 0; j < stretch; ++j)
        for (int lane = 0; lane < smoothingLanes; ++lane)
        {
            const int i = lane * stretch + j;
            if (i >= bands)
                break;
            float& x = at(i);
            v[lane] = v[lane] + (x - v[lane]) * slew;
            x = v[lane];
        }

    // Then each stretch adds the decaying response to what the stretches before it carried in.
    float in = carry;
    for (int begin = 0; begin < bands; begin += stretch)
    {
        const int length = std::min(stretch, bands - begin);
        if (in != 0.0f)
            for (int k = 0; k < length; ++k)
                at(begin + k) += powers[k] * in;
        in = at(begin + length - 1);
    }
    return in;
}
} // namespace

float smoothEnergies(float* values, int bands, float slew, float carry, bool upward, const float* powers) noexcept
{
    if (bands <= 0)
        return carry;
    return upward ? smoothInStretches<true>(values, bands, slew, carry, powers)
                  : smoothInStretches<false>(values, bands, slew, carry, powers);
}

float formantDecay(float freqEstimate) noexcept { return 1.0f - 1.0f / (0.5f * freqEstimate + 1.0f); }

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
    float v = 0.0f;
    for (int b = bands; b-- > 0;)
        metric[b] = v = std::max(v * decay, metric[b]);
    for (int b = 0; b < bands; ++b)
        metric[b] = v = std::max(v * decay, metric[b]);
    const float growth = 1.0f / decay;
    for (int b = bands; b-- > 0;)
        metric[b] = v = std::min(v * growth, metric[b]);
    for (int b = 0; b < bands; ++b)
        metric[b] = v = std::min(v * growth, metric[b]);
}

int findSpectralPeaks(const float* energy, const float* smoothed, int bands, float fftSize, FrequencyMapping mapping,
                      PitchShifter::SpectralPeak* peaks, int capacity) noexcept
{
    int count = 0;
    int b = 0;
    while (b < bands)
    {
        if (!(energy[b] > smoothed[b]))
        {
            ++b;
            continue;
        }
        float sum = 0.0f;
        float weightedSum = 0.0f;
        for (; b < bands && energy[b] > smoothed[b]; ++b)
        {
            sum += energy[b];
            weightedSum += static_cast<float>(b) * energy[b];
        }
        PitchShifter::SpectralPeak peak;
        peak.inputBin = weightedSum / sum;
        peak.outputBin = mapping((peak.inputBin + 0.5f) / fftSize) * fftSize - 0.5f;
        if (count < capacity)
            peaks[count++] = peak;
    }
    return count;
}

void mapOutputBands(const PitchShifter::SpectralPeak* peaks, int peakCount, int bands,
                    PitchShifter::BinMapEntry* map) noexcept
{
    if (peakCount <= 0)
    {
        for (int b = 0; b < bands; ++b)
            map[b] = { static_cast<float>(b), 1.0f };
        return;
    }

    const auto& first = peaks[0];
    for (int b = 0, end = ceilToBand(first.outputBin, bands); b < end; ++b)
        map[b] = { static_cast<float>(b) + (first.inputBin - first.outputBin), 1.0f };

    // Between two peaks the offset from output to input band glides along a smoothstep, so each
    // peak's own band lands exactly on its mapped position.
    for (int p = 0; p + 1 < peakCount; ++p)
    {
        const auto& lower = peaks[p];
        const auto& upper = peaks[p + 1];
        const float span = upper.outputBin - lower.outputBin;
        const float offset = lower.inputBin - lower.outputBin;
        const float change = (upper.inputBin - upper.outputBin) - offset;
        const float inverseSpan = 1.0f / span;
        for (int b = ceilToBand(lower.outputBin, bands), end = ceilToBand(upper.outputBin, bands); b < end; ++b)
        {
            const float x = (static_cast<float>(b) - lower.outputBin) * inverseSpan;
            map[b] = { static_cast<float>(b) + offset + change * x * x * (3.0f - 2.0f * x),
                       1.0f + 6.0f * x * (1.0f - x) * change / span };
        }
    }

    // Starting at the truncated position rewrites the band just below a fractional last peak.
    const auto& last = peaks[peakCount - 1];
    for (int b = truncToBand(last.outputBin, bands); b < bands; ++b)
        map[b] = { static_cast<float>(b) + (last.inputBin - last.outputBin), 1.0f };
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

void correctFormantEnergies(PitchShifter::BandState* bandStates, const float* metric, int bands, float fftSize,
                            FrequencyMapping mapping) noexcept
{
    const int metricCount = bands + 2;
    for (int b = 0; b < bands; ++b)
    {
        const float f = mapping((static_cast<float>(b) + 0.5f) / fftSize);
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
}

void predictBands(PitchShifter::BandState* bandStates, const PitchShifter::BinMapEntry* map,
                  PitchShifter::BandPrediction* predictions, int bands, float bandAngle) noexcept
{
    const BandPhaseTurn turn { bandAngle,
                               { std::cos(bandAngle), std::sin(bandAngle) },
                               bandAngle >= 0.0f && bandAngle <= smallAngleLimit };
    const BandState* band = bandStates;
    for (int b = 0; b < bands; ++b)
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
            const BandState& lower = band[at.lower];
            const BandState& upper = band[at.lower + 1];
            sourceEnergy = lower.inputEnergy + (upper.inputEnergy - lower.inputEnergy) * at.fraction;
            input = lerp(pairOf(lower.input), pairOf(upper.input), at.fraction);
            prev = phaseAlignedLerp(pairOf(lower.prevInput), pairOf(upper.prevInput), at.fraction, turn);
        }
        else
        {
            sourceEnergy =
                interpolateBands<float>(source.inputBin, bands, [band](int i) { return band[i].inputEnergy; });
            input = pairOf(interpolateBands<Complex>(source.inputBin, bands, [band](int i) { return band[i].input; }));
            prev = advancedPrevInputAt(band, bands, source.inputBin, turn);
        }
        prediction.energy = sourceEnergy * std::max(0.0f, source.freqGrad);
        prediction.input = complexOf(input);
        const Pair advance = multiplyConj(input, prev);
        const float norm = std::max(oldEnergy, prediction.energy) + 1e-15f;
        const Pair advanced = multiply(pairOf(bandStates[b].output), advance);
        bandStates[b].output = { advanced.re / norm, advanced.im / norm };
    }
}
