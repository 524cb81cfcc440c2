#include "PitchShifter.h"

#include "BandMath.h"
#include "SpectralKernels.h"
#include "SumOfSquares.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
// Calls quieter than this are candidates for the silence pass-through.
constexpr float silenceEnergy = 1e-15f;
// Weight of the never-synthesised frames in the normaliser after a reset.
constexpr float startupWeight = 0.1f;

std::uint32_t platformSeed()
{
    std::random_device device;
    return device();
}
} // namespace

PitchShifter::PitchShifter() : PitchShifter(platformSeed()) {}

PitchShifter::PitchShifter(std::uint32_t seed) : random(seed) {}

void PitchShifter::configure(int blockSamples, int intervalSamples)
{
    // Non-positive sizes would divide by zero in the window design; one sample is the least that works.
    const auto block = static_cast<std::uint64_t>(std::max(1, blockSamples));
    const auto interval = static_cast<std::uint64_t>(std::max(1, intervalSamples));

    stft.configure(block, interval);
    stft.setInterval(interval);
    stft.reset(startupWeight);

    bands = static_cast<int>(stft.getBins());
    const auto bandCount = static_cast<std::size_t>(bands);
    bandStates.assign(bandCount, BandState {});
    // Peaks are runs separated by at least one band, so there are at most half as many as bands.
    peaks.assign(bandCount / 2 + 1, SpectralPeak {});
    peakCount = 0;
    energy.resize(bandCount);
    smoothedEnergy.resize(bandCount);
    outputMap.resize(bandCount);
    predictions.resize(bandCount);
    phaseTurnsOneBand.assign(bandCount, {});
    phaseTurnsMaxStep.assign(bandCount, {});
    formantMetric.resize(bandCount + 2);
    bandRotationRe.assign(bandCount, 0.0f);
    bandRotationIm.assign(bandCount, 0.0f);
    computeBandRotations();
    bandColumnValues.assign(bandColumnFloats(bands), 0.0f);
    smoothingPowers.assign(static_cast<std::size_t>(smoothingStretch(bands)), 0.0f);
    fillSmoothingPowers(smoothingPowers.data(), smoothingStretch(bands), smoothingSlew());
    bandCentres.assign(bandCount, 0.0f);
    fillBandCentres(bandCentres.data(), bands, static_cast<float>(stft.getFftSize()));

    clearBlockProgress();
}

void PitchShifter::setTransposeFactor(float factor, float limit) noexcept
{
    transposeFactor = factor;
    tonalityLimit = limit;
}

void PitchShifter::setFormantCompensation(bool on) noexcept { formantCompensation = on; }

void PitchShifter::setFormantBase(float frequency) noexcept { formantBase = frequency; }

int PitchShifter::inputLatency() const noexcept
{
    return static_cast<int>(stft.getBlockSamples() - stft.getWindowPeak());
}

int PitchShifter::outputLatency() const noexcept { return static_cast<int>(stft.getWindowPeak()); }

void PitchShifter::reset() noexcept
{
    stft.reset(startupWeight);
    prevInputOffset = -1;
    clearBandStates();
    silenceCounter = 0;
    clearBlockProgress();
    freqEstimateWeighted = 0.0f;
    freqEstimateWeight = 0.0f;
    // The first block after a reset divides by the previous predictions, so a non-finite value left
    // there would keep the output non-finite however often the engine resets; finite predictions
    // have no effect on that block, whose band outputs are zero.
    std::fill(predictions.begin(), predictions.end(), BandPrediction {});
    smoothingCarry = 0.0f;
}

void PitchShifter::process(const float* input, float* output, int count) noexcept
{
    if (count <= 0 || input == nullptr || output == nullptr)
        return;
    if (bands == 0)
    {
        // Not configured: nothing to shift with, so keep the signal rather than emit garbage.
        std::memmove(output, input, static_cast<std::size_t>(count) * sizeof(float));
        return;
    }

    // Only compared with the silence threshold, so the lanes' order of additions serves.
    const float callEnergy = sumOfSquares(input, static_cast<std::uint64_t>(count));

    const auto blockSamples = stft.getBlockSamples();
    if (callEnergy < silenceEnergy)
    {
        if (silenceCounter >= 2 * blockSamples)
        {
            passThrough(input, output, count);
            return;
        }
        silenceCounter += static_cast<std::uint64_t>(count);
    }
    else
    {
        silenceFirst = true;
        silenceCounter = 0;
    }

    // Writing the output over the input would lose samples that a later block start still has to
    // copy, so in place each sample reaches the input ring before its output replaces it.
    const bool overlapping = output < input + count && input < output + count;

    callInput = input;
    copied = 0;
    const auto interval = stft.getInterval();
    for (int i = 0; i < count;)
    {
        if (blockProgress.samplesSinceLast >= interval)
        {
            startBlock(i);
            while (blockProgress.step < blockProgress.steps)
                runBlockStep(blockProgress.step++);
        }
        // The samples up to the next block start only read the output ring; in place, one at a
        // time, so that each reaches the input ring before its output replaces it.
        const auto untilNextBlock = static_cast<int>(
            std::min<std::uint64_t>(interval - blockProgress.samplesSinceLast, static_cast<std::uint64_t>(count - i)));
        const int run = overlapping ? 1 : untilNextBlock;
        blockProgress.samplesSinceLast += static_cast<std::uint64_t>(run);
        if (overlapping)
            copyInput(i + 1);
        stft.takeOutput(output + i, static_cast<std::uint64_t>(run));
        i += run;
    }
    copyInput(count);
    prevInputOffset -= count;
}

void PitchShifter::startBlock(int index) noexcept
{
    auto& block = blockProgress;
    block.step = 0;
    block.steps = 0;
    block.samplesSinceLast = 0;

    const int inputInterval = index - prevInputOffset;
    prevInputOffset = index;
    copyInput(index);

    const auto interval = static_cast<int>(stft.getInterval());
    block.reanalysePrev = std::abs(inputInterval - interval) > 1;
    block.mappedFrequencies = !(transposeFactor == 1.0f);
    block.processFormants = formantCompensation && block.mappedFrequencies;
    block.timeFactor = static_cast<float>(interval) / static_cast<float>(std::max(1, inputInterval));

    processSpectrumSteps = 12 + (block.mappedFrequencies ? 4 : 0) + (block.processFormants ? 3 : 0);
    block.steps = (block.reanalysePrev ? 2 : 0) + 2 + processSpectrumSteps + 2;
}

void PitchShifter::runBlockStep(std::uint64_t step) noexcept
{
    // Without a re-analysis of the previous frame the block starts at its third step.
    if (!blockProgress.reanalysePrev)
        step += 2;

    auto* spectrum = stft.getSpectrum();
    // A local pointer: reloading it after every store would cost as much as the copies themselves.
    BandState* const states = bandStates.data();
    const auto bandCount = static_cast<std::size_t>(bands);
    switch (step)
    {
        case 0:
            stft.analyse(stft.getInterval());
            return;
        case 1:
            for (std::size_t k = 0; k < bandCount; ++k)
                BandMath::copyComplex(states[k].prevInput, spectrum[k]);
            return;
        case 2:
            stft.analyse(0);
            return;
        case 3:
            for (std::size_t k = 0; k < bandCount; ++k)
                BandMath::copyComplex(states[k].input, spectrum[k]);
            return;
        default:
            break;
    }

    const std::uint64_t spectral = step - 4;
    if (spectral < processSpectrumSteps)
        computeStep(spectral);
    else if (spectral == processSpectrumSteps)
        for (std::size_t k = 0; k < bandCount; ++k)
            BandMath::copyComplex(spectrum[k], states[k].output);
    else
        stft.synthesise();
}

void PitchShifter::copyInput(int toIndex) noexcept
{
    const int capacity = static_cast<int>(stft.getBlockSamples() + stft.getInterval());
    const int n = std::min(toIndex - copied, capacity);
    if (n > 0)
        stft.writeInput(callInput + (toIndex - n), static_cast<std::uint64_t>(n));
    copied = toIndex;
}

void PitchShifter::passThrough(const float* input, float* output, int count) noexcept
{
    if (silenceFirst)
    {
        silenceFirst = false;
        clearBlockProgress();
        clearBandStates();
    }
    std::memmove(output, input, static_cast<std::size_t>(count) * sizeof(float));
    // The ring keeps the newest samples, so the block that ends the silence analyses real input.
    callInput = output;
    copied = 0;
    copyInput(count);
}

void PitchShifter::clearBlockProgress() noexcept { blockProgress = BlockProgress {}; }

void PitchShifter::clearBandStates() noexcept { std::fill(bandStates.begin(), bandStates.end(), BandState {}); }
