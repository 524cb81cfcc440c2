// Both records shared between real Wine (or Windows) processes through the Win32 mapping calls.

#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MidiRing.h"
#include "NamedEvent.h"
#include "PeerProcess.h"
#include "PeerRecordNames.h"
#include "RacingRounds.h"
#include "RecordOwnership.h"
#include "AtomicField.h"
#include "SharedMemory.h"
#include "SharedRecordLink.h"
#include "SteadyClock.h"

namespace
{
using namespace std::chrono_literals;

constexpr const char* peerProgram = "link_peer.exe";
// Starting a process under Wine takes a good part of a second; these only bound a hang.
constexpr DWORD startTimeoutMs = 30000;

// Gives "role prefix" or "role prefix argument", so "publish-song" with "9" becomes "publish-song
// qwin<pid>-0- 9" for the first scope in the process. The prefix has to travel on the command line
// because the one set in this process does not reach a child process.
std::string peerArguments(const std::string& role, const PeerRecordNames& names, const std::string& argument = "")
{
    return role + " " + names.prefix() + (argument.empty() ? "" : " " + argument);
}

// Opens without creating until the record appears or the timeout passes, as the products' timers do.
template <typename Open>
bool openWhenPresent(Open&& open, std::chrono::milliseconds timeout = 20s)
{
    // Computed once before the loop, so the timeout bounds all the attempts together and not each
    // one.
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (!open())
    {
        // Checked only after a failed attempt, so open() runs at least once even with a timeout of
        // zero.
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for(10ms);
    }

    return true;
}
}

TEST(Win32LinkProcesses, SongWriterProcessPublishesToAReaderProcessUntilItReleases)
{
    // Declared first so that it is destroyed last: the name prefix stays in force until the links
    // and peers declared below it are gone.
    PeerRecordNames names;
    // Both events exist before the peer starts. They are manual-reset, so a set() that comes
    // before the matching wait() is not lost.
    NamedEvent ready(names.prefix() + "ready"), stop(names.prefix() + "stop");
    PeerProcess writer(peerProgram, peerArguments("publish-song", names, "9"));
    ASSERT_TRUE(writer.started());
    ASSERT_TRUE(ready.wait(startTimeoutMs));

    SharedRecordLink reader;
    ASSERT_TRUE(openWhenPresent([&] { return reader.openSongRecord(false); }));
    const SongRecord* record = reader.songRecord();

    // The writer's heartbeat, judged by this process's clock: one time base across processes.
    EXPECT_TRUE(isRecordLive(record, steadyMillis()));
    EXPECT_EQ(record->keyRoot, 9);
    EXPECT_EQ(record->keyMinor, 1u);
    // The A minor triad as pitch-class bits: root 9, third 9 + 3 = 12, which wraps to 0, and fifth
    // 9 + 7 = 16, which wraps to 4.
    EXPECT_EQ(record->chordMask, (1u << 9) | (1u << 0) | (1u << 4));
    EXPECT_STREQ(record->busName, "Master");

    stop.set();
    // Waiting for the exit also orders the checks below: the writer can no longer change the
    // record, while the reader's own view keeps it readable.
    EXPECT_EQ(writer.exitCode(), 0);

    // Released: not live at once, with the last key still in it.
    EXPECT_FALSE(isRecordLive(record, steadyMillis()));
    EXPECT_EQ(record->ownerToken, 0);
    EXPECT_EQ(record->active, 0);
    EXPECT_EQ(record->keyRoot, 9);
}

TEST(Win32LinkProcesses, MidiOwnerProcessPasses20000EventsToAReaderProcessInOrder)
{
    constexpr std::uint32_t eventCount = 20000;
    PeerRecordNames names;
    SharedRecordLink owner;
    ASSERT_TRUE(owner.openMidiRecord(true));
    MidiRecord& record = *owner.midiRecord();
    const std::uint32_t token = 0x5151u;
    ASSERT_TRUE(claimRecord(record, token));
    refreshRecord(record);

    // A backlog from before the reader connects is dropped by it.
    for (std::uint32_t i = 0; i < 500; ++i)
        ASSERT_TRUE(pushNoteEvent(record, 0xdead0000u + i));

    NamedEvent ready(names.prefix() + "ready");
    PeerProcess reader(peerProgram, peerArguments("drain-midi", names, std::to_string(eventCount)));
    ASSERT_TRUE(reader.started());
    // Numbered events may only be pushed after this signal. The reader drops what it finds on
    // connecting, so an event 0 sent earlier would vanish with the backlog.
    ASSERT_TRUE(ready.wait(startTimeoutMs));

    const auto deadline = std::chrono::steady_clock::now() + 60s;

    // next moves on only when a push succeeds, so a full ring makes the same number be tried again
    // and no number is skipped.
    for (std::uint32_t next = 0; next < eventCount;)
    {
        if (pushNoteEvent(record, next))
            ++next;
        else if (std::chrono::steady_clock::now() > deadline)
            FAIL() << "the reader stopped draining at event " << next;
        else
            std::this_thread::yield(); // full: wait for the reader, never overwrite

        // Keeps the heartbeat going during the transfer: after events 256, 512 and so on up to
        // 19968, the last multiple below 20000.
        if (next % 256 == 0)
            refreshRecordIfOwner(record, token);
    }

    EXPECT_EQ(reader.exitCode(), 0);
    // Compared only after the reader has exited, when neither index moves any more; equal indices
    // mean that the ring was drained.
    EXPECT_EQ(record.readIndex, record.writeIndex);
}

TEST(Win32LinkProcesses, RacingWriterProcessesLeaveExactlyOneOwner)
{
    constexpr int writers = 3, rounds = 4;
    PeerRecordNames names;
    SharedRecordLink observer;
    // Held for the whole test, so the record outlives the peers of each round and all of them race
    // for the same object. The observer itself claims nothing.
    ASSERT_TRUE(observer.openSongRecord(true));
    SongRecord& record = *observer.songRecord();

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // A new event for each round: a manual-reset event stays set, so a reused one would let
        // the next round's writers go before all were ready.
        NamedEvent go(names.prefix() + "go" + std::to_string(round));
        std::vector<std::unique_ptr<NamedEvent>> ready;
        std::vector<std::unique_ptr<PeerProcess>> peers;

        for (int w = 0; w < writers; ++w)
        {
            // Round 2, writer 1 gives "2.1": it names the event "ready2.1" here and goes to the
            // peer as its argument.
            const std::string roundAndWriter = std::to_string(round) + "." + std::to_string(w);
            ready.push_back(std::make_unique<NamedEvent>(names.prefix() + "ready" + roundAndWriter));
            peers.push_back(
                std::make_unique<PeerProcess>(peerProgram, peerArguments("claim-song-race", names, roundAndWriter)));
            ASSERT_TRUE(peers.back()->started());
        }

        // All writers mapped the record and wait for the same starting signal.
        for (auto& event : ready)
            ASSERT_TRUE(event->wait(startTimeoutMs));

        go.set();
        int winners = 0;

        for (auto& peer : peers)
        {
            const int code = peer->exitCode();
            // 0 is a won claim and 1 a lost one. Anything else, such as -1 for a peer still
            // running after the wait, ends the test instead of counting as a loss.
            ASSERT_TRUE(code == 0 || code == 1) << code;
            winners += code == 0 ? 1 : 0;
        }

        EXPECT_EQ(winners, 1);
        EXPECT_NE(record.ownerToken, 0);
        EXPECT_EQ(record.active, 0) << "a claim alone does not make the record live";
        record.ownerToken = 0; // free it for the next round, as its owner would
    }
}

TEST(Win32LinkProcesses, ClaimerProcessesRacingRoundAfterRoundLeaveExactlyOneWinnerEach)
{
    constexpr int claimers = 2;
    constexpr long rounds = 250000;
    constexpr std::int32_t deadOwner = 0xDEAD;
    PeerRecordNames names;
    SharedRecordLink coordinator;
    ASSERT_TRUE(coordinator.openMidiRecord(true));
    MidiRecord& record = *coordinator.midiRecord();
    // Ten timeouts in the past, so a heartbeat set to this is already stale when the claimers
    // first see it.
    const std::int64_t longAgo = steadyMillis() - 10 * heartbeatTimeoutMs;

    // The two ways a record can be free: no owner at all, or an owner whose heartbeat has run out.
    for (const bool stale : { false, true })
    {
        SCOPED_TRACE(stale ? "stale record" : "fresh record");
        const SharedMemoryHandle countersObject =
            openSharedMemory(claimRaceCountersName, sizeof(RaceCounters), true, SharedMemoryAccess::readWrite);
        void* const countersView = mapSharedMemory(countersObject, sizeof(RaceCounters), SharedMemoryAccess::readWrite);
        ASSERT_NE(countersView, nullptr);
        // Constructed in the mapped memory before any claimer starts, so no peer's count can be
        // wiped. The mapping owns the storage, so there is no delete.
        auto* const counters = new (countersView) RaceCounters {};

        // Each claimer is a process of its own with its own view of the record.
        std::vector<std::unique_ptr<PeerProcess>> peers;

        for (int c = 0; c < claimers; ++c)
        {
            peers.push_back(std::make_unique<PeerProcess>(
                peerProgram, peerArguments("claim-rounds", names, std::to_string(rounds))));
            ASSERT_TRUE(peers.back()->started());
        }

        const long roundsWithoutOneWinner =
            coordinateRounds(*counters, claimers, rounds,
                             [&]
                             {
                                 // Puts the record back for a round: token 0 and heartbeat 0 when
                                 // fresh, token 0xDEAD and heartbeat longAgo when stale. The
                                 // stores are atomic because other processes have the same memory
                                 // mapped.
                                 atomicField(record.active).store(0);
                                 atomicField(record.heartbeatMs).store(stale ? longAgo : 0);
                                 atomicField(record.ownerToken).store(stale ? deadOwner : 0);
                             });

        for (auto& peer : peers)
            EXPECT_EQ(peer->exitCode(), 0);

        EXPECT_EQ(roundsWithoutOneWinner, 0) << "of " << rounds << " rounds";
        unmapSharedMemory(countersView, sizeof(RaceCounters));
        closeSharedMemory(countersObject);
    }
}

TEST(Win32LinkProcesses, KilledOwnerProcessIsTakenOverOnceItsHeartbeatIsOlderThan2000Ms)
{
    PeerRecordNames names;
    NamedEvent ready(names.prefix() + "ready");
    PeerProcess owner(peerProgram, peerArguments("own-midi", names));
    ASSERT_TRUE(owner.started());
    ASSERT_TRUE(ready.wait(startTimeoutMs));

    SharedRecordLink link;
    // Must come before the kill: without this handle the record would disappear with its owner and
    // there would be nothing to take over.
    ASSERT_TRUE(link.openMidiRecord(true));
    MidiRecord& record = *link.midiRecord();
    ASSERT_TRUE(owner.killHard());

    const std::int32_t deadOwner = record.ownerToken;
    const std::uint32_t myToken = 0x7777u;
    ASSERT_NE(deadOwner, 0);
    EXPECT_TRUE(isRecordLive(&record, steadyMillis())) << "just after the kill the heartbeat is fresh";
    EXPECT_FALSE(claimRecord(record, myToken));

    // Really wait for the heartbeat to age: the record outlives its owner because this process holds it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;

    // An age of exactly the timeout still waits, so the loop ends on a heartbeat strictly older
    // than it, or at the deadline if that never comes.
    while (steadyMillis() - record.heartbeatMs <= heartbeatTimeoutMs && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);

    EXPECT_FALSE(isRecordLive(&record, steadyMillis()));
    EXPECT_TRUE(claimRecord(record, myToken));
    EXPECT_EQ(static_cast<std::uint32_t>(record.ownerToken), myToken);
}

TEST(Win32LinkProcesses, RecordLivesWhileAnyProcessHoldsItAndIsGoneAfterTheLastHandle)
{
    PeerRecordNames names;

    // Nobody else holds it: the record dies with the writer process.
    {
        PeerProcess writer(peerProgram, peerArguments("publish-song-and-exit", names, "4"));
        ASSERT_TRUE(writer.started());
        ASSERT_EQ(writer.exitCode(), 0);
        SharedRecordLink reader;
        // Opened without creating, since a creating open would succeed and hide whether the
        // writer's record was gone.
        EXPECT_FALSE(reader.openSongRecord(false));
    }

    // Held by this process across the writer's exit: it stays, with what the writer published.
    SharedRecordLink holder;
    ASSERT_TRUE(holder.openSongRecord(true));
    PeerProcess writer(peerProgram, peerArguments("publish-song-and-exit", names, "5"));
    ASSERT_TRUE(writer.started());
    ASSERT_EQ(writer.exitCode(), 0);

    SharedRecordLink reader;
    ASSERT_TRUE(reader.openSongRecord(false));
    EXPECT_EQ(reader.songRecord()->keyRoot, 5);

    // Both links have to close. The writer's own handles went when it exited, and the handle that
    // its PeerProcess still holds is to the process, not to the record.
    holder.close();
    reader.close();
    EXPECT_FALSE(reader.openSongRecord(false)) << "the last handle closed, so the object is gone";
}
