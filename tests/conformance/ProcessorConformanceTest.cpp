// Host-behaviour checks that every product must pass, written once and run on each product of
// this program's scope: in process, and through the built VST3 bundles. They play the host's
// part the way a validator does: many rates and block sizes, re-preparation, state round trips
// and dense automation, looking at every output sample.

#include "ConformanceEnvironment.h"
#include "ConformanceScope.h"
#include "ConformanceSignals.h"

#include "AllocationCounter.h"
#include "PrivateRecordNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace ConformanceSignals;

namespace
{
const std::vector<ConformanceSubject>& subjects() { return conformanceScope().subjects; }

std::vector<size_t> subjectIndices()
{
    std::vector<size_t> indices(subjects().size());
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = i;
    return indices;
}

// The in-process checks only exist where the processor is reached directly.
std::vector<size_t> inProcessSubjectIndices()
{
    return conformanceScope().inProcess ? subjectIndices() : std::vector<size_t> {};
}

// Test names tell the route too, as both routes' programs check the same products.
std::string testName(size_t subject) { return conformanceScope().route + "_" + subjects()[subject].name; }

std::string subjectName(const ::testing::TestParamInfo<size_t>& info) { return testName(info.param); }

constexpr unsigned stimulusSeed = 20240611u;
constexpr int latencyWaitMs = 5000;

// A host learns of a changed latency through its message loop (at once in process).
int settledLatency(juce::AudioProcessor& processor, const ConformanceSubject& subject, double rate)
{
    const int expected = static_cast<int>(subject.latencySeconds * rate);
    runConformanceMessagesUntil([&] { return std::abs(processor.getLatencySamples() - expected) <= 1; }, latencyWaitMs);
    return processor.getLatencySamples();
}

double peakFrom(const Channels& channels, int start)
{
    double peak = 0.0;
    for (const auto& channel : channels)
        for (size_t i = static_cast<size_t>(std::max(start, 0)); i < channel.size(); ++i)
            peak = std::max(peak, static_cast<double>(std::abs(channel[i])));
    return peak;
}

// What every check holds: shared records under names private to the test, made before any
// instance exists, and the framework (with the VST3 host on that route) for as long as it runs.
class Conformance
{
protected:
    explicit Conformance(const ConformanceSubject& s) : subject(s) {}

    // A fresh instance of the product; a failed check when it cannot be made.
    std::unique_ptr<juce::AudioProcessor> make()
    {
        juce::String error;
        auto processor = subject.make(error);
        EXPECT_NE(processor, nullptr) << error;
        return processor;
    }

    PrivateRecordNames names;
    ConformanceEnvironment environment;
    const ConformanceSubject& subject;
};

class ProcessorGrid : public Conformance, public ::testing::TestWithParam<std::tuple<size_t, double>>
{
protected:
    ProcessorGrid() : Conformance(subjects()[std::get<0>(GetParam())]) {}
};

class ProcessorHostContract : public Conformance, public ::testing::TestWithParam<size_t>
{
protected:
    ProcessorHostContract() : Conformance(subjects()[GetParam()]) {}
};

class ProcessorInProcess : public Conformance, public ::testing::TestWithParam<size_t>
{
protected:
    ProcessorInProcess() : Conformance(subjects()[GetParam()]) {}
};

// Sets every parameter to a seeded random normalised value, as a host's automation lane would.
void setRandomParameterValues(juce::AudioProcessor& processor, std::mt19937& random)
{
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost(value(random));
}

juce::MemoryBlock stateOf(juce::AudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    return state;
}

// Byte equality of two states (JUCE's own comparison hands null pointers to memcmp when both are empty).
bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0);
}

juce::AudioBuffer<float> noiseBlock(int samples, std::mt19937& random)
{
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    juce::AudioBuffer<float> block(2, samples);
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < samples; ++i)
            block.setSample(ch, i, noise(random));
    return block;
}

std::string firstFaultyBlockSample(const juce::AudioBuffer<float>& block)
{
    Channels channels;
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        channels.emplace_back(block.getReadPointer(ch), block.getReadPointer(ch) + block.getNumSamples());
    return firstFaultySample(channels);
}
} // namespace

// Every rate of the grid with every block size: prepared for that size and fed blocks of it,
// then fed blocks of changing size below (and, where the route allows it, above) what was prepared.
TEST_P(ProcessorGrid, KeepsEveryOutputSampleFiniteAndNormalAtEveryBlockSize)
{
    const double rate = std::get<1>(GetParam());
    const auto& blockSizes = conformanceScope().blockSizes;
    auto processor = make();
    ASSERT_NE(processor, nullptr);
    const auto input = stimulus(rate, stimulusSeed);

    struct Run
    {
        int preparedSize;
        std::vector<int> hostBlocks;
    };
    std::vector<Run> runs;
    for (int size : blockSizes)
        runs.push_back({ size, { size } });
    // Changing host blocks, odd lengths among them, around a middle and around the largest prepared size.
    auto changing = blockSizes;
    changing.insert(changing.end(), { 3, 777 });
    std::shuffle(changing.begin(), changing.end(), std::mt19937(stimulusSeed));
    for (int preparedSize : { 256, blockSizes.back() })
    {
        auto hostBlocks = changing;
        if (!conformanceScope().hostBlocksMayExceedPreparedSize)
            std::erase_if(hostBlocks, [preparedSize](int size) { return size > preparedSize; });
        runs.push_back({ preparedSize, hostBlocks });
    }

    for (const auto& run : runs)
    {
        SCOPED_TRACE(subject.name + " at " + std::to_string(rate) + " Hz, prepared for " +
                     std::to_string(run.preparedSize) + ", host blocks from " + std::to_string(run.hostBlocks.front()) +
                     (run.hostBlocks.size() > 1 ? " changing" : ""));
        processor->prepareToPlay(rate, run.preparedSize);
        const int latency = settledLatency(*processor, subject, rate);
        const auto output = processWithHostBlocks(*processor, input, run.hostBlocks);
        processor->releaseResources();

        EXPECT_EQ(firstFaultySample(output), "");
        if (subject.passesAudioUnchanged)
        {
            EXPECT_EQ(firstDifferenceFromDelayedInput(input, output, 0), "");
        }
        // Not silenced: something of the material comes out after the latency.
        EXPECT_GT(peakFrom(output, latency), 0.01);
    }
}

// A host re-prepares whenever its settings change and releases whenever it stops. Bypassed, the
// output is the input delayed by exactly the reported latency: after every re-preparation the
// latency fits the new rate and nothing of the previous run comes out, whether or not the host
// released the instance in between.
TEST_P(ProcessorHostContract, StartsCleanWithTheRightLatencyAfterEveryPrepare)
{
    auto processor = make();
    ASSERT_NE(processor, nullptr);
    if (auto* bypass = processor->getBypassParameter())
        bypass->setValueNotifyingHost(1.0f);

    struct Step
    {
        double rate;
        int blockSize;
    };
    const Step steps[] = { { 44100.0, 512 },  { 44100.0, 512 },  { 96000.0, 64 },
                           { 22050.0, 4096 }, { 192000.0, 256 }, { 48000.0, 1 } };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(subject.name + " at " + std::to_string(step.rate) + " Hz, block " +
                     std::to_string(step.blockSize));
        processor->prepareToPlay(step.rate, step.blockSize);
        const int latency = settledLatency(*processor, subject, step.rate);
        EXPECT_NEAR(latency, subject.latencySeconds * step.rate, 1.0);

        const auto input = stimulus(step.rate, stimulusSeed);
        const auto output = processWithHostBlocks(*processor, input, { step.blockSize });
        // Hosts re-prepare both after a release and straight away.
        if (&step - steps < 3)
            processor->releaseResources();
        EXPECT_EQ(firstDifferenceFromDelayedInput(input, output, latency), "");
    }
}

// Release and prepare in every order a host may use them, with processing in between, and an
// instance destroyed while still prepared.
TEST_P(ProcessorHostContract, SurvivesRepeatedPrepareAndReleaseCycles)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    constexpr int cycles = 3;
    const auto input = stimulus(rate, stimulusSeed);
    auto processor = make();
    ASSERT_NE(processor, nullptr);

    processor->releaseResources(); // released before ever being prepared
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        SCOPED_TRACE(subject.name + ", cycle " + std::to_string(cycle));
        processor->prepareToPlay(rate, blockSize);
        processor->prepareToPlay(rate, blockSize); // prepared twice without a release between
        const auto output = processWithHostBlocks(*processor, input, { blockSize });
        processor->releaseResources();
        processor->releaseResources();
        EXPECT_EQ(firstFaultySample(output), "");
        if (subject.passesAudioUnchanged)
        {
            EXPECT_EQ(firstDifferenceFromDelayedInput(input, output, 0), "");
        }
    }

    auto destroyedPrepared = make();
    ASSERT_NE(destroyedPrepared, nullptr);
    destroyedPrepared->prepareToPlay(rate, blockSize);
    processWithHostBlocks(*destroyedPrepared, input, { blockSize });
    destroyedPrepared.reset();
}

// A host may hand over NaN, infinities and samples far beyond full scale (a broken plug-in
// before this one). A product that passes audio through passes them unchanged; any other keeps
// every output sample finite and normal, during the damage and after it.
TEST_P(ProcessorHostContract, KeepsItsOutputFiniteAfterNonFiniteAndHugeInput)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 256;
    constexpr size_t damageStart = 4410, damageLength = 300;
    const float damage[] = { std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             1e30f,
                             -8.0f,
                             8.0f };
    auto input = stimulus(rate, stimulusSeed);
    for (auto& channel : input)
        for (size_t i = 0; i < damageLength; ++i)
            channel[damageStart + i] = damage[i % std::size(damage)];

    auto processor = make();
    ASSERT_NE(processor, nullptr);
    processor->prepareToPlay(rate, blockSize);
    const auto output = processWithHostBlocks(*processor, input, { blockSize });
    processor->releaseResources();
    if (subject.passesAudioUnchanged)
    {
        EXPECT_EQ(firstDifferenceFromDelayedInput(input, output, 0), "") << subject.name;
    }
    else
    {
        EXPECT_EQ(firstFaultySample(output), "") << subject.name;
    }
}

// An instance prepared with a rate and block size no host should send (zero, negative, NaN)
// still processes real blocks.
TEST_P(ProcessorInProcess, ToleratesANonsensicalPrepare)
{
    constexpr int blockSize = 512;
    const auto input = stimulus(44100.0, stimulusSeed);
    for (double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE(subject.name + ", rate " + std::to_string(rate));
        auto processor = make();
        ASSERT_NE(processor, nullptr);
        processor->prepareToPlay(rate, rate == 0.0 ? 0 : -1);
        const auto output = processWithHostBlocks(*processor, input, { blockSize });
        processor->releaseResources();
        EXPECT_EQ(firstFaultySample(output), "");
    }
}

// Every main-bus layout a host commonly offers: where the product takes it, it processes in it.
// Every product takes the symmetric mono and stereo layouts.
TEST_P(ProcessorHostContract, ProcessesInEveryLayoutItAccepts)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    using Set = juce::AudioChannelSet;
    struct LayoutCase
    {
        Set input, output;
        bool required;
    };
    const LayoutCase cases[] = {
        { Set::stereo(), Set::stereo(), true },    { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },     { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false }, { Set::disabled(), Set::mono(), false },
    };
    const auto material = stimulus(rate, stimulusSeed);
    auto processor = make();
    ASSERT_NE(processor, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(subject.name + ", " + c.input.getDescription().toStdString() + " -> " +
                     c.output.getDescription().toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        const bool accepted = processor->setBusesLayout(layout);
        EXPECT_TRUE(accepted || !c.required);
        if (!accepted)
            continue;

        const auto channels = static_cast<size_t>(std::max(c.input.size(), c.output.size()));
        const Channels input(material.begin(), material.begin() + static_cast<long>(channels));
        processor->prepareToPlay(rate, blockSize);
        const auto output = processWithHostBlocks(*processor, input, { blockSize });
        processor->releaseResources();
        EXPECT_EQ(firstFaultySample(output), "");
        if (subject.passesAudioUnchanged && c.input == c.output)
        {
            EXPECT_EQ(firstDifferenceFromDelayedInput(input, output, 0), "");
        }
    }
}

// What a host shows and types into: the product's parameters, each with a name and a default
// within range, and the text of a value converts back to a value with the same text.
TEST_P(ProcessorInProcess, DescribesEveryParameterConsistently)
{
    auto processor = make();
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->getParameters().size(), subject.parameterCount);
    for (auto* parameter : processor->getParameters())
    {
        SCOPED_TRACE(subject.name + ", " + parameter->getName(100).toStdString());
        EXPECT_FALSE(parameter->getName(100).isEmpty());
        EXPECT_GE(parameter->getDefaultValue(), 0.0f);
        EXPECT_LE(parameter->getDefaultValue(), 1.0f);
        for (float value : { 0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f })
        {
            const auto text = parameter->getText(value, 1024);
            EXPECT_FALSE(text.isEmpty()) << value;
            EXPECT_EQ(parameter->getText(parameter->getValueForText(text), 1024), text) << value;
        }
    }
}

// Before the first prepare a host block passes as it came, and an empty block does nothing.
TEST_P(ProcessorInProcess, LeavesBlocksUntouchedBeforeItIsPrepared)
{
    auto processor = make();
    ASSERT_NE(processor, nullptr);
    std::mt19937 random(stimulusSeed);
    auto block = noiseBlock(512, random);
    const auto original = block;
    juce::MidiBuffer midi;
    processor->processBlock(block, midi);
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        EXPECT_EQ(std::memcmp(block.getReadPointer(ch), original.getReadPointer(ch), sizeof(float) * 512), 0)
            << "channel " << ch;

    processor->prepareToPlay(44100.0, 512);
    juce::AudioBuffer<float> empty(2, 0);
    processor->processBlock(empty, midi);
    EXPECT_TRUE(midi.isEmpty());
}

// Saved state loads into a fresh instance and saves again to the same bytes, at the defaults
// and after every parameter took a random value.
TEST_P(ProcessorInProcess, RestoresItsStateByteForByteInAFreshInstance)
{
    constexpr float valueTolerance = 1e-5f;
    constexpr int randomSettings = 8;
    std::mt19937 random(stimulusSeed);
    for (int setting = 0; setting <= randomSettings; ++setting)
    {
        SCOPED_TRACE(subject.name + (setting == 0 ? ", defaults" : ", random setting " + std::to_string(setting)));
        auto original = make();
        ASSERT_NE(original, nullptr);
        if (setting > 0)
            setRandomParameterValues(*original, random);
        const auto saved = stateOf(*original);

        auto restored = make();
        ASSERT_NE(restored, nullptr);
        restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        EXPECT_TRUE(sameBytes(stateOf(*restored), saved)) << "the restored instance saves other bytes";

        const auto& before = original->getParameters();
        const auto& after = restored->getParameters();
        ASSERT_EQ(after.size(), before.size());
        for (int i = 0; i < before.size(); ++i)
        {
            SCOPED_TRACE(before[i]->getName(100).toStdString());
            // A switch or choice keeps the host's unsnapped normalised value but means only its step.
            if (before[i]->isBoolean() || before[i]->isDiscrete())
                EXPECT_EQ(after[i]->getCurrentValueAsText(), before[i]->getCurrentValueAsText());
            else
                EXPECT_NEAR(after[i]->getValue(), before[i]->getValue(), valueTolerance);
        }
    }
}

// State that a host or a damaged project hands over while the instance plays: bytes of no
// state, a cut-off state and no bytes at all change nothing; valid states load between blocks.
TEST_P(ProcessorInProcess, TakesStateBetweenBlocksAndIgnoresDamagedState)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 256;
    constexpr int blocks = 64;
    std::mt19937 random(stimulusSeed);

    auto donor = make();
    ASSERT_NE(donor, nullptr);
    setRandomParameterValues(*donor, random);
    const auto donorState = stateOf(*donor);

    auto processor = make();
    ASSERT_NE(processor, nullptr);
    processor->prepareToPlay(rate, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        SCOPED_TRACE(subject.name + ", block " + std::to_string(b));
        const auto before = stateOf(*processor);
        std::vector<char> garbage(static_cast<size_t>(1 + b * 7));
        for (auto& byte : garbage)
            byte = static_cast<char>(random());
        switch (b % 4)
        {
            case 0:
                processor->setStateInformation(garbage.data(), static_cast<int>(garbage.size()));
                break;
            case 1:
                processor->setStateInformation(donorState.getData(), static_cast<int>(donorState.getSize() / 2));
                break;
            case 2:
                processor->setStateInformation(nullptr, 0);
                break;
            default:
                break;
        }
        if (b % 4 != 3)
        {
            EXPECT_TRUE(sameBytes(stateOf(*processor), before)) << "damaged state changed the instance";
        }
        else
        {
            processor->setStateInformation(donorState.getData(), static_cast<int>(donorState.getSize()));
        }

        auto block = noiseBlock(blockSize, random);
        processor->processBlock(block, midi);
        midi.clear();
        EXPECT_EQ(firstFaultyBlockSample(block), "");
    }
    EXPECT_TRUE(sameBytes(stateOf(*processor), donorState));
    processor->releaseResources();
}

// Dense automation: every parameter to a random value before each small host block of 16 or 32
// samples, with the message loop given its turn now and then (where an engine change re-prepares).
// The output stays finite and the audio callback never reaches the allocator once warmed up.
TEST_P(ProcessorInProcess, FollowsDenseRandomAutomationWithoutAllocating)
{
    constexpr int preparedSize = 512;
    constexpr int warmUpBlocks = 8;
    constexpr double seconds = 2.0;
    constexpr int blocksPerMessageTurn = 64;
    std::mt19937 random(stimulusSeed);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);

    // The plain rate and one where the detector runs on decimated input.
    for (double rate : { 44100.0, 192000.0 })
    {
        SCOPED_TRACE(subject.name + " at " + std::to_string(rate) + " Hz");
        auto processor = make();
        ASSERT_NE(processor, nullptr);
        processor->prepareToPlay(rate, preparedSize);
        juce::AudioBuffer<float> block(2, 32);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);

        const int totalBlocks = static_cast<int>(seconds * rate / 24.0);
        std::size_t allocations = 0;
        int blocksWithAllocations = 0;
        std::string firstFault;
        for (int b = 0; b < totalBlocks; ++b)
        {
            const int n = random() % 2 == 0 ? 16 : 32;
            block.setSize(2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample(ch, i, noise(random));
            setRandomParameterValues(*processor, random);
            midi.clear();
            {
                AllocationCounter counter;
                processor->processBlock(block, midi);
                if (b >= warmUpBlocks && counter.allocations() > 0)
                {
                    allocations += counter.allocations();
                    ++blocksWithAllocations;
                }
            }
            if (firstFault.empty())
                if (auto fault = firstFaultyBlockSample(block); !fault.empty())
                    firstFault = "block " + std::to_string(b) + ": " + fault;
            if (b % blocksPerMessageTurn == blocksPerMessageTurn - 1)
                runConformanceMessagesUntil([] { return true; }, 0);
        }
        processor->releaseResources();
        EXPECT_EQ(firstFault, "");
        EXPECT_EQ(allocations, 0u) << blocksWithAllocations << " of " << totalBlocks << " blocks allocated";
    }
}

INSTANTIATE_TEST_SUITE_P(Products, ProcessorGrid,
                         ::testing::Combine(::testing::ValuesIn(subjectIndices()),
                                            ::testing::ValuesIn(conformanceScope().sampleRates)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, double>>& info) {
                             return testName(std::get<0>(info.param)) + "_" +
                                    std::to_string(static_cast<int>(std::get<1>(info.param))) + "Hz";
                         });
INSTANTIATE_TEST_SUITE_P(Products, ProcessorHostContract, ::testing::ValuesIn(subjectIndices()), subjectName);
INSTANTIATE_TEST_SUITE_P(Products, ProcessorInProcess, ::testing::ValuesIn(inProcessSubjectIndices()), subjectName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ProcessorInProcess);
