// The spectral steps of a PitchShifter block, between its analysis and its synthesis.

#include "PitchShifter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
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
};

// The rotation step advanced each band by its own centre's phase, so two neighbours differ by the
// phase of one band's width over an interval (about 80 degrees here). Interpolating them as they
// are would blend two phases and tilt the measured advance toward the louder band, putting a
// transposed partial several cents off; first bring both to the phase of the fractional position.
inline Pair phaseAlignedLerp(Pair lower, Pair upper, float t, const BandPhaseTurn& turn) noexcept
{
    const Pair forward { std::cos(turn.angle * t), std::sin(turn.angle * t) };
    const Pair back = multiplyConj(forward, turn.rotation);
    return lerp(multiply(lower, forward), multiply(upper, back), t);
}

// The previous input at a fractional band position, brought to that position's own phase; bands
// outside 0 .. count - 1 contribute 0.
Pair advancedPrevInputAt(const BandState* band, int count, float position, const BandPhaseTurn& turn) noexcept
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
inline Pair scaleToPredictedEnergy(Pair acc, const PitchShifter::BandPrediction& prediction) noexcept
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

void PitchShifter::computeStep(std::uint64_t k) noexcept
{
    const bool mapped = blockProgress.mappedFrequencies;
    const bool formants = blockProgress.processFormants;

    if (k == 0)
        return rotatePrevious();
    k -= 1;
    if (mapped)
    {
        if (k < 3)
            return updateEnergy(static_cast<int>(k));
        if (k == 3)
            return findPeaks();
        k -= 4;
    }
    if (k == 0)
        return mapped ? updateOutputMap() : setIdentityMap();
    k -= 1;
    if (formants)
    {
        if (k < 3)
            return updateFormants(static_cast<int>(k));
        k -= 3;
    }
    if (k == 0)
        return predict();
    k -= 1;
    if (k < 8)
        return processEighth(static_cast<int>(k));
    copyPrevInput();
}

void PitchShifter::rotatePrevious() noexcept
{
    // Advance every band's previous output and input by the phase its centre frequency gains in
    // one interval, so the prediction only has to add the deviation from the centre.
    const float fftSize = static_cast<float>(stft.getFftSize());
    const float interval = static_cast<float>(stft.getInterval());
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    const float firstAngle = twoPi * interval * 0.5f / fftSize;
    const float stepAngle = twoPi * interval * (1.5f / fftSize - 0.5f / fftSize);
    Complex rotation { std::cos(firstAngle), std::sin(firstAngle) };
    const Complex advance { std::cos(stepAngle), std::sin(stepAngle) };
    for (auto& band : bandStates)
    {
        band.output = multiply(band.output, rotation);
        band.prevInput = multiply(band.prevInput, rotation);
        rotation = multiply(rotation, advance);
    }
}

void PitchShifter::updateEnergy(int pass) noexcept
{
    const auto bandCount = static_cast<std::size_t>(bands);
    if (pass == 0)
    {
        for (std::size_t b = 0; b < bandCount; ++b)
        {
            const float e = squaredMagnitude(bandStates[b].input);
            bandStates[b].inputEnergy = e;
            energy[b] = e;
            smoothedEnergy[b] = e;
        }
        smoothingCarry = 0.0f;
        return;
    }

    // A two-way one-pole smoother over the bands: its width follows the window's main lobe, so a
    // partial stands above it while the floor between partials stays below.
    const float overlap = static_cast<float>(stft.getFftSize()) / static_cast<float>(stft.getInterval());
    const float slew = 1.0f / (0.5f * overlap + 1.0f);
    float v = smoothingCarry;
    for (std::size_t b = bandCount; b-- > 0;)
    {
        v = v + (smoothedEnergy[b] - v) * slew;
        smoothedEnergy[b] = v;
    }
    for (std::size_t b = 0; b < bandCount; ++b)
    {
        v = v + (smoothedEnergy[b] - v) * slew;
        smoothedEnergy[b] = v;
    }
    smoothingCarry = v;
}

void PitchShifter::findPeaks() noexcept
{
    peaks.clear();
    const float fftSize = static_cast<float>(stft.getFftSize());
    int b = 0;
    while (b < bands)
    {
        if (!(energy[static_cast<std::size_t>(b)] > smoothedEnergy[static_cast<std::size_t>(b)]))
        {
            ++b;
            continue;
        }
        float sum = 0.0f;
        float weightedSum = 0.0f;
        for (; b < bands && energy[static_cast<std::size_t>(b)] > smoothedEnergy[static_cast<std::size_t>(b)]; ++b)
        {
            sum += energy[static_cast<std::size_t>(b)];
            weightedSum += static_cast<float>(b) * energy[static_cast<std::size_t>(b)];
        }
        SpectralPeak peak;
        peak.inputBin = weightedSum / sum;
        const float mapped = mapFrequency((peak.inputBin + 0.5f) / fftSize);
        peak.outputBin = mapped * fftSize - 0.5f;
        if (peaks.size() < peaks.capacity())
            peaks.push_back(peak);
    }
}

void PitchShifter::setIdentityMap() noexcept
{
    const auto bandCount = static_cast<std::size_t>(bands);
    for (std::size_t b = 0; b < bandCount; ++b)
    {
        bandStates[b].inputEnergy = squaredMagnitude(bandStates[b].input);
        outputMap[b] = { static_cast<float>(b), 1.0f };
    }
}

void PitchShifter::updateOutputMap() noexcept
{
    if (peaks.empty())
    {
        for (int b = 0; b < bands; ++b)
            outputMap[static_cast<std::size_t>(b)] = { static_cast<float>(b), 1.0f };
        return;
    }

    const auto& first = peaks.front();
    for (int b = 0, end = ceilToBand(first.outputBin, bands); b < end; ++b)
        outputMap[static_cast<std::size_t>(b)] = { static_cast<float>(b) + (first.inputBin - first.outputBin), 1.0f };

    // Between two peaks the offset from output to input band glides along a smoothstep, so each
    // peak's own band lands exactly on its mapped position.
    for (std::size_t p = 0; p + 1 < peaks.size(); ++p)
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
            outputMap[static_cast<std::size_t>(b)] = { static_cast<float>(b) + offset +
                                                           change * x * x * (3.0f - 2.0f * x),
                                                       1.0f + 6.0f * x * (1.0f - x) * change / span };
        }
    }

    // Starting at the truncated position rewrites the band just below a fractional last peak.
    const auto& last = peaks.back();
    for (int b = truncToBand(last.outputBin, bands); b < bands; ++b)
        outputMap[static_cast<std::size_t>(b)] = { static_cast<float>(b) + (last.inputBin - last.outputBin), 1.0f };
}

void PitchShifter::updateFormants(int pass) noexcept
{
    const auto bandCount = static_cast<std::size_t>(bands);
    const float fftSize = static_cast<float>(stft.getFftSize());

    if (pass == 0)
    {
        std::fill(formantMetric.begin(), formantMetric.end(), 0.0f);
        for (std::size_t b = 0; b < bandCount; ++b)
            formantMetric[b] = bandStates[b].inputEnergy;
        freqEstimate = fftSize * formantBase - 0.5f;
        if (!(formantBase > 0.0f))
            freqEstimate = estimateFrequency();
        return;
    }

    if (pass == 1)
    {
        // The envelope decays by about half over half a harmonic spacing, bridging the gaps between
        // partials; at or below zero decay there is no gap to bridge and the energies stand as they
        // are (the minimum passes would otherwise multiply 0 by an infinite growth into NaN).
        const float decay = 1.0f - 1.0f / (0.5f * freqEstimate + 1.0f);
        if (!(decay > 0.0f))
            return;
        float v = 0.0f;
        auto downThenUp = [&](auto combine)
        {
            for (std::size_t b = bandCount; b-- > 0;)
                formantMetric[b] = v = combine(v, formantMetric[b]);
            for (std::size_t b = 0; b < bandCount; ++b)
                formantMetric[b] = v = combine(v, formantMetric[b]);
        };
        auto spreadPeaks = [decay](float carried, float value) { return std::max(carried * decay, value); };
        downThenUp(spreadPeaks);
        downThenUp(spreadPeaks);
        const float growth = 1.0f / decay;
        auto keepBelow = [growth](float carried, float value) { return std::min(carried * growth, value); };
        downThenUp(keepBelow);
        downThenUp(keepBelow);
        return;
    }

    // Scale each band so that, once moved, it carries the envelope the input has where it lands.
    const int metricCount = bands + 2;
    for (std::size_t b = 0; b < bandCount; ++b)
    {
        const float f = mapFrequency((static_cast<float>(b) + 0.5f) / fftSize);
        const float s = fftSize * f - 0.5f;
        float e = 0.0f;
        if (!(s < 0.0f))
        {
            const float position = std::min(s, static_cast<float>(bands));
            if (isInterior(position, metricCount))
            {
                const BandPosition at = splitInterior(position);
                const float lower = formantMetric[static_cast<std::size_t>(at.lower)];
                e = lower + (formantMetric[static_cast<std::size_t>(at.lower) + 1] - lower) * at.fraction;
            }
            else
                e = interpolateBands<float>(position, metricCount,
                                            [this](int i) { return formantMetric[static_cast<std::size_t>(i)]; });
        }
        bandStates[b].inputEnergy = bandStates[b].inputEnergy * e / (formantMetric[b] + 1e-30f);
    }
}

float PitchShifter::estimateFrequency() noexcept
{
    const auto metric = [this](int i) { return formantMetric[static_cast<std::size_t>(i)]; };
    int best = 0;
    int second = 0;
    int third = 0;
    for (int i = 1; i + 1 < bands; ++i)
    {
        const float value = metric(i);
        if (!(metric(i - 1) <= value && metric(i + 1) < value) || !(value > metric(third)))
            continue;
        third = i;
        if (value > metric(second))
        {
            third = second;
            second = i;
            if (value > metric(best))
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
    const float peak = metric(best);
    if (static_cast<double>(metric(second)) > 0.1 * static_cast<double>(peak))
    {
        foldToSpacing(second);
        if (static_cast<double>(metric(third)) > 0.01 * static_cast<double>(peak))
            foldToSpacing(third);
    }

    freqEstimateWeight += (peak - freqEstimateWeight) * 0.25f;
    freqEstimateWeighted += (static_cast<float>(best) * peak - freqEstimateWeighted) * 0.25f;
    return freqEstimateWeighted / (freqEstimateWeight + 1e-30f);
}

void PitchShifter::predict() noexcept
{
    const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(stft.getInterval()) /
                        static_cast<float>(stft.getFftSize());
    const BandPhaseTurn turn { angle, { std::cos(angle), std::sin(angle) } };
    const BandState* band = bandStates.data();
    for (int b = 0; b < bands; ++b)
    {
        const auto index = static_cast<std::size_t>(b);
        const auto source = outputMap[index];
        auto& prediction = predictions[index];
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
            sourceEnergy = inputEnergyAt(source.inputBin);
            input = pairOf(inputAt(source.inputBin));
            prev = advancedPrevInputAt(band, bands, source.inputBin, turn);
        }
        prediction.energy = sourceEnergy * std::max(0.0f, source.freqGrad);
        prediction.input = complexOf(input);
        const Pair advance = multiplyConj(input, prev);
        const float norm = std::max(oldEnergy, prediction.energy) + 1e-15f;
        const Pair advanced = multiply(pairOf(bandStates[index].output), advance);
        bandStates[index].output = { advanced.re / norm, advanced.im / norm };
    }
}

void PitchShifter::processEighth(int eighth) noexcept
{
    const int begin = bands * eighth / 8;
    const int end = bands * (eighth + 1) / 8;
    const float timeFactor = std::max(0.5f, blockProgress.timeFactor);
    const int maxStep =
        static_cast<int>(std::lround(static_cast<float>(stft.getFftSize()) / static_cast<float>(stft.getInterval())));

    // Only a block far from steady draws a random time factor per use; every other block uses one
    // factor throughout, so each band's phase turns can be worked out once instead of per use.
    if (timeFactor > 2.0f)
        return lockPhasesWithRandomSteps(begin, end, timeFactor, maxStep);

    updatePhaseTurns(begin, std::min(end + maxStep, bands), timeFactor, maxStep);
    const auto output = [this](int b) { return pairOf(bandStates[static_cast<std::size_t>(b)].output); };
    const auto one = [this](int b) { return pairOf(phaseTurnsOneBand[static_cast<std::size_t>(b)]); };
    const auto far = [this](int b) { return pairOf(phaseTurnsMaxStep[static_cast<std::size_t>(b)]); };

    // A band takes its phase from its neighbours one band and maxStep bands away on both sides,
    // each corrected by the input's phase difference across the same distance; an upper
    // neighbour's correction is the conjugate of its own turn. The band below is this block's
    // newest result, so its term is added last, keeping the other three off the critical path.
    const int interiorBegin = std::max(begin, maxStep);
    const int interiorEnd = std::min(end, bands - maxStep);
    for (int b = begin; b < end; ++b)
    {
        Pair acc;
        if (b >= interiorBegin && b < interiorEnd)
        {
            const Pair others = multiply(output(b - maxStep), far(b)) + multiplyConj(output(b + 1), one(b + 1)) +
                                multiplyConj(output(b + maxStep), far(b + maxStep));
            acc = multiply(output(b - 1), one(b)) + others;
        }
        else
        {
            if (b > 0)
                acc = acc + multiply(output(b - 1), one(b));
            if (b >= maxStep)
                acc = acc + multiply(output(b - maxStep), far(b));
            if (b < bands - 1)
                acc = acc + multiplyConj(output(b + 1), one(b + 1));
            if (b < bands - maxStep)
                acc = acc + multiplyConj(output(b + maxStep), far(b + maxStep));
        }
        bandStates[static_cast<std::size_t>(b)].output =
            complexOf(scaleToPredictedEnergy(acc, predictions[static_cast<std::size_t>(b)]));
    }
}

void PitchShifter::updatePhaseTurns(int begin, int end, float timeFactor, int maxStep) noexcept
{
    // The turn of band b is its prediction times the conjugate input one time factor (or maxStep
    // of them) below its source.
    const float farOffset = static_cast<float>(maxStep) * timeFactor;
    const BandState* band = bandStates.data();
    for (int b = begin; b < end; ++b)
    {
        const auto index = static_cast<std::size_t>(b);
        const float source = outputMap[index].inputBin;
        const Pair predicted = pairOf(predictions[index].input);
        phaseTurnsOneBand[index] =
            complexOf(multiplyConj(predicted, inputAtPosition(band, bands, source - timeFactor)));
        phaseTurnsMaxStep[index] = complexOf(multiplyConj(predicted, inputAtPosition(band, bands, source - farOffset)));
    }
}

void PitchShifter::lockPhasesWithRandomSteps(int begin, int end, float timeFactor, int maxStep) noexcept
{
    const auto at = [](int b) { return static_cast<std::size_t>(b); };
    for (int b = begin; b < end; ++b)
    {
        Complex acc {};
        const auto& prediction = predictions[at(b)];
        // Lower neighbours already hold this block's output: carry their phase up, corrected by the
        // input's own phase difference across the same distance.
        if (b > 0)
        {
            const float tf = drawTimeFactor(timeFactor);
            const float source = outputMap[at(b)].inputBin;
            Complex x = inputAt(source - tf);
            acc += multiply(bandStates[at(b - 1)].output, multiplyConj(prediction.input, x));
            if (b >= maxStep)
            {
                x = inputAt(source - static_cast<float>(maxStep) * tf);
                acc += multiply(bandStates[at(b - maxStep)].output, multiplyConj(prediction.input, x));
            }
        }
        // Upper neighbours still hold their predictions from the previous block's output.
        if (b < bands - 1)
        {
            const float tf = drawTimeFactor(timeFactor);
            Complex x = inputAt(outputMap[at(b + 1)].inputBin - tf);
            acc += multiply(bandStates[at(b + 1)].output, multiplyConj(x, predictions[at(b + 1)].input));
            if (b < bands - maxStep)
            {
                x = inputAt(outputMap[at(b + maxStep)].inputBin - static_cast<float>(maxStep) * tf);
                acc +=
                    multiply(bandStates[at(b + maxStep)].output, multiplyConj(x, predictions[at(b + maxStep)].input));
            }
        }
        bandStates[at(b)].output = complexOf(scaleToPredictedEnergy(pairOf(acc), prediction));
    }
}

void PitchShifter::copyPrevInput() noexcept
{
    for (auto& band : bandStates)
        band.prevInput = band.input;
}

float PitchShifter::mapFrequency(float frequency) const noexcept
{
    if (frequency <= tonalityLimit)
        return frequency * transposeFactor;
    return frequency + (transposeFactor - 1.0f) * tonalityLimit;
}

float PitchShifter::drawTimeFactor(float factor) noexcept
{
    if (!(factor > 2.0f))
        return factor;
    // Only the first block after a reset or a silence is this far from steady: its phase steps are
    // spread at random around the factor instead of all taking one large slope.
    const float u = static_cast<float>(drawUniform() >> 8) * 0x1p-24f;
    const float low = 4.0f - factor;
    return low + u * (factor - low);
}

Complex PitchShifter::inputAt(float position) const noexcept
{
    return interpolateBands<Complex>(position, bands,
                                     [this](int i) { return bandStates[static_cast<std::size_t>(i)].input; });
}

float PitchShifter::inputEnergyAt(float position) const noexcept
{
    return interpolateBands<float>(position, bands,
                                   [this](int i) { return bandStates[static_cast<std::size_t>(i)].inputEnergy; });
}
