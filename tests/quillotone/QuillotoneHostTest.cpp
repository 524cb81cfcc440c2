// Quillotone.vst3 as a host sees it: the bundle from the build tree, loaded through JUCE's VST3 hosting.

#include "PrivateRecordNames.h"
#include "SpecialFileAtRecordName.h"
#include "SuiteIdentity.h"
#include "Vst3TestHost.h"

#include "BusLayoutCases.h"
#include "PitchMeasure.h"
#include "ProcessInBlocks.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Drives a freshly loaded plug-in through the hosting interface and checks what comes back:
// identity, parameters, bus layouts, latency, corrected pitch and restored state. The fixture
// loads the instance before the test body, and tests that process audio or read latency call
// prepareToPlay first and releaseResources last. Whatever the plug-in reports through messages or
// timers arrives only while a test pumps the host's message loop. The pipe test does without the
// fixture, because its pipes must exist before the plug-in is loaded.
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

// Loads one instance per test; the host outlives it.
class QuillotoneHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = host.load(QUILLOTONE_VST3_PATH, rate, blockSize, error);
        // A fatal failure here makes GoogleTest skip the test body, so the tests use plugin
        // without checking it again.
        ASSERT_NE(plugin, nullptr) << error;
    }

    // Also runs after a failed SetUp, where resetting an empty pointer does nothing.
    void TearDown() override { plugin.reset(); }

    // Returns the first parameter whose name matches exactly, or null if none does; the 100 is the
    // longest name length asked for.
    juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName(100) == name)
                return p;
        return nullptr;
    }

    PrivateRecordNames names;
    Vst3TestHost host;
    // Declared last so that it would be destroyed before host and names even without the reset in
    // TearDown.
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

struct ParameterExpectation
{
    const char* name;
    float defaultValue; // normalised
};

// Host order, names and normalised defaults of the fourteen parameters.
const ParameterExpectation expectedParameters[] = {
    { "Key", 0.0f },      { "Scale", 0.0f },
    { "Amount", 0.9f },   { "Speed", 0.6149f },
    { "Input", 0.0f },    { "Tune to song", 0.0f },
    { "Sorvande", 0.0f }, { "Snap MIDI to song/key", 1.0f },
    { "Gate", 0.375f },   { "Record MIDI", 0.0f },
    { "Bypass", 0.0f },   { "Keep vocal character", 1.0f },
    { "Engine", 0.0f },   { "Lock to chord notes", 0.0f },
};
} // namespace

TEST_F(QuillotoneHost, ReportsItsIdentity)
{
    expectSuiteIdentity(host.describe(QUILLOTONE_VST3_PATH), "Quillotone", "Fx|Pitch");
    EXPECT_EQ(plugin->getName(), "Quillotone");
}

TEST_F(QuillotoneHost, ListsTheFourteenParametersInOrderWithTheirDefaults)
{
    constexpr float defaultTolerance = 1e-3f;
    const auto& params = plugin->getParameters();
    // Fatal because the loop below indexes the table by parameter number; a longer list would read
    // past its end.
    ASSERT_EQ(params.size(), static_cast<int>(std::size(expectedParameters)));
    for (int i = 0; i < params.size(); ++i)
    {
        SCOPED_TRACE(expectedParameters[i].name);
        EXPECT_EQ(params[i]->getName(100), expectedParameters[i].name);
        EXPECT_NEAR(params[i]->getDefaultValue(), expectedParameters[i].defaultValue, defaultTolerance);
        // Nothing has been set yet, so the current value must equal the default as well.
        EXPECT_NEAR(params[i]->getValue(), expectedParameters[i].defaultValue, defaultTolerance);
    }
}

TEST_F(QuillotoneHost, UsesBypassAsItsBypassParameter)
{
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->getName(100), "Bypass");
    // Index 10 is the eleventh row of expectedParameters, which ties the bypass role to the host
    // order.
    EXPECT_EQ(bypass, plugin->getParameters()[10]);
}

TEST_F(QuillotoneHost, AcceptsMonoAndStereoBusesOnly)
{
    using Set = juce::AudioChannelSet;
    // The flag says whether the pair of input and output must be accepted: all four mono and
    // stereo pairings are, and more than two channels on either side is refused.
    expectBusLayouts(*plugin, {
                                  { Set::stereo(), Set::stereo(), true },
                                  { Set::mono(), Set::mono(), true },
                                  { Set::mono(), Set::stereo(), true },
                                  { Set::stereo(), Set::mono(), true },
                                  { Set::stereo(), Set::quadraphonic(), false },
                                  { Set::stereo(), Set::create5point1(), false },
                                  { Set::quadraphonic(), Set::stereo(), false },
                              });
}

TEST_F(QuillotoneHost, ReportsTheEngineLatencyAndItsChange)
{
    // The plug-in reports its latency when it is activated; the host hears of it through its message loop.
    constexpr int timeoutMs = 5000;
    plugin->prepareToPlay(rate, blockSize);
    // 5292 samples at 44100 Hz are 120 ms. The condition is polled while messages are dispatched,
    // since reading the latency straight after prepareToPlay could come too early.
    EXPECT_TRUE(host.runMessageLoopUntil([this] { return plugin->getLatencySamples() == 5292; }, timeoutMs))
        << "latency " << plugin->getLatencySamples();

    auto* engineMode = parameterNamed(*plugin, "Engine");
    ASSERT_NE(engineMode, nullptr);
    engineMode->setValueNotifyingHost(1.0f);

    // Half the default, 2646 samples or 60 ms, and it must arrive without a second prepareToPlay.
    EXPECT_TRUE(host.runMessageLoopUntil([this] { return plugin->getLatencySamples() == 2646; }, timeoutMs))
        << "latency stayed " << plugin->getLatencySamples();
    plugin->releaseResources();
}

TEST_F(QuillotoneHost, CorrectsAFlatVowelToCMajor)
{
    constexpr double flatCents = -40.0;
    constexpr double targetNote = 64.0; // E4, in C major
    constexpr double toleranceCents = 8.0;
    constexpr double seconds = 2.0;

    // Normalised choice values are index / (count - 1), so 1/8 picks index 1 of nine scales. "Key"
    // stays at its default of 0, which is C.
    parameterNamed(*plugin, "Scale")->setValueNotifyingHost(1.0f / 8.0f); // "Major"
    parameterNamed(*plugin, "Amount")->setValueNotifyingHost(1.0f);
    plugin->prepareToPlay(rate, blockSize);

    const int samples = static_cast<int>(seconds * rate);
    const auto input = TestSignals::vowelTone(rate, TestSignals::noteToHz(targetNote, flatCents), samples);
    const auto output = processMonoInBlocks(*plugin, input, blockSize);

    // The last half second, well after latency and retune time.
    const int window = static_cast<int>(0.5 * rate);
    const double targetHz = TestSignals::noteToHz(targetNote);
    // The search band of 10 percent either way spans roughly -182 to +165 cents, so it holds both
    // the flat input and the corrected note but excludes octave errors.
    const double lowHz = targetHz * 0.9, highHz = targetHz * 1.1;
    // Samples 66150 to 88199 are measured. Measuring the input the same way shows that the tone
    // really is 40 cents flat, so a pass cannot come from an input already in tune.
    const double inputHz = PitchMeasure::fundamental(input, samples - window, window, rate, lowHz, highHz);
    const double outputHz = PitchMeasure::fundamental(output, samples - window, window, rate, lowHz, highHz);
    EXPECT_NEAR(TestSignals::centsBetween(targetHz, inputHz), flatCents, 1.0);
    EXPECT_NEAR(TestSignals::centsBetween(targetHz, outputHz), 0.0, toleranceCents);
    plugin->releaseResources();
}

TEST_F(QuillotoneHost, RestoresEveryParameterFromItsState)
{
    // A non-default value for every parameter (choices and floats on steps of their ranges).
    const float values[] = { 7.0f / 11.0f, 4.0f / 8.0f, 0.25f, 0.8f, 1.0f, 1.0f, 1.0f,
                             0.0f,         0.5f,        1.0f,  1.0f, 0.0f, 1.0f, 1.0f };
    const auto& params = plugin->getParameters();
    ASSERT_EQ(params.size(), static_cast<int>(std::size(values)));
    for (int i = 0; i < params.size(); ++i)
        params[i]->setValueNotifyingHost(values[i]);

    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    juce::String error;
    auto restored = host.load(QUILLOTONE_VST3_PATH, rate, blockSize, error);
    ASSERT_NE(restored, nullptr) << error;
    restored->setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    constexpr float valueTolerance = 1e-3f;
    const auto& restoredParams = restored->getParameters();
    for (int i = 0; i < restoredParams.size(); ++i)
    {
        SCOPED_TRACE(restoredParams[i]->getName(100).toStdString());
        // Compared with the saving instance rather than with values[], so any snapping to a
        // parameter's steps affects both sides alike.
        EXPECT_NEAR(restoredParams[i]->getValue(), params[i]->getValue(), valueTolerance);
        // Guards the test itself: a value equal to its default would match even if the state had
        // restored nothing.
        EXPECT_NE(restoredParams[i]->getValue(), restoredParams[i]->getDefaultValue());
    }
}

// Any local user can put a named pipe where the records belong; a host loading Quillotone beside
// one must neither hang in preparation nor in the link timer, and the audio keeps flowing.
TEST(QuillotoneHostBesidePipes, PreparesProcessesAndRetriesWithoutEverWaiting)
{
    PrivateRecordNames names;
    Vst3TestHost host;
    // Both pipes are in place before the load, and plugin is declared after them, so it is
    // destroyed while they still exist.
    SpecialFileAtRecordName songPipe(SpecialFile::fifo, songRecordName);
    SpecialFileAtRecordName midiPipe(SpecialFile::fifo, midiRecordName);
    ASSERT_TRUE(songPipe.made() && midiPipe.made());
    songPipe.arm();
    midiPipe.arm();

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    const auto loadedIn = timeOf([&] { plugin = host.load(QUILLOTONE_VST3_PATH, rate, blockSize, error); });
    ASSERT_NE(plugin, nullptr) << error;
    for (auto* p : plugin->getParameters())
        if (p->getName(100) == "Sorvande")
            p->setValueNotifyingHost(1.0f);

    const auto preparedIn = timeOf([&] { plugin->prepareToPlay(rate, blockSize); });
    // A steady 220 Hz for 11025 samples, more than twice the default latency of 5292, so processed
    // voice reaches the output before the input ends.
    const auto sung = TestSignals::vowelGlide(
        rate, [](double) { return 220.0; }, static_cast<int>(rate * 0.25));
    const auto out = processInBlocks(*plugin, { sung, sung }, blockSize);
    // The condition is never true, so the loop runs its full 600 ms and gives timers the chance to
    // fire; time beyond that means a callback held up the message thread.
    const auto retriedIn = timeOf([&] { host.runMessageLoopUntil([] { return false; }, 600); });

    // Loading and preparing share two allowances, while preparation alone must fit into one.
    EXPECT_LT(loadedIn + preparedIn, 2 * SpecialFileAtRecordName::atOnce);
    EXPECT_LT(preparedIn, SpecialFileAtRecordName::atOnce);
    EXPECT_LT(retriedIn, std::chrono::milliseconds(600) + SpecialFileAtRecordName::atOnce);
    float peak = 0.0f;
    for (float x : out[0])
        peak = std::max(peak, std::abs(x));
    EXPECT_GT(peak, 0.0f) << "the processed voice comes out";
    plugin->releaseResources();
}
