// Quillotone's audio callback, and the engine's and the link's audio-side calls, under
// RealtimeSanitizer: every feature on at once (sing-to-MIDI, recording, a live song record, a
// reader draining the MIDI record, dense automation with engine-mode changes), at several rates
// and host block sizes. Any allocation, free, lock or blocking call ends the run.

#include "RealtimeHost.h"

#include "BrantavoxAudioProcessor.h"
#include "KeyFinder.h"
#include "MidiRing.h"
#include "NoteTracker.h"
#include "OwnerToken.h"
#include "PackedNoteEvent.h"
#include "PitchEngine.h"
#include "PrivateRecordNames.h"
#include "RecordOwnership.h"
#include "SharedRecordLink.h"
#include "SongKeyExchange.h"
#include "SteadyClock.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
constexpr int preparedBlockSize = 512;
constexpr double secondsPerRate = 4.0;

// A sung line: a new note every quarter of a second, so the note tracker keeps sending events.
std::vector<float> sungLine(double rate, double seconds)
{
    return TestSignals::vowelGlide(
        rate,
        [](double t)
        {
            constexpr int line[] = { 57, 60, 62, 64, 62, 60, 59, 57 };
            return TestSignals::noteToHz(line[static_cast<int>(t * 4.0) % 8]);
        },
        static_cast<int>(seconds * rate));
}

// Host block lengths: every size from a single sample to twice the prepared size (longer blocks
// are processed in chunks).
int nextBlockLength(std::mt19937& random) { return 1 + static_cast<int>(random() % (2 * preparedBlockSize)); }

// Host automation as JUCE's VST3 wrapper applies it on the audio thread: setValueNotifyingHost.
// JUCE notifies under two locks of its own (the parameter's listener lock and the lock of the
// value tree state's listener list); those belong to the framework, so the check pauses for that
// call, and the processor's own "latmode" listener, which JUCE would call under them, is called
// here right after, inside the checked context, as JUCE calls it: on the audio thread, with the
// parameter's identifier and its new plain value.
class HostAutomation
{
public:
    explicit HostAutomation(BrantavoxAudioProcessor& processor)
        : parameters(processor.parameters),
          // The processor listens through a private base, which only a C-style cast reaches.
          engineModeListener((juce::AudioProcessorValueTreeState::Listener*)&processor)
    {
        parameters.removeParameterListener("latmode", engineModeListener);
    }

    ~HostAutomation() { parameters.addParameterListener("latmode", engineModeListener); }

    HostAutomation(const HostAutomation&) = delete;
    HostAutomation& operator=(const HostAutomation&) = delete;

    // Sets a normalised value as the wrapper does, from inside a real-time context.
    void set(juce::RangedAudioParameter& parameter, float normalised)
    {
        {
            __rtsan::ScopedDisabler frameworkLocks;
            parameter.setValueNotifyingHost(normalised);
        }
        if (parameter.paramID == "latmode")
            engineModeListener->parameterChanged(parameter.paramID, parameter.convertFrom0to1(parameter.getValue()));
    }

private:
    juce::AudioProcessorValueTreeState& parameters;
    juce::AudioProcessorValueTreeState::Listener* engineModeListener;
};

class LatencyChanges : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++count;
    }
    std::atomic<int> count { 0 };
};

class QuillotoneRealtime : public ::testing::TestWithParam<double>
{
protected:
    PrivateRecordNames names;
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST(RealtimeSanitizer, StopsTheRunAtAnAllocationInARealtimeContext)
{
    // The checks below prove something only when the sanitizer is really watching.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto allocate = []
    {
        void* volatile p = std::malloc(64);
        std::free(p);
    };
    EXPECT_DEATH(inRealtimeContext(allocate), "RealtimeSanitizer");
}

TEST_P(QuillotoneRealtime, ProcessesWithEveryFeatureOnWithoutBlocking)
{
    const double rate = GetParam();
    BrantavoxAudioProcessor processor;
    for (const char* on : { "sorvande", "midirecord", "auto", "chordlock" })
        parameterWithId(processor, on)->setValueNotifyingHost(1.0f);
    HostAutomation automation(processor);
    LatencyChanges latencyChanges;
    processor.addListener(&latencyChanges);

    // Quillotone Tavelin's side of the song record and Quillotone Sorvande's of the MIDI record,
    // both played by the audio thread too.
    SharedRecordLink songWriter;
    ASSERT_TRUE(songWriter.openSongRecord(true));
    const std::uint32_t songOwner = makeOwnerToken(&songWriter);
    processor.setPlayConfigDetails(2, 2, rate, preparedBlockSize);
    processor.prepareToPlay(rate, preparedBlockSize);
    SharedRecordLink midiReader;
    ASSERT_TRUE(midiReader.openMidiRecord(false)) << "prepareToPlay with sing-to-MIDI on creates the MIDI record";

    auto* engineMode = parameterWithId(processor, "latmode");
    std::vector<juce::RangedAudioParameter*> automated;
    for (const char* id : { "root", "scale", "amount", "speed", "input", "midisnap", "formant", "bypass" })
        automated.push_back(parameterWithId(processor, id));
    auto* gate = parameterWithId(processor, "gate");

    const auto voice = sungLine(rate, secondsPerRate);
    juce::AudioBuffer<float> audio(2, 2 * preparedBlockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(2048);
    std::mt19937 random(23);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int drainedEvents = 0;
    int blocksConnectedToSong = 0;

    runBesideMessageThread(
        [&]
        {
            bool readerConnected = false;
            for (int start = 0, block = 0; start < static_cast<int>(voice.size()); ++block)
            {
                const int n = std::min(nextBlockLength(random), static_cast<int>(voice.size()) - start);
                audio.setSize(2, n, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    audio.copyFrom(ch, 0, voice.data() + start, n);
                float values[8];
                for (float& v : values)
                    v = unit(random);
                const float gateValue = 0.3f * unit(random);
                const bool changeMode = block % 131 == 130;

                auto work = [&]
                {
                    for (size_t i = 0; i < automated.size(); ++i)
                        automation.set(*automated[i], i == 7 ? (values[i] < 0.9f ? 0.0f : 1.0f) : values[i]);
                    automation.set(*gate, gateValue);
                    if (changeMode)
                        automation.set(*engineMode, engineMode->getValue() < 0.5f ? 1.0f : 0.0f);

                    if (auto* song = songWriter.songRecord(); song && claimRecord(*song, songOwner))
                    {
                        const std::array<float, 12> chroma { 0.3f, 0, 0.1f, 0, 0.2f, 0.1f, 0, 0.2f, 0, 0.1f, 0, 0 };
                        SongKey key;
                        key.keyRoot = 9;
                        key.keyMinor = true;
                        key.chordRoot = 9;
                        key.chordMinor = true;
                        key.chordMask = 0x211;
                        publishSongKey(*song, rate, chroma, key);
                    }

                    processor.processBlock(audio, midi);

                    if (auto* record = midiReader.midiRecord(); isRecordLive(record, steadyMillis()))
                    {
                        if (!readerConnected)
                            discardBacklog(*record);
                        readerConnected = true;
                        drainedEvents += drainNoteEvents(*record, [](std::uint32_t) {});
                    }
                    else
                        readerConnected = false;
                };
                processAsWrapper(processor, work);
                if (processor.songConnected)
                    ++blocksConnectedToSong;
                start += n;
            }
        });

    processor.releaseResources();
    processor.removeListener(&latencyChanges);
    EXPECT_GT(drainedEvents, 4) << "the reader drained too little of the sung line";
    EXPECT_GT(processor.getNumRecordedNotes(), 2) << "the recording kept too little of the sung line";
    EXPECT_GT(blocksConnectedToSong, 0) << "the song record never reached the processor";
    EXPECT_GT(latencyChanges.count, 0) << "no engine-mode change was applied";
}

TEST_P(QuillotoneRealtime, ChangesTheEngineModeFromTheAudioThreadWithoutBlocking)
{
    const double rate = GetParam();
    BrantavoxAudioProcessor processor;
    HostAutomation automation(processor);
    processor.prepareToPlay(rate, preparedBlockSize);
    const int bestQualityLatency = processor.getLatencySamples();
    auto* engineMode = parameterWithId(processor, "latmode");

    runBesideMessageThread(
        [&]
        {
            auto work = [&] { automation.set(*engineMode, 1.0f); };
            processAsWrapper(processor, work);
        });
    // The message thread picks the change up within a timer period or two.
    for (int turn = 0; turn < 100 && processor.getLatencySamples() == bestQualityLatency; ++turn)
        serveMessages(10);
    EXPECT_LT(processor.getLatencySamples(), bestQualityLatency) << "the low-latency engine was never prepared";
}

INSTANTIATE_TEST_SUITE_P(Rates, QuillotoneRealtime, ::testing::Values(44100.0, 48000.0, 96000.0),
                         [](const ::testing::TestParamInfo<double>& info)
                         { return std::to_string(static_cast<int>(info.param)) + "Hz"; });

// The engine and the link called directly, the way the processors call them per chunk.
TEST(EngineAndLinkRealtime, AudioSideCallsDoNotBlock)
{
    PrivateRecordNames names;
    std::mt19937 random(5);
    for (double rate : { 44100.0, 96000.0 })
        for (bool lowLatency : { false, true })
        {
            PitchEngine engine;
            engine.create();
            engine.prepare(rate, preparedBlockSize, lowLatency);
            NoteTracker tracker;
            tracker.prepare(rate);
            std::vector<NoteEvent> events;
            events.reserve(64);
            KeyFinder finder;
            finder.init(rate / 1024.0);
            const auto voice = sungLine(rate, 1.0);
            std::vector<float> out(preparedBlockSize);

            SharedRecordLink midiLink;
            ASSERT_TRUE(midiLink.openMidiRecord(true));
            const std::uint32_t token = makeOwnerToken(&midiLink);
            int taken = 0;
            for (int start = 0; start + preparedBlockSize <= static_cast<int>(voice.size());)
            {
                const int n = 1 + static_cast<int>(random() % preparedBlockSize);
                auto work = [&]
                {
                    engine.setKey(2, 1);
                    engine.setAmount(0.9f);
                    engine.setSpeed(40.0f);
                    engine.setRange(80.0, 1000.0);
                    engine.setPreserveFormants(true);
                    engine.setSongKey(true, 9, true, 0x211, true);
                    engine.setGateClosed(false);
                    if (!engine.process(voice.data() + start, out.data(), n))
                        return;
                    events.clear();
                    tracker.setSnap(true, 9, true, 0x211);
                    tracker.process(engine.isVoiced() ? engine.getDetectedPitch() : 0.0f, 0.3f, n, events);
                    Chroma chroma {};
                    chroma[static_cast<size_t>(start / 1000 % 12)] = 1.0f;
                    finder.update(chroma);

                    MidiRecord& record = *midiLink.midiRecord();
                    if (claimRecord(record, token))
                    {
                        for (const auto& e : events)
                            pushNoteEvent(record, PackedNoteEvent::pack(e.on, e.note, e.velocity));
                        pushNoteEvent(record, PackedNoteEvent::pack(true, 60, 90));
                        refreshRecordIfOwner(record, token);
                    }
                    std::uint32_t event = 0;
                    while (takeNoteEvent(record, event))
                        ++taken;
                    releaseMidiRecord(record, token, tracker.getSoundingNote());
                };
                inRealtimeContext(work);
                start += n;
            }
            EXPECT_GT(taken, 0);
            engine.destroy();
        }
}
