// The three Windows VST3 modules as a host sees them: each loaded through JUCE's VST3 hosting from
// the module inside its bundle (Contents/x86_64-win), checked for identity, parameters, latency and
// audio, and the song broadcast of Quillotone Tavelin heard by a Quillotone in another process.

#include "HostState.h"
#include "NamedEvent.h"
#include "NestedState.h"
#include "PeerProcess.h"
#include "PitchMeasure.h"
#include "RecordOwnership.h"
#include "SharedRecordLink.h"
#include "SteadyClock.h"
#include "TestSignals.h"
#include "Vst3ProgramNames.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;
constexpr int messageTimeoutMs = 5000;

// The build hands over paths of the build machine; under Wine its file system is drive Z:.
juce::String modulePath(const char* path)
{
    const juce::String text(path);
    return text.startsWithChar('/') ? "Z:" + text.replaceCharacter('/', '\\') : text;
}

struct Deliverable
{
    const char* module;
    const char* name;
    const char* category;
    // Host-visible parameters apart from the MIDI controller stand-ins JUCE's VST3 wrapper adds for
    // MIDI input; a product without parameters of its own still gets the wrapper's bypass.
    int parameters;
    int latencyAt44k;
    bool passesAudioUntouched;
    bool midiInAndOut;
};

const Deliverable deliverables[] = {
    { QUILLOTONE_VST3_MODULE, "Quillotone", "Fx|Pitch", 14, 5292, false, false },
    { TAVELIN_VST3_MODULE, "Quillotone Tavelin", "Fx|Analyzer", 1, 0, true, false },
    { SORVANDE_VST3_MODULE, "Quillotone Sorvande", "Fx", 1, 0, true, true },
};

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName(100) == name)
            return p;
    return nullptr;
}

// Processes a mono signal through both channels in host-sized blocks; the left output.
std::vector<float> processStereo(juce::AudioPluginInstance& plugin, const std::vector<float>& input)
{
    std::vector<float> output(input.size());
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += blockSize)
    {
        const int n = static_cast<int>(std::min<size_t>(blockSize, input.size() - start));
        buffer.setSize(2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, input.data() + start, n);
        midi.clear();
        plugin.processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), n, output.begin() + static_cast<std::ptrdiff_t>(start));
    }
    return output;
}

class WindowsDeliverable : public ::testing::TestWithParam<Deliverable>
{
protected:
    Vst3TestHost host;
};

std::string nameOf(const ::testing::TestParamInfo<Deliverable>& info)
{
    return juce::String(info.param.name).removeCharacters(" ").toStdString();
}
} // namespace

INSTANTIATE_TEST_SUITE_P(ThreePlugins, WindowsDeliverable, ::testing::ValuesIn(deliverables), nameOf);

TEST_P(WindowsDeliverable, ReportsItsIdentityAndParameters)
{
    const auto& expected = GetParam();
    const auto description = host.describe(modulePath(expected.module));
    EXPECT_EQ(description.name, expected.name);
    EXPECT_EQ(description.manufacturerName, "Zellomar");
    EXPECT_EQ(description.version, "1.2.1");
    EXPECT_EQ(description.category, expected.category);
    EXPECT_EQ(description.pluginFormatName, "VST3");
    EXPECT_FALSE(description.isInstrument);

    juce::String error;
    auto plugin = host.load(modulePath(expected.module), rate, blockSize, error);
    ASSERT_NE(plugin, nullptr) << error;
    EXPECT_EQ(plugin->getName(), expected.name);
    int productParameters = 0;
    for (auto* p : plugin->getParameters())
        productParameters += p->getName(100).startsWith("MIDI CC") ? 0 : 1;
    EXPECT_EQ(productParameters, expected.parameters);
    EXPECT_NE(plugin->getBypassParameter(), nullptr);
    EXPECT_EQ(plugin->acceptsMidi(), expected.midiInAndOut);
    EXPECT_EQ(plugin->producesMidi(), expected.midiInAndOut);
    // One program, named after the product.
    EXPECT_EQ(vst3ProgramNames(*plugin).joinIntoString("|"), expected.name);
}

TEST_P(WindowsDeliverable, ReportsItsLatencyAndProcessesAudio)
{
    const auto& expected = GetParam();
    juce::String error;
    auto plugin = host.load(modulePath(expected.module), rate, blockSize, error);
    ASSERT_NE(plugin, nullptr) << error;
    plugin->prepareToPlay(rate, blockSize);
    EXPECT_TRUE(host.runMessageLoopUntil([&] { return plugin->getLatencySamples() == expected.latencyAt44k; },
                                         messageTimeoutMs))
        << "latency " << plugin->getLatencySamples();

    const int samples = static_cast<int>(rate);
    const auto input = TestSignals::vowelTone(rate, TestSignals::noteToHz(57.0), samples);
    const auto output = processStereo(*plugin, input);

    if (expected.passesAudioUntouched)
    {
        EXPECT_EQ(output, input);
    }
    else
    {
        float peak = 0.0f;
        for (float v : output)
        {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_GT(peak, 0.05f) << "the voice comes out after the latency";
    }
    plugin->releaseResources();
}

// A project holding a Quillotone state nested 40,000 levels deep (about 280 KB): a recursive parse
// would overflow the stack, the more so as a Windows thread has only 1 or 2 MB; the state is
// refused unread and the plug-in keeps its setting.
TEST(WindowsSuite, QuillotoneRefusesADeeplyNestedState)
{
    Vst3TestHost host;
    juce::String error;
    auto plugin = host.load(modulePath(QUILLOTONE_VST3_MODULE), rate, blockSize, error);
    ASSERT_NE(plugin, nullptr) << error;
    auto* amount = plugin->getParameters()[2];
    amount->setValueNotifyingHost(0.12f);

    juce::MemoryBlock hostState;
    plugin->getStateInformation(hostState);
    const auto deep = HostState::withProcessorBytes(hostState, NestedState::blob(40000));
    plugin->setStateInformation(deep.getData(), static_cast<int>(deep.getSize()));
    EXPECT_NEAR(amount->getValue(), 0.12f, 1e-3f);

    const auto shallow = HostState::withProcessorBytes(hostState, NestedState::blob(16));
    plugin->setStateInformation(shallow.getData(), static_cast<int>(shallow.getSize()));
    EXPECT_NEAR(amount->getValue(), 0.33f, 1e-3f);
}

// Quillotone Tavelin in another process hears D major; this process's Quillotone, tuned to the song,
// then takes a sung F a little sharp to F# (in D major) instead of F (its own chromatic scale).
TEST(WindowsSuite, TavelinBroadcastReachesQuillotoneInAnotherProcess)
{
    const std::string prefix = "qwinhost" + std::to_string(GetCurrentProcessId()) + "-";
    NamedEvent ready(prefix + "ready"), stop(prefix + "stop");
    const auto quotedModule = modulePath(TAVELIN_VST3_MODULE).quoted().toStdString();
    PeerProcess listener("host_peer.exe", quotedModule + " " + prefix);
    ASSERT_TRUE(listener.started());
    ASSERT_TRUE(ready.wait(60000)) << "the listener did not get through its song";

    // The broadcast itself, as any reader sees it.
    SharedRecordLink songLink;
    ASSERT_TRUE(songLink.openSongRecord(false));
    ASSERT_TRUE(isRecordLive(songLink.songRecord(), steadyMillis()));
    EXPECT_EQ(songLink.songRecord()->keyRoot, 2) << "D";
    EXPECT_EQ(songLink.songRecord()->keyMinor, 0u);

    Vst3TestHost host;
    juce::String error;
    auto quillotone = host.load(modulePath(QUILLOTONE_VST3_MODULE), rate, blockSize, error);
    ASSERT_NE(quillotone, nullptr) << error;
    parameterNamed(*quillotone, "Amount")->setValueNotifyingHost(1.0f);
    parameterNamed(*quillotone, "Tune to song")->setValueNotifyingHost(1.0f);
    quillotone->prepareToPlay(rate, blockSize);

    constexpr double sungNote = 65.0, sharpCents = 35.0, seconds = 2.0, toleranceCents = 10.0;
    const int samples = static_cast<int>(seconds * rate);
    const auto input = TestSignals::vowelTone(rate, TestSignals::noteToHz(sungNote, sharpCents), samples);
    const int window = static_cast<int>(0.5 * rate);

    // Cents from the given note of the output's last half second, well after latency and retune time.
    const auto centsFromNote = [&](double note)
    {
        quillotone->prepareToPlay(rate, blockSize);
        const auto output = processStereo(*quillotone, input);
        quillotone->releaseResources();
        const double noteHz = TestSignals::noteToHz(note);
        const double outputHz =
            PitchMeasure::fundamental(output, samples - window, window, rate, noteHz * 0.85, noteHz * 1.15);
        return TestSignals::centsBetween(noteHz, outputHz);
    };

    EXPECT_NEAR(centsFromNote(66.0), 0.0, toleranceCents) << "F# of the song's D major";

    // Once the listener has gone, the record is no longer live and the chromatic scale applies again.
    stop.set();
    EXPECT_EQ(listener.exitCode(), 0);
    EXPECT_FALSE(isRecordLive(songLink.songRecord(), steadyMillis()));
    EXPECT_NEAR(centsFromNote(65.0), 0.0, toleranceCents) << "F of the chromatic scale";
}
