// The audio callback of the three built bundles, as a VST3 host drives it, never reaches the
// allocator: the C allocator itself is counted (malloc, realloc, free and their kin, inside the
// loaded modules too), with every feature on at once: Quillotone publishing and recording a sung
// line under dense automation (the engine mode included), Tavelin listening, Sorvande draining.

#include "AllocationCounter.h"
#include "MidiRing.h"
#include "PackedNoteEvent.h"
#include "PrivateRecordNames.h"
#include "SharedRecordLink.h"
#include "TestSignals.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int preparedBlockSize = 256;
constexpr double seconds = 4.0;

// Heap calls of one host process call.
struct HeapCalls
{
    std::size_t allocations = 0;
    std::size_t releases = 0;
};

struct AllocationTally
{
    int calls = 0;
    int callsWithHeapCalls = 0;
    std::size_t allocations = 0;
    std::size_t releases = 0;
    std::string firstCall;

    void add(const std::string& product, int block, const HeapCalls& heap)
    {
        ++calls;
        if (heap.allocations == 0 && heap.releases == 0)
            return;
        ++callsWithHeapCalls;
        allocations += heap.allocations;
        releases += heap.releases;
        if (firstCall.empty())
            firstCall = product + " in block " + std::to_string(block) + ": " + std::to_string(heap.allocations) +
                        " allocations, " + std::to_string(heap.releases) + " releases";
    }
};

HeapCalls processCounted(juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    AllocationCounter counter;
    plugin.processBlock(audio, midi);
    return { counter.allocations(), counter.releases() };
}

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName(100) == name)
            return p;
    return nullptr;
}

// A sung line: a new note every quarter of a second, so the tracker keeps sending events.
std::vector<float> sungLine(double rate)
{
    const int samples = static_cast<int>(seconds * rate);
    return TestSignals::vowelGlide(
        rate,
        [](double t)
        {
            constexpr int line[] = { 57, 60, 62, 64, 62, 60, 59, 57 };
            return TestSignals::noteToHz(line[static_cast<int>(t * 4.0) % 8]);
        },
        samples);
}

class Vst3ProcessAllocation : public ::testing::TestWithParam<double>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> load(const char* path)
    {
        juce::String error;
        auto plugin = host.load(path, GetParam(), preparedBlockSize, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }

    PrivateRecordNames names;
    Vst3TestHost host;
};
} // namespace

TEST_P(Vst3ProcessAllocation, NoProcessCallReachesTheAllocator)
{
    ASSERT_TRUE(AllocationCounter::seesCAllocator()) << "this build counts operator new only";
    const double rate = GetParam();
    auto quillotone = load(QUILLOTONE_VST3_PATH);
    auto tavelin = load(TAVELIN_VST3_PATH);
    auto sorvande = load(SORVANDE_VST3_PATH);
    ASSERT_TRUE(quillotone && tavelin && sorvande);

    auto* engineMode = parameterNamed(*quillotone, "Engine");
    auto* gate = parameterNamed(*quillotone, "Gate");
    ASSERT_TRUE(engineMode != nullptr && gate != nullptr);
    std::vector<juce::AudioProcessorParameter*> automated;
    for (const char* name : { "Key", "Scale", "Amount", "Speed", "Input", "Keep vocal character" })
    {
        automated.push_back(parameterNamed(*quillotone, name));
        ASSERT_NE(automated.back(), nullptr) << name;
    }
    for (const char* name : { "Sorvande", "Record MIDI" })
    {
        auto* on = parameterNamed(*quillotone, name);
        ASSERT_NE(on, nullptr) << name;
        on->setValue(1.0f);
    }

    for (auto* plugin : { quillotone.get(), tavelin.get(), sorvande.get() })
    {
        plugin->setPlayConfigDetails(2, 2, rate, preparedBlockSize);
        plugin->prepareToPlay(rate, preparedBlockSize);
    }
    juce::AudioBuffer<float> audio(2, preparedBlockSize);
    juce::MidiBuffer midi;
    // The host's own MIDI buffer has room for every event Sorvande may send in one block.
    midi.ensureSize(16 * 1024);

    // The switches reach Quillotone with its first blocks; then its timer creates the MIDI record
    // and Sorvande's opens it.
    audio.clear();
    for (auto* plugin : { quillotone.get(), tavelin.get(), sorvande.get() })
        plugin->processBlock(audio, midi);
    midi.clear();
    host.runMessageLoopUntil([] { return false; }, 700);

    // The host's list of Sorvande's output events grows to the largest block it has seen: one
    // burst of note-offs before the measured run, so only the plug-ins' own calls are counted.
    {
        SharedRecordLink midiRecord;
        ASSERT_TRUE(midiRecord.openMidiRecord(false)) << "Quillotone did not create the MIDI record";
        for (auto* plugin : { quillotone.get(), sorvande.get() })
            plugin->processBlock(audio, midi); // Sorvande connects, and from now on plays what is pushed
        midi.clear();
        constexpr int burst = 200;
        for (int i = 0; i < burst; ++i)
            pushNoteEvent(*midiRecord.midiRecord(), PackedNoteEvent::pack(false, i % 128, 0));
        sorvande->processBlock(audio, midi);
        ASSERT_EQ(midi.getNumEvents(), burst) << "Sorvande did not drain the record";
        midi.clear();
    }

    const auto voice = sungLine(rate);
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    constexpr int warmUpBlocks = 16;
    constexpr int blocksPerEngineModeChange = 397;
    AllocationTally tally;
    int sorvandeEvents = 0;
    int block = 0;
    for (int start = 0; start < static_cast<int>(voice.size()); ++block)
    {
        // Host blocks of every size up to the prepared one, a single sample included.
        const int n =
            std::min(1 + static_cast<int>(random() % preparedBlockSize), static_cast<int>(voice.size()) - start);
        audio.setSize(2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom(ch, 0, voice.data() + start, n);
        for (auto* p : automated)
            p->setValue(unit(random));
        gate->setValue(0.3f * unit(random)); // -80 to -56 dB: the voice keeps the gate open
        if (block % blocksPerEngineModeChange == blocksPerEngineModeChange - 1)
            engineMode->setValue(engineMode->getValue() < 0.5f ? 1.0f : 0.0f);

        const auto quillotoneHeap = processCounted(*quillotone, audio, midi);
        const auto tavelinHeap = processCounted(*tavelin, audio, midi);
        midi.clear();
        const auto sorvandeHeap = processCounted(*sorvande, audio, midi);
        sorvandeEvents += midi.getNumEvents();
        midi.clear();
        if (block >= warmUpBlocks)
        {
            tally.add("Quillotone", block, quillotoneHeap);
            tally.add("Quillotone Tavelin", block, tavelinHeap);
            tally.add("Quillotone Sorvande", block, sorvandeHeap);
        }
        start += n;
        if (block % 32 == 31)
            host.runMessageLoopUntil([] { return true; }, 0);
    }
    for (auto* plugin : { quillotone.get(), tavelin.get(), sorvande.get() })
        plugin->releaseResources();

    EXPECT_GE(sorvandeEvents, 6) << sorvandeEvents
                                 << " events: "
                                    "Sorvande drained too little of the sung line: the test proves little";
    EXPECT_EQ(tally.callsWithHeapCalls, 0)
        << tally.callsWithHeapCalls << " of " << tally.calls << " process calls reached the allocator ("
        << tally.allocations << " allocations, " << tally.releases << " releases); first " << tally.firstCall;
}

INSTANTIATE_TEST_SUITE_P(Rates, Vst3ProcessAllocation, ::testing::Values(44100.0, 48000.0, 96000.0),
                         [](const ::testing::TestParamInfo<double>& info)
                         { return std::to_string(static_cast<int>(info.param)) + "Hz"; });
