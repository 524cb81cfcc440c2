/*
 * Checks record ownership and the MIDI ring between real processes. Each test forks children that
 * open their own link to the record, since a mapping inherited from the parent would not show that
 * separate opens reach the same memory. Parent and children keep in step through counters in
 * shared memory, which must be mapped before the fork. Children make no test assertions; they
 * report through their exit code, which the parent checks.
 */
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AtomicField.h"
#include "ChildProcess.h"
#include "MidiRecord.h"
#include "MidiRing.h"
#include "OwnerToken.h"
#include "PrivateRecordNames.h"
#include "RacingRounds.h"
#include "RecordOwnership.h"
#include "SharedRecordLink.h"
#include "SongRecord.h"
#include "SteadyClock.h"

namespace
{
using namespace std::chrono_literals;

// Counter slots of SharedCounters used below.
constexpr int ready = 0, go = 1, wins = 2, stage = 3;

// The static's address stays the same within a process, so repeated calls pass makeOwnerToken the
// same pointer. Forked children inherit that address too, so the pointer alone cannot tell them
// apart; the races need tokens that differ by process.
std::uint32_t tokenOfThisProcess()
{
    static int instance = 0;
    return makeOwnerToken(&instance);
}

// Race counters in anonymous shared memory, visible to every child forked after them.
class SharedRaceCounters
{
public:
    // Maps and zeroes the counters before any fork; a child forked earlier would not have this
    // mapping. A failed mmap leaves a null pointer, which the test checks through get.
    SharedRaceCounters()
    {
        void* const memory =
            mmap(nullptr, sizeof(RaceCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        counters = memory == MAP_FAILED ? nullptr : new (memory) RaceCounters {};
    }

    // Unmaps only this process's view. Children leave through _exit and never get here, so the
    // parent's destructor is the one that runs.
    ~SharedRaceCounters()
    {
        if (counters != nullptr)
            munmap(counters, sizeof(RaceCounters));
    }

    // A copy would unmap the same memory a second time.
    SharedRaceCounters(const SharedRaceCounters&) = delete;
    SharedRaceCounters& operator=(const SharedRaceCounters&) = delete;

    RaceCounters* get() const { return counters; }

private:
    RaceCounters* counters = nullptr;
};
}

TEST(LinkProcesses, ClaimerProcessesRacingRoundAfterRoundLeaveExactlyOneWinnerEach)
{
    // Declared first in every test, so it is destroyed last, after the links opened while it was
    // in place.
    PrivateRecordNames names;
    SharedRecordLink parent;
    ASSERT_TRUE(parent.openMidiRecord(true));
    MidiRecord& record = *parent.midiRecord();
    constexpr int claimers = 2;
    constexpr long rounds = 500'000;
    constexpr std::int32_t deadOwner = 0xDEAD;
    // Ten timeouts back, so the dead owner is stale from the first round on and only grows older
    // during the run.
    const std::int64_t longAgo = steadyMillis() - 10 * heartbeatTimeoutMs;

    // The two passes start claimRecord from different states: a record nobody owns (token 0), and
    // one whose owner, 0xDEAD, stopped refreshing long ago and must be taken over.
    for (const bool stale : { false, true })
    {
        SCOPED_TRACE(stale ? "stale record" : "fresh record");
        SharedRaceCounters counters;
        ASSERT_NE(counters.get(), nullptr);
        std::vector<std::unique_ptr<ChildProcess>> children;

        // Each claimer maps the record on its own, as another host process would.
        for (int c = 0; c < claimers; ++c)
        {
            children.push_back(std::make_unique<ChildProcess>(
                [&]
                {
                    SharedRecordLink link;

                    if (!link.openMidiRecord(true))
                        return 2;

                    MidiRecord& own = *link.midiRecord();
                    const std::uint32_t token = tokenOfThisProcess();
                    raceInRounds(*counters.get(), rounds, [&] { return claimRecord(own, token); });
                    return 0;
                }));
            ASSERT_TRUE(children.back()->started());
        }

        // The parent puts the record back into its starting state for the rounds through this
        // callback. It uses atomic stores because the claimers have the same fields mapped; the
        // token goes last, once active and the heartbeat hold their values.
        const long roundsWithoutOneWinner =
            coordinateRounds(*counters.get(), claimers, rounds,
                             [&]
                             {
                                 atomicField(record.active).store(0);
                                 atomicField(record.heartbeatMs).store(stale ? longAgo : 0);
                                 atomicField(record.ownerToken).store(stale ? deadOwner : 0);
                             });

        for (auto& child : children)
            EXPECT_EQ(child->exitCode(), 0);

        EXPECT_EQ(roundsWithoutOneWinner, 0) << "of " << rounds << " rounds";
    }
}

TEST(LinkProcesses, RacingWritersLeaveExactlyOneOwner)
{
    PrivateRecordNames names;
    SharedRecordLink parent;
    ASSERT_TRUE(parent.openSongRecord(true));
    SongRecord& record = *parent.songRecord();
    constexpr int writers = 3;

    // Every round forks new children and maps new counters, so ready and go start from 0 again.
    for (int round = 0; round < 25; ++round)
    {
        SharedCounters counters;
        std::vector<std::unique_ptr<ChildProcess>> children;

        for (int w = 0; w < writers; ++w)
        {
            children.push_back(std::make_unique<ChildProcess>(
                [&]
                {
                    SharedRecordLink link;

                    if (!link.openSongRecord(true))
                        return 2;

                    // Counted only after the record is open, which keeps the varying cost of fork
                    // and mapping out of the race.
                    ++counters[ready];

                    // Spins without yielding so that all writers reach claimRecord as close
                    // together as possible.
                    while (counters[go].load() == 0)
                    {
                    }

                    const bool won = claimRecord(*link.songRecord(), tokenOfThisProcess());
                    counters[wins] += won ? 1 : 0;
                    return won ? 1 : 0;
                }));
            ASSERT_TRUE(children.back()->started());
        }

        ASSERT_TRUE(counters.waitFor(ready, writers));
        counters[go] = 1;

        int winners = 0;

        for (auto& child : children)
        {
            const int code = child->exitCode();
            // Rules out every other code before adding: a child that failed to open returns 2 and
            // would otherwise count as two winners, and one that crashed gives -1.
            ASSERT_TRUE(code == 0 || code == 1) << code;
            winners += code;
        }

        EXPECT_EQ(winners, 1) << "round " << round;
        EXPECT_NE(record.ownerToken, 0);
        EXPECT_EQ(record.active, 0) << "a claim alone does not make the record live";

        // Free the record for the next round as its owner would.
        record.ownerToken = 0;
    }
}

TEST(LinkProcesses, KilledOwnerIsTakenOverOnceItsHeartbeatIsOlderThan2000Ms)
{
    PrivateRecordNames names;
    SharedCounters counters;

    ChildProcess owner(
        [&]
        {
            SharedRecordLink link;

            if (!link.openMidiRecord(true) || !claimRecord(*link.midiRecord(), tokenOfThisProcess()))
                return 2;

            // Never returns; this child ends only by the parent's SIGKILL, so it cannot release
            // the record on its way out.
            for (;;)
            {
                refreshRecordIfOwner(*link.midiRecord(), tokenOfThisProcess());
                ++counters[ready];
                std::this_thread::sleep_for(5ms);
            }
        });
    ASSERT_TRUE(owner.started());
    // Waiting for 2 rather than 0 guarantees that the owner has claimed the record and refreshed
    // its heartbeat before it is killed.
    ASSERT_TRUE(counters.waitFor(ready, 2));
    ASSERT_TRUE(owner.killHard());

    SharedRecordLink link;
    ASSERT_TRUE(link.openMidiRecord(true));
    MidiRecord& record = *link.midiRecord();
    const std::uint32_t myToken = 0x7777u;
    const std::int32_t deadOwner = record.ownerToken;
    ASSERT_NE(deadOwner, 0);

    // Just after the kill the dead owner's heartbeat is fresh: live, and it blocks the claim.
    EXPECT_TRUE(isRecordLive(&record, steadyMillis()));
    EXPECT_FALSE(claimRecord(record, myToken));

    // Age the heartbeat instead of waiting two seconds.
    const std::int64_t now = steadyMillis();
    // An age of exactly 2000 ms still counts as live, and the refused claim must leave the dead
    // owner's token in place. Passing now explicitly keeps the age exact however slowly the test
    // runs.
    record.heartbeatMs = now - 2000;
    EXPECT_TRUE(isRecordLive(&record, now));
    EXPECT_FALSE(claimRecord(record, myToken, now));
    EXPECT_EQ(record.ownerToken, deadOwner);

    // One millisecond more makes the record stale; the claim then succeeds and sets both the token
    // and a heartbeat of now.
    record.heartbeatMs = now - 2001;
    EXPECT_FALSE(isRecordLive(&record, now));
    EXPECT_TRUE(claimRecord(record, myToken, now));
    EXPECT_EQ(static_cast<std::uint32_t>(record.ownerToken), myToken);
    EXPECT_EQ(record.heartbeatMs, now);
}

TEST(LinkProcesses, WriterFindingItsOwnTokenOwnsWithoutLookingAtTheHeartbeat)
{
    PrivateRecordNames names;
    SharedCounters counters;
    SharedRecordLink link;
    ASSERT_TRUE(link.openMidiRecord(true));
    MidiRecord& record = *link.midiRecord();

    ChildProcess writer(
        [&]
        {
            SharedRecordLink own;

            if (!own.openMidiRecord(true) || !claimRecord(*own.midiRecord(), tokenOfThisProcess()))
                return 2;

            refreshRecord(*own.midiRecord());
            counters[stage] = 1;

            // Holds the second claim back until the parent has changed the heartbeat; a timeout
            // gives code 3, distinct from a wrong result.
            if (!counters.waitFor(stage, 2))
                return 3;

            // The parent aged the heartbeat as if this writer had paused for a long time.
            const std::int64_t aged = own.midiRecord()->heartbeatMs;
            const bool owned = claimRecord(*own.midiRecord(), tokenOfThisProcess());
            // The heartbeat must still hold the aged value: claiming with the token already in the
            // record succeeds without refreshing it, so a writer has to refresh separately.
            return owned && own.midiRecord()->heartbeatMs == aged ? 0 : 1;
        });
    ASSERT_TRUE(writer.started());
    ASSERT_TRUE(counters.waitFor(stage, 1));

    // Moves the heartbeat back 1000 seconds, far past the 2000 ms limit. It has to happen before
    // stage becomes 2, since that atomic store is what lets the child go on and read it.
    record.heartbeatMs -= 1'000'000;
    counters[stage] = 2;
    EXPECT_EQ(writer.exitCode(), 0);
}

TEST(LinkProcesses, RecordOutlivesItsLastProcessAndGoesStale)
{
    PrivateRecordNames names;

    // A writer process creates and owns the record, then ends without releasing or closing it.
    ChildProcess writer(
        []
        {
            SharedRecordLink link;

            if (!link.openSongRecord(true) || !claimRecord(*link.songRecord(), tokenOfThisProcess()))
                return 2;

            link.songRecord()->keyRoot = 4;
            refreshRecord(*link.songRecord());
            return 0;
        });
    // Waits until the writer is gone, so whatever the reader finds below has outlived its process.
    ASSERT_EQ(writer.exitCode(), 0);

    // No process maps it any more, yet a reader still finds it, live until its heartbeat ages.
    SharedRecordLink reader;
    // Opening with false does not create the record, so success means the one left behind was
    // found.
    ASSERT_TRUE(reader.openSongRecord(false));
    const SongRecord& record = *reader.songRecord();
    const std::int64_t now = steadyMillis();
    EXPECT_EQ(record.keyRoot, 4);
    EXPECT_TRUE(isRecordLive(&record, now));
    EXPECT_FALSE(isRecordLive(&record, record.heartbeatMs + 2001));

    SharedRecordLink nextWriter;
    ASSERT_TRUE(nextWriter.openSongRecord(true));
    EXPECT_EQ(nextWriter.songRecord()->keyRoot, 4) << "the creator found the magic and kept the record";
    // The claim time is passed in instead of slept through: at 2000 ms the ended writer still
    // blocks the claim, at 2001 ms it no longer does.
    EXPECT_FALSE(claimRecord(*nextWriter.songRecord(), 0x4242u, record.heartbeatMs + 2000));
    EXPECT_TRUE(claimRecord(*nextWriter.songRecord(), 0x4242u, record.heartbeatMs + 2001));
}

TEST(LinkProcesses, ProducerAndConsumerProcessesPass100000EventsWithoutLossOrRepeat)
{
    PrivateRecordNames names;
    constexpr std::uint32_t eventCount = 100000;
    SharedCounters counters;
    constexpr int consumed = 4;

    // Creates the record before either child starts, because the consumer opens with false and may
    // run before the producer.
    SharedRecordLink setup;
    ASSERT_TRUE(setup.openMidiRecord(true));

    // The slot values are event numbers, so a lost, repeated or reordered event shows at once.
    ChildProcess producer(
        [&]
        {
            SharedRecordLink link;

            if (!link.openMidiRecord(true) || !claimRecord(*link.midiRecord(), tokenOfThisProcess()))
                return 2;

            MidiRecord& record = *link.midiRecord();
            const auto deadline = std::chrono::steady_clock::now() + 60s;

            for (std::uint32_t next = 0; next < eventCount;)
            {
                // next advances only when the push succeeded, so a full ring makes the same event
                // number go again. The deadline is looked at only then, and ends the child if the
                // consumer has stopped reading.
                if (pushNoteEvent(record, next))
                    ++next;
                else if (std::chrono::steady_clock::now() > deadline)
                    return 3;
                else
                    std::this_thread::yield(); // full: wait for the reader, never overwrite

                // Keeps the heartbeat fresh during the long run without refreshing on every event.
                // It holds for 0 as well, and repeats while a full ring keeps next at a multiple
                // of 256.
                if (next % 256 == 0)
                    refreshRecordIfOwner(record, tokenOfThisProcess());
            }

            return 0;
        });

    ChildProcess consumer(
        [&]
        {
            SharedRecordLink link;

            if (!link.openMidiRecord(false))
                return 2;

            MidiRecord& record = *link.midiRecord();
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            std::uint32_t expected = 0;
            bool inOrder = true;

            while (expected < eventCount && inOrder)
            {
                const int delivered = drainNoteEvents(record,
                                                      [&](std::uint32_t event)
                                                      {
                                                          // Once false, inOrder stays false, so a later match
                                                          // cannot hide an error. For events 0, 1, 3 the third
                                                          // is compared with 2, the rest of the batch is still
                                                          // counted, and the loop then ends with code 1.
                                                          inOrder = inOrder && event == expected;
                                                          ++expected;
                                                      });

                // Published after each drain so that the parent can report how far a failed
                // consumer got.
                counters[consumed] = expected;

                if (delivered == 0)
                {
                    if (std::chrono::steady_clock::now() > deadline)
                        return 3;

                    std::this_thread::yield();
                }
            }

            return inOrder ? 0 : 1;
        });

    ASSERT_TRUE(producer.started());
    ASSERT_TRUE(consumer.started());
    EXPECT_EQ(producer.exitCode(), 0);
    EXPECT_EQ(consumer.exitCode(), 0) << "consumed " << counters[consumed].load();

    const MidiRecord& record = *setup.midiRecord();
    // Both indices end at the full event count, so they are running totals and not positions that
    // wrap with the ring; equal values mean that nothing is left unread.
    EXPECT_EQ(record.writeIndex, eventCount);
    EXPECT_EQ(record.readIndex, eventCount);
}
