// Numbers of the signal path that no other test would notice changing: the detector range each
// input type sets, the input meter's decay, and the delayed dry signal that replaces an engine
// output that is not finite.

#include "ProcessorHarness.h"

#include "PitchEngineState.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using ProcessorHarness::setParameter;

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

class SignalPathDetails : public ProcessorHarness::ProcessorFixture
{
};

struct RangeCase
{
    int input; // "input" choice index
    const char* name;
    double lowHz, highHz;
};

const RangeCase rangeCases[] = {
    { 0, "Vocal", 80.0, 1000.0 },
    { 1, "Bass", 40.0, 400.0 },
    { 2, "Lead / Instrument", 80.0, 2000.0 },
    // Anything else a host could set counts as "Vocal".
    { 3, "out of range", 80.0, 1000.0 },
    { -1, "negative", 80.0, 1000.0 },
};

// The detected pitch at the end of a second of a steady tone, with the given input type.
float detectedPitch(int input, double hz)
{
    BrantavoxAudioProcessor processor;
    setParameter(processor, "input", static_cast<float>(input));
    processor.prepareToPlay(rate, blockSize);
    const auto tone = TestSignals::vowelTone(rate, hz, static_cast<int>(rate));
    processMonoInBlocks(processor, tone, blockSize);
    return processor.detectedPitchHz.load();
}

bool near(float measured, double hz) { return std::abs(measured - hz) < 0.02 * hz; }
} // namespace

TEST(InputTypeRange, IsTheDetectorRangeOfEachInputType)
{
    for (const auto& c : rangeCases)
    {
        SCOPED_TRACE(c.name);
        const auto [low, high] = BrantavoxAudioProcessor::getInputTypePitchRange(c.input);
        EXPECT_EQ(low, c.lowHz);
        EXPECT_EQ(high, c.highHz);
    }
}

TEST_F(SignalPathDetails, EachInputTypeHearsItsOwnRange)
{
    // Steady tones just inside and just outside each edge: the processor hands the engine the
    // range of the "input" parameter it reads. (Outside, the detector reports silence or a
    // harmonic or subharmonic inside the range, never the tone itself.)
    struct Case
    {
        int input;
        double hz;
        bool heard;
    };
    const Case cases[] = {
        { 1, 45.0, true }, { 1, 380.0, true },  { 1, 430.0, false },  { 0, 45.0, false },   { 0, 75.0, false },
        { 0, 85.0, true }, { 0, 950.0, true },  { 0, 1100.0, false }, { 2, 45.0, false },   { 2, 75.0, false },
        { 2, 85.0, true }, { 2, 1100.0, true }, { 2, 1900.0, true },  { 2, 2100.0, false },
    };
    for (const auto& c : cases)
    {
        const float measured = detectedPitch(c.input, c.hz);
        EXPECT_EQ(near(measured, c.hz), c.heard)
            << rangeCases[c.input].name << " at " << c.hz << " Hz detects " << measured << " Hz";
    }
}

TEST_F(SignalPathDetails, InputPeakDecaysBy085PerChunk)
{
    BrantavoxAudioProcessor processor;
    processor.prepareToPlay(rate, blockSize);

    std::vector<float> loud(blockSize, 0.0f);
    loud[100] = 0.5f;
    loud[200] = -0.8f; // the peak is of the magnitude
    processMonoInBlocks(processor, loud, blockSize);
    EXPECT_EQ(processor.inputPeak.load(), 0.8f);

    // Silence: the meter falls by 0.85 per chunk.
    float expected = 0.8f;
    const std::vector<float> silence(blockSize, 0.0f);
    for (int chunk = 0; chunk < 5; ++chunk)
    {
        processMonoInBlocks(processor, silence, blockSize);
        expected *= 0.85f;
        EXPECT_FLOAT_EQ(processor.inputPeak.load(), expected) << "chunk " << chunk;
    }

    // A peak above the decayed value takes over at once; one below it does not.
    std::vector<float> quiet(blockSize, 0.0f);
    quiet[10] = 0.1f;
    processMonoInBlocks(processor, quiet, blockSize);
    EXPECT_FLOAT_EQ(processor.inputPeak.load(), expected * 0.85f);
    quiet[10] = 0.9f;
    processMonoInBlocks(processor, quiet, blockSize);
    EXPECT_EQ(processor.inputPeak.load(), 0.9f);
}

TEST_F(SignalPathDetails, ANonFiniteEngineOutputGivesTheDelayedDrySignal)
{
    BrantavoxAudioProcessor processor;
    processor.prepareToPlay(rate, blockSize);
    const int latency = processor.getLatencySamples();

    // A sung vowel, processed long enough that the wet signal is the corrected voice.
    const int total = 3 * latency;
    const auto left = TestSignals::vowelTone(rate, TestSignals::noteToHz(62, 40.0), total);
    auto right = left;
    for (auto& x : right)
        x *= -0.5f; // a right channel of its own, to see each dry lane
    const int before = 2 * latency;
    const std::vector<float> leftBefore(left.begin(), left.begin() + before);
    const std::vector<float> rightBefore(right.begin(), right.begin() + before);
    processInBlocks(processor, { leftBefore, rightBefore }, blockSize);

    // Samples that are not numbers fed to the shifter behind the processor's back poison its
    // next analysis frames, as a numerical fault inside the engine would.
    auto& state = const_cast<PitchEngineState&>(*processor.engine.getState());
    std::vector<float> poison(256, std::numeric_limits<float>::quiet_NaN()), scratch(256);
    state.shifter.process(poison.data(), scratch.data(), static_cast<int>(poison.size()));

    // Chunk by chunk until the engine reports the fault: that chunk is each channel's input from
    // one latency earlier, untouched by any ramp; the engine has reset itself, so the next chunk
    // is processed again and is no longer dry.
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> chunk(2, blockSize);
    const auto isDelayedDry = [&](int start)
    {
        for (int i = 0; i < blockSize; ++i)
            if (chunk.getSample(0, i) != left[static_cast<size_t>(start + i - latency)] ||
                chunk.getSample(1, i) != right[static_cast<size_t>(start + i - latency)])
                return false;
        return true;
    };
    int dryChunks = 0, afterFault = 0;
    for (int start = before; start + blockSize <= total; start += blockSize)
    {
        chunk.copyFrom(0, 0, left.data() + start, blockSize);
        chunk.copyFrom(1, 0, right.data() + start, blockSize);
        processor.processBlock(chunk, midi);
        for (int i = 0; i < blockSize; ++i)
            ASSERT_TRUE(std::isfinite(chunk.getSample(0, i)) && std::isfinite(chunk.getSample(1, i)));
        if (dryChunks > 0)
        {
            EXPECT_FALSE(isDelayedDry(start)) << "chunk at " << start;
            if (++afterFault == 2)
                break;
        }
        else if (isDelayedDry(start))
        {
            ++dryChunks;
        }
    }
    EXPECT_EQ(dryChunks, 1);
    EXPECT_EQ(afterFault, 2);
}
