// The spectral steps of a PitchShifter block, between its analysis and its synthesis.

#include "PitchShifter.h"

#include "BandMath.h"
#include "SpectralKernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace BandMath;

void PitchShifter::computeStep(std::uint64_t k) noexcept
{
    const bool mapped = blockProgress.mappedFrequencies;
    const bool formants = blockProgress.processFormants;

    // The rotation step's products are taken where the prediction reads the values they advance,
    // the only step to read them, which saves a pass over the records.
    if (k == 0)
        return;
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

void PitchShifter::computeBandRotations() noexcept
{
    // The recurrence a block would run, evaluated once: every block gets the same values.
    const float fftSize = static_cast<float>(stft.getFftSize());
    const float interval = static_cast<float>(stft.getInterval());
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    const float firstAngle = twoPi * interval * 0.5f / fftSize;
    const float stepAngle = twoPi * interval * (1.5f / fftSize - 0.5f / fftSize);
    Complex rotation { std::cos(firstAngle), std::sin(firstAngle) };
    const Complex advance { std::cos(stepAngle), std::sin(stepAngle) };
    for (std::size_t b = 0; b < bandRotationRe.size(); ++b)
    {
        bandRotationRe[b] = rotation.real();
        bandRotationIm[b] = rotation.imag();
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
        }
        smoothingCarry = 0.0f;
        return;
    }

    // A two-way one-pole smoother over the bands: its width follows the window's main lobe, so a
    // partial stands above it while the floor between partials stays below. The smoothed curve
    // starts as the energies: the first pass reads them where they are instead of from a copy.
    const float slew = smoothingSlew();
    float v = smoothEnergies(smoothedEnergy.data(), bands, slew, smoothingCarry, false, smoothingPowers.data(),
                             pass == 1 ? energy.data() : nullptr);
    smoothingCarry = smoothEnergies(smoothedEnergy.data(), bands, slew, v, true, smoothingPowers.data());
}

float PitchShifter::smoothingSlew() const noexcept
{
    const float overlap = static_cast<float>(stft.getFftSize()) / static_cast<float>(stft.getInterval());
    return 1.0f / (0.5f * overlap + 1.0f);
}

void PitchShifter::findPeaks() noexcept
{
    peakCount = findSpectralPeaks(energy.data(), smoothedEnergy.data(), bands, static_cast<float>(stft.getFftSize()),
                                  { transposeFactor, tonalityLimit }, peaks.data(), static_cast<int>(peaks.size()));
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

void PitchShifter::updateOutputMap() noexcept { mapOutputBands(peaks.data(), peakCount, bands, outputMap.data()); }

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
        spreadFormantEnvelope(formantMetric.data(), bands, formantDecay(freqEstimate));
        return;
    }

    // Scale each band so that, once moved, it carries the envelope the input has where it lands.
    correctFormantEnergies(bandStates.data(), formantMetric.data(), bands, fftSize, { transposeFactor, tonalityLimit },
                           bandCentres.data());
}

float PitchShifter::estimateFrequency() noexcept
{
    return estimateFundamentalBand(formantMetric.data(), bands, freqEstimateWeight, freqEstimateWeighted);
}

void PitchShifter::predict() noexcept
{
    const float bandAngle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(stft.getInterval()) /
                            static_cast<float>(stft.getFftSize());
    const BandColumns columns = bandColumns();
    const BandRotations rotations { bandRotationRe.data(), bandRotationIm.data() };
    predictBands(bandStates.data(), outputMap.data(), predictions.data(), bands, bandAngle, &columns, &rotations);
}

BandColumns PitchShifter::bandColumns() noexcept { return bandColumnsIn(bandColumnValues.data(), bands); }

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

    // The bands above this eighth that its upper neighbours reach: one band, and maxStep bands.
    updatePhaseTurns(begin, std::min(end + std::max(maxStep, 1), bands), timeFactor, maxStep);
    lockPhasesToNeighbours(bandStates.data(), predictions.data(), bands, begin, end, maxStep, phaseTurnsOneBand.data(),
                           phaseTurnsMaxStep.data());
}

void PitchShifter::updatePhaseTurns(int begin, int end, float timeFactor, int maxStep) noexcept
{
    // The prediction has filled the columns with this block's inputs, which no step changes before the eighths.
    const BandColumns columns = bandColumns();
    computePhaseTurns(bandStates.data(), outputMap.data(), predictions.data(), bands, begin, end, timeFactor, maxStep,
                      phaseTurnsOneBand.data(), phaseTurnsMaxStep.data(), &columns);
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
        copyComplex(band.prevInput, band.input);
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
