// Quillotone Tavelin's link upkeep: its 250 ms timer, run by the real message loop, makes the song
// record when the constructor could not, follows a record removed and made again, and special
// files where the record belongs neither block nor stop the analysis.

#include "TavelinAudioProcessor.h"
#include "TavelinBehaviour.h"

#include "MessageLoop.h"
#include "PrivateRecordNames.h"
#include "SharedMemory.h"
#include "SpecialFileAtRecordName.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace TavelinBehaviour;

namespace
{
using namespace std::chrono_literals;

// Three ticks of the 250 ms timer, with room for a busy machine.
constexpr auto timerTicks = 800ms;

class TavelinLink : public ::testing::Test
{
protected:
    TavelinLink() { startJuceTimersAfresh(); }

    // True when the processor's last frame went into a live record that it owns.
    static bool broadcastsAsOwner(TavelinAudioProcessor& processor)
    {
        feed(processor, framesOfSilence(2));
        const auto seen = readRecord();
        return processor.broadcasting.load() && seen.live &&
               static_cast<std::uint32_t>(seen.owner) == processor.getOwnerToken();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    PrivateRecordNames names;
};
} // namespace

TEST_F(TavelinLink, TimerMakesTheRecordThatTheConstructorCouldNot)
{
    // An object too small to be the record sits under the name while the listener starts.
    const auto blocker = openSharedMemory(songRecordName, 16, true, SharedMemoryAccess::readWrite);
    ASSERT_NE(blocker, noSharedMemory);
    TavelinAudioProcessor processor;
    processor.prepareToPlay(rate, blockSize);
    feed(processor, framesOfSilence(2));
    EXPECT_FALSE(processor.broadcasting.load());

    closeSharedMemory(blocker);
    ASSERT_TRUE(removeSharedMemory(songRecordName));
    EXPECT_FALSE(broadcastsAsOwner(processor)) << "only the timer opens the record after construction";
    runMessageLoopFor(timerTicks);
    EXPECT_TRUE(broadcastsAsOwner(processor));
}

TEST_F(TavelinLink, TimerFollowsItsRecordRemovedAndMadeAgain)
{
    TavelinAudioProcessor processor;
    processor.prepareToPlay(rate, blockSize);
    ASSERT_TRUE(broadcastsAsOwner(processor));

    // Removed, and nobody makes a new one: the listener makes it again itself.
    ASSERT_TRUE(removeSharedMemory(songRecordName));
    runMessageLoopFor(timerTicks);
    EXPECT_TRUE(broadcastsAsOwner(processor)) << "still broadcasting into the removed record";

    // Removed, and another program made a new one first: the listener takes that one over.
    ASSERT_TRUE(removeSharedMemory(songRecordName));
    SharedRecordLink otherCreator;
    ASSERT_TRUE(otherCreator.openSongRecord(true));
    runMessageLoopFor(timerTicks);
    EXPECT_TRUE(broadcastsAsOwner(processor));
    EXPECT_EQ(static_cast<std::uint32_t>(otherCreator.songRecord()->ownerToken), processor.getOwnerToken());
}

class SpecialFileAtTavelinsRecord : public TavelinLink, public ::testing::WithParamInterface<SpecialFile>
{
};

INSTANTIATE_TEST_SUITE_P(Each, SpecialFileAtTavelinsRecord,
                         ::testing::Values(SpecialFile::fifo, SpecialFile::directory, SpecialFile::socket),
                         [](const auto& info) { return std::string(specialFileName(info.param)); });

TEST_P(SpecialFileAtTavelinsRecord, NeitherBlocksNorStopsTheAnalysisAndTheRecordIsMadeOnceItIsGone)
{
    SpecialFileAtRecordName special(GetParam(), songRecordName);
    ASSERT_TRUE(special.made()) << special.objectPathName();

    special.arm();
    std::unique_ptr<TavelinAudioProcessor> processor;
    EXPECT_LT(timeOf([&] { processor = std::make_unique<TavelinAudioProcessor>(); }), SpecialFileAtRecordName::atOnce);

    // The analysis goes on and shows the key, while nothing is broadcast.
    processor->prepareToPlay(rate, blockSize);
    feed(*processor, ChordProgression::render(ChordProgression::aMinorCadence(), rate));
    EXPECT_EQ(processor->keyRoot.load(), 9);
    EXPECT_FALSE(processor->broadcasting.load());

    special.arm();
    EXPECT_LT(timeOf([] { runMessageLoopFor(timerTicks); }), timerTicks + SpecialFileAtRecordName::atOnce);

    special.remove();
    runMessageLoopFor(timerTicks);
    EXPECT_TRUE(broadcastsAsOwner(*processor));
}
