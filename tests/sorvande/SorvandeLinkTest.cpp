// Quillotone Sorvande's link upkeep: its 250 ms timer, run by the real message loop, finds a MIDI
// record made after it started and follows one removed and made again, and special files where the
// record belongs neither block nor stop it.

#include "SorvandeAudioProcessor.h"

#include "MessageLoop.h"
#include "MidiRing.h"
#include "OwnerToken.h"
#include "PackedNoteEvent.h"
#include "PrivateRecordNames.h"
#include "RecordOwnership.h"
#include "SharedRecordLink.h"
#include "SpecialFileAtRecordName.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;

constexpr int blockSize = 256;
// Three ticks of the 250 ms timer, with room for a busy machine.
constexpr auto timerTicks = 800ms;

// The singing Quillotone's side of the record, played by the test.
class Singer
{
public:
    // Creates the record (or opens the one there), owns it and makes it live.
    bool goLive()
    {
        if (!link.hasView() && !link.openMidiRecord(true))
            return false;

        if (!claimRecord(*link.midiRecord(), token))
            return false;

        refreshRecord(*link.midiRecord());
        return true;
    }

    bool sing(int note) { return pushNoteEvent(*link.midiRecord(), PackedNoteEvent::pack(true, note, 100)); }

private:
    SharedRecordLink link;
    std::uint32_t token = makeOwnerToken(this);
};

// The notes started in one block.
std::vector<int> notesStartedInABlock(SorvandeAudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 99), 3);
    processor.processBlock(buffer, midi);

    std::vector<int> started;
    bool incomingKept = false;
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        if (message.isNoteOn())
            started.push_back(message.getNoteNumber());
        incomingKept = incomingKept || message.isController();
    }
    EXPECT_TRUE(incomingKept) << "incoming MIDI must stay in the buffer";
    return started;
}

class SorvandeTimer : public ::testing::Test
{
protected:
    SorvandeTimer() { startJuceTimersAfresh(); }

    juce::ScopedJuceInitialiser_GUI juce;
    PrivateRecordNames names;
};
} // namespace

TEST_F(SorvandeTimer, FindsARecordMadeAfterItStarted)
{
    SorvandeAudioProcessor processor;
    processor.prepareToPlay(44100.0, blockSize);
    EXPECT_TRUE(notesStartedInABlock(processor).empty());
    EXPECT_FALSE(processor.connected.load());

    Singer singer;
    ASSERT_TRUE(singer.goLive());
    notesStartedInABlock(processor);
    EXPECT_FALSE(processor.connected.load()) << "only the timer opens the record after construction";

    runMessageLoopFor(timerTicks);
    notesStartedInABlock(processor);
    EXPECT_TRUE(processor.connected.load());
    ASSERT_TRUE(singer.sing(60));
    EXPECT_EQ(notesStartedInABlock(processor), std::vector<int> { 60 });
}

TEST_F(SorvandeTimer, FollowsARecordRemovedAndMadeAgain)
{
    auto firstSinger = std::make_unique<Singer>();
    ASSERT_TRUE(firstSinger->goLive());
    SorvandeAudioProcessor processor;
    processor.prepareToPlay(44100.0, blockSize);
    notesStartedInABlock(processor);
    ASSERT_TRUE(processor.connected.load());

    // The object is removed and a new singer makes a new one; the old one lives on unnamed here.
    firstSinger.reset();
    ASSERT_TRUE(removeSharedMemory(midiRecordName));
    Singer secondSinger;
    ASSERT_TRUE(secondSinger.goLive());

    runMessageLoopFor(timerTicks);
    notesStartedInABlock(processor);
    ASSERT_TRUE(secondSinger.sing(67));
    EXPECT_EQ(notesStartedInABlock(processor), std::vector<int> { 67 }) << "still reading the removed record";
    EXPECT_TRUE(processor.connected.load());
}

class SpecialFileAtSorvandesRecord : public SorvandeTimer, public ::testing::WithParamInterface<SpecialFile>
{
};

INSTANTIATE_TEST_SUITE_P(Each, SpecialFileAtSorvandesRecord,
                         ::testing::Values(SpecialFile::fifo, SpecialFile::directory, SpecialFile::socket),
                         [](const auto& info) { return std::string(specialFileName(info.param)); });

TEST_P(SpecialFileAtSorvandesRecord, NeitherBlocksNorStopsProcessingAndTheRecordIsFoundOnceItIsGone)
{
    SpecialFileAtRecordName special(GetParam(), midiRecordName);
    ASSERT_TRUE(special.made()) << special.objectPathName();

    special.arm();
    std::unique_ptr<SorvandeAudioProcessor> processor;
    EXPECT_LT(timeOf([&] { processor = std::make_unique<SorvandeAudioProcessor>(); }), SpecialFileAtRecordName::atOnce);
    processor->prepareToPlay(44100.0, blockSize);
    EXPECT_TRUE(notesStartedInABlock(*processor).empty());
    EXPECT_FALSE(processor->connected.load());

    special.arm();
    EXPECT_LT(timeOf([] { runMessageLoopFor(timerTicks); }), timerTicks + SpecialFileAtRecordName::atOnce);

    special.remove();
    Singer singer;
    ASSERT_TRUE(singer.goLive());
    runMessageLoopFor(timerTicks);
    notesStartedInABlock(*processor);
    ASSERT_TRUE(singer.sing(64));
    EXPECT_EQ(notesStartedInABlock(*processor), std::vector<int> { 64 });
}
