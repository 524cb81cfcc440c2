// Quillotone Tavelin's processor in process: the shared behaviour checks plus what only the
// processor itself shows (its atomics, allocation, failure of the record).

#include "TavelinAudioProcessor.h"
#include "TavelinBehaviour.h"

#include "AllocationCounter.h"
#include "AtomicField.h"
#include "PrivateRecordNames.h"
#include "RecordOwnership.h"
#include "SharedMemory.h"

#include <gtest/gtest.h>

using namespace TavelinBehaviour;

namespace
{
std::unique_ptr<juce::AudioProcessor> makeTavelin() { return std::make_unique<TavelinAudioProcessor>(); }

// Reaches the atomics that juce::AudioProcessor does not have. Being a reference cast, it throws
// std::bad_cast for any other type instead of yielding null.
TavelinAudioProcessor& asTavelin(juce::AudioProcessor& processor)
{
    return dynamic_cast<TavelinAudioProcessor&>(processor);
}

// A steady A minor triad for the given number of analysis frames (hop 1024 at 44.1 kHz, 2048 at 48 kHz).
std::vector<float> aMinorFrames(int frames, double sampleRate = rate)
{
    // The threshold only has to separate the two rates in use: 44100 gives 1024 and 48000 gives
    // 2048.
    const int hop = sampleRate > 46000.0 ? 2048 : 1024;
    auto song = ChordProgression::render({ { 9, true, 1.0 } }, sampleRate);
    // Cuts the one-second chord to whole frames: 20 frames are 20480 samples at 44.1 kHz and 40960
    // at 48 kHz. Above 43 or 23 frames respectively the chord would run out and resize would
    // append silence.
    song.resize(static_cast<size_t>(frames) * static_cast<size_t>(hop));
    return song;
}

// Frames until the long spectrum is full and the smoothed chord has settled.
constexpr int settledFrames = 20;

// The framework's message manager, as every host has one: the processor starts its upkeep timer.
class TavelinProcessor : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_F(TavelinProcessor, ReportsItsIdentityAndHasNoParametersOrState)
{
    PrivateRecordNames names;
    TavelinAudioProcessor processor;
    EXPECT_EQ(processor.getName(), "Quillotone Tavelin");
    EXPECT_TRUE(processor.getParameters().isEmpty());
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getMainBusNumInputChannels(), 2);

    juce::MemoryBlock state;
    processor.getStateInformation(state);
    EXPECT_EQ(state.getSize(), 0u);
}

TEST_F(TavelinProcessor, PassesAudioAndMidiThroughUntouched)
{
    PrivateRecordNames names;
    auto processor = makeTavelin();
    expectAudioAndMidiPassUntouched(*processor, ProcessorPath::direct);
}

TEST_F(TavelinProcessor, AcceptsOnlySymmetricMonoOrStereoLayouts)
{
    PrivateRecordNames names;
    TavelinAudioProcessor processor;
    expectOnlySymmetricMonoOrStereoLayouts(processor, ProcessorPath::direct);
}

TEST_F(TavelinProcessor, FindsTheKeyAndTheChordsOfACadence)
{
    PrivateRecordNames names;
    TavelinAudioProcessor processor;
    expectCadenceGivesKeyAndChords(processor);

    // The editor's atomics agree with the record.
    EXPECT_EQ(processor.keyRoot.load(), 9);
    EXPECT_TRUE(processor.keyMinor.load());
    EXPECT_EQ(processor.chordRoot.load(), 9);
    EXPECT_TRUE(processor.chordMinor.load());
    EXPECT_TRUE(processor.broadcasting.load());
    EXPECT_FALSE(processor.anotherListenerActive.load());
}

TEST_F(TavelinProcessor, FindsTheKeyInAMonoLayoutAndAfterARePrepare)
{
    PrivateRecordNames names;
    TavelinAudioProcessor processor;
    prepareWith(processor, juce::AudioChannelSet::mono());
    feed(processor, ChordProgression::render(ChordProgression::aMinorCadence(), rate), 1);
    EXPECT_EQ(processor.keyRoot.load(), 9);

    // A new prepare restarts the analysis: no key until three more seconds were heard.
    processor.prepareToPlay(48000.0, blockSize);
    feed(processor, aMinorFrames(settledFrames, 48000.0), 1);
    EXPECT_EQ(processor.keyRoot.load(), -1);
    EXPECT_EQ(readRecord().key.keyRoot, -1);
    EXPECT_EQ(readRecord().key.chordRoot, 9) << "chords are published before the key is known";
}

TEST_F(TavelinProcessor, SecondListenerReportsTheFirstAndTakesOverWhenItIsGone)
{
    PrivateRecordNames names;
    expectSecondListenerWaitsForTheFirst(makeTavelin, [](juce::AudioProcessor& p)
                                         { return asTavelin(p).anotherListenerActive.load(); });
}

TEST_F(TavelinProcessor, PublishesItsFirstFrameWithoutEverBeingPrepared)
{
    PrivateRecordNames names;
    TavelinAudioProcessor processor;
    EXPECT_FALSE(processor.broadcasting.load());

    // 44.1 kHz settings: the first frame completes after 1024 samples, not before.
    feed(processor, std::vector<float>(1023, 0.1f));
    EXPECT_FALSE(readRecord().live);
    feed(processor, std::vector<float>(1, 0.1f));
    EXPECT_TRUE(processor.broadcasting.load());
    const auto view = readRecord();
    EXPECT_TRUE(view.live);
    EXPECT_EQ(static_cast<std::uint32_t>(view.owner), processor.getOwnerToken());
}

TEST_F(TavelinProcessor, IgnoresBlocksWithoutSamplesOrChannels)
{
    PrivateRecordNames names;
    TavelinAudioProcessor processor;
    processor.prepareToPlay(rate, blockSize);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> noSamples(2, 0);
    juce::AudioBuffer<float> noChannels(0, blockSize);
    // Enough empty calls to have completed frames, had they counted.
    for (int i = 0; i < 4096; ++i)
    {
        processor.processBlock(noSamples, midi);
        processor.processBlock(noChannels, midi);
    }
    EXPECT_FALSE(processor.broadcasting.load());
    EXPECT_FALSE(readRecord().live);
}

TEST_F(TavelinProcessor, KeepsAnalysingWhenTheRecordCannotBeMapped)
{
    PrivateRecordNames names;
    // An object too small to be the record: every open refuses it.
    const auto blocker = openSharedMemory(songRecordName, 16, true, SharedMemoryAccess::readWrite);
    ASSERT_NE(blocker, noSharedMemory);

    TavelinAudioProcessor processor;
    processor.prepareToPlay(rate, blockSize);
    feed(processor, ChordProgression::render(ChordProgression::aMinorCadence(), rate));
    EXPECT_FALSE(processor.broadcasting.load());
    EXPECT_FALSE(processor.anotherListenerActive.load());
    EXPECT_EQ(processor.keyRoot.load(), 9);
    closeSharedMemory(blocker);
}

TEST_F(TavelinProcessor, NeitherClaimsNorWritesARecordWithoutItsMagic)
{
    PrivateRecordNames names;
    TavelinAudioProcessor processor;
    SharedRecordLink writer;
    ASSERT_TRUE(writer.openSongRecord(true));
    SongRecord& record = *writer.songRecord();
    atomicField(record.magic).store(0u);

    feed(processor, aMinorFrames(settledFrames));
    EXPECT_FALSE(processor.broadcasting.load());
    EXPECT_EQ(atomicField(record.ownerToken).load(), 0);
    EXPECT_EQ(atomicField(record.keyRoot).load(), -1);
    EXPECT_EQ(processor.chordRoot.load(), 9) << "the display keeps following the song";
}

TEST_F(TavelinProcessor, ProcessesWithoutAllocating)
{
    PrivateRecordNames names;
    TavelinAudioProcessor processor;
    for (double sampleRate : { 44100.0, 48000.0 })
    {
        processor.prepareToPlay(sampleRate, blockSize);
        const auto song = ChordProgression::render(ChordProgression::aMinorCadence(), sampleRate);
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        AllocationCounter counter;
        // Frames, key finder updates and record claims and writes all happen in here.
        for (size_t start = 0; start + blockSize <= song.size(); start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, song.data() + start, blockSize);
            processor.processBlock(buffer, midi);
        }
        EXPECT_EQ(counter.allocations(), 0u) << sampleRate;
        EXPECT_TRUE(processor.broadcasting.load());
    }
}
