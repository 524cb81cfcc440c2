// Quillotone's link upkeep: what its 250 ms timer opens and follows, run by the real message loop,
// and special files where the records belong.

#include "ProcessorHarness.h"

#include "MessageLoop.h"
#include "SpecialFileAtRecordName.h"
#include "TestSignals.h"

#include "AtomicField.h"
#include "OwnerToken.h"
#include "RecordOwnership.h"
#include "SharedRecordLink.h"
#include "SongKeyExchange.h"
#include "SteadyClock.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>

using ProcessorHarness::setParameter;

namespace
{
using namespace std::chrono_literals;

constexpr double rate = 44100.0;
constexpr int blockSize = 512;
// Three ticks of the 250 ms timer, with room for a busy machine.
constexpr auto timerTicks = 800ms;

// Quillotone Tavelin's side of the song record, played by the test.
class Listener
{
public:
    // Creates the record and broadcasts the key with that root (minor) as live.
    bool broadcast(int keyRoot)
    {
        if (!link.hasView() && !link.openSongRecord(true))
            return false;

        SongRecord& record = *link.songRecord();

        if (!claimRecord(record, token))
            return false;

        SongKey key;
        key.keyRoot = keyRoot;
        key.keyMinor = true;
        publishSongKey(record, rate, std::array<float, 12> {}, key);
        return true;
    }

private:
    SharedRecordLink link;
    std::uint32_t token = makeOwnerToken(this);
};

void processQuietBlock(BrantavoxAudioProcessor& processor)
{
    const std::vector<float> quiet(blockSize, 0.0f);
    processInBlocks(processor, { quiet, quiet }, blockSize);
}

// The MIDI record as Quillotone Sorvande would find it: present, owned and live.
struct MidiRecordSeen
{
    bool present = false;
    bool live = false;
    std::int32_t owner = 0;
};

MidiRecordSeen lookAtMidiRecord()
{
    MidiRecordSeen seen;
    SharedRecordLink reader;
    if (!reader.openMidiRecord(false))
        return seen;
    seen.present = true;
    seen.live = isRecordLive(reader.midiRecord(), steadyMillis());
    seen.owner = atomicField(reader.midiRecord()->ownerToken).load();
    return seen;
}

class LinkUpkeep : public ProcessorHarness::ProcessorFixture
{
};
} // namespace

TEST_F(LinkUpkeep, TimerOpensTheSongRecordAndTheMidiRecordThatAppearAfterPrepareToPlay)
{
    BrantavoxAudioProcessor processor;
    processor.prepareToPlay(rate, blockSize);
    processQuietBlock(processor);
    ASSERT_FALSE(processor.songConnected);
    ASSERT_FALSE(lookAtMidiRecord().present) << "sing-to-MIDI is off";

    // The listener starts after Quillotone was prepared, and sing-to-MIDI is switched on later.
    Listener listener;
    ASSERT_TRUE(listener.broadcast(9));
    setParameter(processor, "sorvande", 1.0f);
    processQuietBlock(processor);
    EXPECT_FALSE(processor.songConnected) << "only the timer opens a record after prepareToPlay";
    EXPECT_FALSE(processor.ownsMidiLink);

    runMessageLoopFor(timerTicks);
    processQuietBlock(processor);
    EXPECT_TRUE(processor.songConnected);
    EXPECT_EQ(processor.songKeyRoot, 9);
    EXPECT_TRUE(processor.ownsMidiLink);
    const auto midi = lookAtMidiRecord();
    EXPECT_TRUE(midi.present);
    EXPECT_TRUE(midi.live);
    EXPECT_NE(midi.owner, 0);
}

TEST_F(LinkUpkeep, TimerFollowsRecordsRemovedAndMadeAgain)
{
    auto firstListener = std::make_unique<Listener>();
    ASSERT_TRUE(firstListener->broadcast(9));

    BrantavoxAudioProcessor processor;
    setParameter(processor, "sorvande", 1.0f);
    processor.prepareToPlay(rate, blockSize);
    processQuietBlock(processor);
    ASSERT_TRUE(processor.songConnected);
    ASSERT_EQ(processor.songKeyRoot, 9);
    ASSERT_TRUE(lookAtMidiRecord().live);

    // Both objects are removed; a new listener makes a new song record at once. The old objects
    // live on unnamed in the processes that still map them.
    firstListener.reset();
    ASSERT_TRUE(removeSharedMemory(songRecordName));
    ASSERT_TRUE(removeSharedMemory(midiRecordName));
    Listener secondListener;
    ASSERT_TRUE(secondListener.broadcast(4));

    runMessageLoopFor(timerTicks);
    processQuietBlock(processor);
    EXPECT_TRUE(processor.songConnected);
    EXPECT_EQ(processor.songKeyRoot, 4) << "still reading the removed record";

    // Quillotone creates the MIDI record again itself, and owns the new one.
    const auto midi = lookAtMidiRecord();
    EXPECT_TRUE(midi.present);
    EXPECT_TRUE(midi.live);
    EXPECT_TRUE(processor.ownsMidiLink);
}

class SpecialFileAtQuillotonesRecord : public ProcessorHarness::ProcessorFixture,
                                       public ::testing::WithParamInterface<std::tuple<bool, SpecialFile>>
{
};

INSTANTIATE_TEST_SUITE_P(EachRecord, SpecialFileAtQuillotonesRecord,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(SpecialFile::fifo, SpecialFile::directory,
                                                              SpecialFile::socket)),
                         [](const auto& info)
                         {
                             return std::string(std::get<0>(info.param) ? "SongRecord" : "MidiRecord") +
                                    specialFileName(std::get<1>(info.param));
                         });

TEST_P(SpecialFileAtQuillotonesRecord, NeitherBlocksNorStopsProcessingAndTheRecordIsFoundOnceItIsGone)
{
    const auto [atSongRecord, file] = GetParam();
    SpecialFileAtRecordName special(file, atSongRecord ? songRecordName : midiRecordName);
    ASSERT_TRUE(special.made()) << special.objectPathName();

    BrantavoxAudioProcessor processor;
    setParameter(processor, "sorvande", 1.0f);
    special.arm();
    EXPECT_LT(timeOf([&] { processor.prepareToPlay(rate, blockSize); }), SpecialFileAtRecordName::atOnce);

    // Correction goes on: a sung A3 is detected.
    const auto sung = TestSignals::vowelGlide(
        rate, [](double) { return 220.0; }, static_cast<int>(rate * 0.5));
    const auto out = processInBlocks(processor, { sung, sung }, blockSize);
    EXPECT_NEAR(processor.detectedPitchHz.load(), 220.0f, 5.0f);
    for (float x : out[0])
        ASSERT_TRUE(std::isfinite(x));
    EXPECT_FALSE(processor.songConnected);

    // The timer retries the special file every tick, each time at once.
    special.arm();
    EXPECT_LT(timeOf([] { runMessageLoopFor(timerTicks); }), timerTicks + SpecialFileAtRecordName::atOnce);

    special.remove();
    Listener listener;
    ASSERT_TRUE(listener.broadcast(2));
    runMessageLoopFor(timerTicks);
    processQuietBlock(processor);
    EXPECT_TRUE(processor.songConnected);
    EXPECT_EQ(processor.songKeyRoot, 2);
    EXPECT_TRUE(lookAtMidiRecord().live);
}
