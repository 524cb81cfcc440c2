#pragma once

// Checks of Quillotone Tavelin's outside behaviour, written once against juce::AudioProcessor so
// the same checks run on the processor in process and on the built VST3 bundle. The song record
// is read through this test process's own link, under the names the test made private.

#include "AtomicField.h"
#include "BusLayoutCases.h"
#include "ChordProgression.h"
#include "ProcessInBlocks.h"
#include "SharedRecordLink.h"
#include "SongKeyExchange.h"
#include "SteadyClock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace TavelinBehaviour
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

// Makes a fresh, unprepared instance.
using Factory = std::function<std::unique_ptr<juce::AudioProcessor>()>;

// Runs a mono signal through the processor on every channel in host-sized blocks.
inline void feed(juce::AudioProcessor& processor, const std::vector<float>& mono, int channels = 2)
{
    processMonoInBlocks(processor, mono, blockSize, channels);
}

// Silence long enough for a number of analysis frames at 44.1 kHz (hop 1024).
inline std::vector<float> framesOfSilence(int frames)
{
    return std::vector<float>(static_cast<size_t>(frames) * 1024, 0.0f);
}

// Sets a symmetric layout and prepares for it.
inline void prepareWith(juce::AudioProcessor& processor, const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    ASSERT_TRUE(processor.setBusesLayout(layout));
    processor.prepareToPlay(rate, blockSize);
}

// How the test reaches the processor: directly, or through a VST3 host, which keeps no MIDI
// for a plug-in that neither takes nor makes any.
enum class ProcessorPath
{
    direct,
    vst3Host
};

// Random audio (beyond full scale, and a denormal) comes out exactly as it went in, in mono and in
// stereo; the MIDI events stay as they came (directly) and none is added (either way).
inline void expectAudioAndMidiPassUntouched(juce::AudioProcessor& processor, ProcessorPath path)
{
    for (const auto& set : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        SCOPED_TRACE(set.getDescription().toStdString());
        prepareWith(processor, set);
        const int channels = set.size();
        std::mt19937 random(7);
        std::uniform_real_distribution<float> sample(-2.0f, 2.0f);

        for (int block = 0; block < 40; ++block)
        {
            juce::AudioBuffer<float> buffer(channels, blockSize);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(ch, i, sample(random));
            buffer.setSample(0, 3, 1.0e-40f);
            const juce::AudioBuffer<float> original(buffer);

            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
            midi.addEvent(juce::MidiMessage::controllerEvent(2, 7, 64), 17);
            midi.addEvent(juce::MidiMessage::noteOff(1, 60), blockSize - 1);
            const juce::MidiBuffer originalMidi(midi);

            processor.processBlock(buffer, midi);

            for (int ch = 0; ch < channels; ++ch)
                ASSERT_EQ(
                    std::memcmp(buffer.getReadPointer(ch), original.getReadPointer(ch), sizeof(float) * blockSize), 0)
                    << "block " << block << " channel " << ch;

            if (path == ProcessorPath::direct)
                ASSERT_EQ(midi.getNumEvents(), originalMidi.getNumEvents());
            else
                ASSERT_LE(midi.getNumEvents(), originalMidi.getNumEvents());

            // What is there is the input's, in order: nothing added, nothing altered.
            auto candidate = originalMidi.begin();
            for (const auto metadata : midi)
            {
                const auto matches = [&metadata](const juce::MidiMessageMetadata& expected)
                {
                    return metadata.samplePosition == expected.samplePosition &&
                           metadata.numBytes == expected.numBytes &&
                           std::memcmp(metadata.data, expected.data, static_cast<size_t>(metadata.numBytes)) == 0;
                };
                while (candidate != originalMidi.end() && !matches(*candidate))
                    ++candidate;
                ASSERT_NE(candidate, originalMidi.end()) << "an event the input did not have";
                ++candidate;
            }
        }
        processor.releaseResources();
    }
}

// Layouts a master bus may offer: same mono or stereo set on both sides, nothing else. A VST3 host
// switches a bus off by deactivating it rather than through the layout, so only the direct path
// asks about disabled buses.
inline void expectOnlySymmetricMonoOrStereoLayouts(const juce::AudioProcessor& processor, ProcessorPath path)
{
    using Set = juce::AudioChannelSet;
    const std::vector<BusLayoutCase> cases {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::stereo(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::disabled(), Set::mono(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };
    std::vector<BusLayoutCase> offered;
    for (const auto& c : cases)
        if (path == ProcessorPath::direct || !(c.input.isDisabled() || c.output.isDisabled()))
            offered.push_back(c);
    expectBusLayouts(processor, offered);
}

// The song record as a Quillotone would see it now.
struct RecordView
{
    bool live = false;
    SongKey key;
    std::int32_t owner = 0;
    std::int64_t heartbeatMs = 0;
};

inline RecordView readRecord()
{
    SharedRecordLink reader;
    RecordView view;
    if (!reader.openSongRecord(false))
        return view;
    const SongRecord* record = reader.songRecord();
    view.live = readLiveSongKey(record, steadyMillis(), view.key);
    view.owner = atomicField(record->ownerToken).load();
    view.heartbeatMs = atomicField(record->heartbeatMs).load();
    return view;
}

// The key and the chord of the A minor cadence, read from the record at the end of every chord.
inline std::vector<RecordView> playCadence(juce::AudioProcessor& processor)
{
    const auto cadence = ChordProgression::aMinorCadence();
    const auto song = ChordProgression::render(cadence, rate);
    std::vector<RecordView> seen;
    size_t start = 0;
    for (const auto& chord : cadence)
    {
        const auto length = static_cast<size_t>(std::lround(chord.seconds * rate));
        feed(processor, std::vector<float>(song.begin() + static_cast<std::ptrdiff_t>(start),
                                           song.begin() + static_cast<std::ptrdiff_t>(start + length)));
        seen.push_back(readRecord());
        start += length;
    }
    return seen;
}

// After about three seconds of the cadence the record carries A minor, and after every chord its chord.
inline void expectCadenceGivesKeyAndChords(juce::AudioProcessor& processor)
{
    processor.prepareToPlay(rate, blockSize);
    const auto seen = playCadence(processor);
    const auto cadence = ChordProgression::aMinorCadence();
    ASSERT_EQ(seen.size(), cadence.size());

    for (size_t i = 0; i < seen.size(); ++i)
    {
        SCOPED_TRACE("after chord " + std::to_string(i));
        ASSERT_TRUE(seen[i].live);
        EXPECT_EQ(seen[i].key.chordRoot, cadence[i].root);
        EXPECT_EQ(seen[i].key.chordMinor, cadence[i].minor);
        const int third = cadence[i].minor ? 3 : 4;
        const std::uint32_t mask =
            1u << cadence[i].root | 1u << ((cadence[i].root + third) % 12) | 1u << ((cadence[i].root + 7) % 12);
        EXPECT_EQ(seen[i].key.chordMask, mask);
    }

    // Three seconds of frames are needed first (130 at 43.07 frames a second).
    EXPECT_EQ(seen[1].key.keyRoot, -1) << "a key after two seconds";
    EXPECT_EQ(seen[3].key.keyRoot, 9);
    EXPECT_TRUE(seen[3].key.keyMinor);
    processor.releaseResources();
}

// Two listeners: the first to publish owns the record, the second writes nothing, and takes over
// at its next frame once the first is gone. anotherListenerActive, when given, reads the second
// instance's flag (in process only).
inline void
expectSecondListenerWaitsForTheFirst(const Factory& make,
                                     const std::function<bool(juce::AudioProcessor&)>& anotherListenerActive = {})
{
    auto first = make();
    auto second = make();
    first->prepareToPlay(rate, blockSize);
    second->prepareToPlay(rate, blockSize);

    feed(*first, framesOfSilence(2));
    const auto owned = readRecord();
    ASSERT_TRUE(owned.live);
    ASSERT_NE(owned.owner, 0);

    // The record's bytes while only the second instance runs.
    SharedRecordLink reader;
    ASSERT_TRUE(reader.openSongRecord(false));
    SongRecord before;
    std::memcpy(&before, reader.songRecord(), sizeof(SongRecord));
    // Well within the first one's heartbeat timeout, even in a slow build.
    auto song = ChordProgression::render(ChordProgression::aMinorCadence(), rate);
    song.resize(static_cast<size_t>(rate));
    feed(*second, song);
    EXPECT_EQ(std::memcmp(&before, reader.songRecord(), sizeof(SongRecord)), 0)
        << "the second listener wrote into the record";
    if (anotherListenerActive)
    {
        EXPECT_TRUE(anotherListenerActive(*second));
    }

    first.reset();
    EXPECT_FALSE(readRecord().live) << "the first listener did not release the record";
    feed(*second, framesOfSilence(1));
    const auto taken = readRecord();
    EXPECT_TRUE(taken.live);
    EXPECT_NE(taken.owner, 0);
    EXPECT_NE(taken.owner, owned.owner);
    if (anotherListenerActive)
    {
        EXPECT_FALSE(anotherListenerActive(*second));
    }
    second->releaseResources();
}
} // namespace TavelinBehaviour
