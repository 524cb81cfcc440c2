/*
 * Checks who may own a shared record and when readers may believe it, running the same typed tests
 * on SongRecord and MidiRecord. An owner claims the record with its token, turns it live by a
 * refresh, keeps the heartbeat fresh and finally releases it; another claimer gets in only when
 * the record is free or its heartbeat has left the allowed window. Most rules are tested with a
 * fixed clock value passed in, the race and the frame loop with the real clock. The last test
 * follows a song key through publishing, reading and release.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "AtomicField.h"
#include "MidiRecord.h"
#include "RacingRounds.h"
#include "RecordOwnership.h"
#include "SongKeyExchange.h"
#include "SongRecord.h"
#include "SteadyClock.h"

namespace
{
// A fixed clock reading, so that ages such as exactly 2000 and 2001 ms do not depend on how fast
// the test runs.
constexpr std::int64_t now = 5'000'000;
constexpr std::uint32_t ownToken = 0x1234u;
constexpr std::uint32_t foreignToken = 0xBEEFu;

// The argument serves only to choose the overload, which lets the typed tests get the right magic
// from the record type.
std::uint32_t magicOf(const SongRecord&) { return songRecordMagic; }
std::uint32_t magicOf(const MidiRecord&) { return midiRecordMagic; }

// A record as a live owner leaves it: magic, owner, active flag and heartbeat set.
template <typename Record>
Record liveRecord(std::uint32_t owner, std::int64_t heartbeatMs)
{
    Record record {};
    record.magic = magicOf(record);
    record.version = 2;
    // The field is signed while tokens are unsigned; the cast keeps the 32 bits, and the tests
    // cast back before they compare.
    record.ownerToken = static_cast<std::int32_t>(owner);
    record.active = 1;
    record.heartbeatMs = heartbeatMs;
    return record;
}
}

// Holds nothing; it gives the typed suite a name under which each test is run once per record
// type.
template <typename Record>
class RecordOwnership : public ::testing::Test
{
};

using BothRecords = ::testing::Types<SongRecord, MidiRecord>;
TYPED_TEST_SUITE(RecordOwnership, BothRecords);

// The window is 2000 ms wide on both sides of the reader's clock. A heartbeat slightly ahead is
// normal, because the owner may stamp the record after the reader has read its clock.
TYPED_TEST(RecordOwnership, LivenessNeedsMagicOwnerActiveAndAFreshHeartbeat)
{
    using Record = TypeParam;
    // The extremes catch an age computed by plain subtraction. In 64 bits, minimum minus maximum
    // wraps to 1, which would make the record look one millisecond old; maximum minus minimum
    // wraps to -1, which would look just ahead of the clock.
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

    struct Case
    {
        const char* what;
        std::uint32_t magic;
        std::uint32_t owner;
        std::int32_t active;
        std::int64_t heartbeatMs;
        std::int64_t nowMs;
        bool live;
    };

    const std::uint32_t magic = magicOf(Record {});
    const Case cases[] = {
        { "fresh", magic, foreignToken, 1, now - 10, now, true },
        { "2000 ms exactly", magic, foreignToken, 1, now - 2000, now, true },
        { "2001 ms", magic, foreignToken, 1, now - 2001, now, false },
        { "written just after the reader read its clock", magic, foreignToken, 1, now + 5, now, true },
        { "far in the future", magic, foreignToken, 1, now + 2001, now, false },
        { "wrong magic", magic ^ 1u, foreignToken, 1, now, now, false },
        { "magic of the other record", magic == songRecordMagic ? midiRecordMagic : songRecordMagic, foreignToken, 1,
          now, now, false },
        { "no owner", magic, 0, 1, now, now, false },
        { "not active", magic, foreignToken, 0, now, now, false },
        { "any non-zero active", magic, foreignToken, -7, now, now, true },
        { "heartbeat minimum", magic, foreignToken, 1, int64Min, now, false },
        { "heartbeat maximum", magic, foreignToken, 1, int64Max, now, false },
        { "clock minimum against heartbeat maximum", magic, foreignToken, 1, int64Max, int64Min, false },
        { "clock maximum against heartbeat minimum", magic, foreignToken, 1, int64Min, int64Max, false },
    };

    for (const auto& c : cases)
    {
        Record record = liveRecord<Record>(c.owner, c.heartbeatMs);
        record.magic = c.magic;
        record.active = c.active;
        EXPECT_EQ(isRecordLive(&record, c.nowMs), c.live) << c.what;
    }

    EXPECT_FALSE(isRecordLive(static_cast<const Record*>(nullptr), now));
}

TYPED_TEST(RecordOwnership, ClaimTakesFreeOrStaleRecordsAndKeepsItsOwn)
{
    using Record = TypeParam;

    struct Case
    {
        const char* what;
        std::uint32_t owner;
        std::int64_t heartbeatMs;
        bool claimed;
        // A claim that takes the record over stamps it with now; a claim by the present owner and
        // a refused claim leave the heartbeat as it was.
        std::int64_t heartbeatAfter;
    };

    const Case cases[] = {
        { "free", 0, now - 10, true, now },
        { "free with a fresh heartbeat", 0, now, true, now },
        { "own token after a long pause, heartbeat untouched", ownToken, now - 1'000'000, true, now - 1'000'000 },
        { "live foreign owner", foreignToken, now - 100, false, now - 100 },
        { "foreign owner 2000 ms exactly", foreignToken, now - 2000, false, now - 2000 },
        { "foreign owner 2001 ms", foreignToken, now - 2001, true, now },
        { "foreign owner with a corrupt future heartbeat", foreignToken, std::numeric_limits<std::int64_t>::max(), true,
          now },
    };

    for (const auto& c : cases)
    {
        Record record = liveRecord<Record>(c.owner, c.heartbeatMs);
        // With active at 0 in each row, the refusals show that a claim looks at owner and
        // heartbeat and not at this flag. An owner that has claimed but not yet refreshed is thus
        // already protected.
        record.active = 0;

        EXPECT_EQ(claimRecord(record, ownToken, now), c.claimed) << c.what;
        EXPECT_EQ(static_cast<std::uint32_t>(record.ownerToken), c.claimed ? ownToken : c.owner) << c.what;
        EXPECT_EQ(record.heartbeatMs, c.heartbeatAfter) << c.what;
        EXPECT_EQ(record.active, 0) << c.what; // only a refresh makes the record live
    }

    // The record is free and stale, so nothing but the zero token can be the reason for the
    // refusal.
    Record record = liveRecord<Record>(0, 0);
    EXPECT_FALSE(claimRecord(record, 0u, now)) << "a zero token marks nothing as taken";
    EXPECT_EQ(record.ownerToken, 0);
}

TYPED_TEST(RecordOwnership, ClaimedRecordTurnsLiveOnlyWithItsRefreshAndStaysWithItsOwner)
{
    using Record = TypeParam;
    Record record = liveRecord<Record>(0, 0);
    record.active = 0;

    ASSERT_TRUE(claimRecord(record, ownToken));
    EXPECT_FALSE(isRecordLive(&record, steadyMillis()));

    refreshRecord(record);
    EXPECT_TRUE(isRecordLive(&record, steadyMillis()));

    // Like a processing loop: in each pass the owner may claim again without losing anything,
    // while the other token stays locked out.
    for (int frame = 0; frame < 5; ++frame)
    {
        EXPECT_FALSE(claimRecord(record, foreignToken)) << frame;
        EXPECT_TRUE(claimRecord(record, ownToken)) << frame;
        EXPECT_TRUE(refreshRecordIfOwner(record, ownToken)) << frame;
    }
}

TYPED_TEST(RecordOwnership, RacingClaimersSharingOneRecordLeaveExactlyOneWinnerEveryRound)
{
    using Record = TypeParam;
    constexpr int claimers = 2;
    constexpr long rounds = 500'000;
    constexpr std::uint32_t deadOwner = 0xDEADu;
    // Ten times the timeout, so the dead owner's heartbeat is out of the window from the first
    // round to the last.
    const std::int64_t longAgo = steadyMillis() - 10 * heartbeatTimeoutMs;

    // A fresh record (free, never stamped) and one whose owner died long ago: either way exactly
    // one claimer may come out owning it, or two producers would share the single-producer ring.
    for (const bool stale : { false, true })
    {
        SCOPED_TRACE(stale ? "stale record" : "fresh record");
        Record record = liveRecord<Record>(0, 0);
        RaceCounters counters;
        std::vector<std::thread> racers;

        // The token is copied into each thread's lambda because c changes as the loop goes on.
        // Record and counters are shared by reference and must outlive the threads, which the
        // joins below ensure.
        for (int c = 0; c < claimers; ++c)
            racers.emplace_back([&, token = ownToken + static_cast<std::uint32_t>(c)]
                                { raceInRounds(counters, rounds, [&] { return claimRecord(record, token); }); });

        // The reset runs while both racers wait for the next round. Opening the round is a release
        // store that the racers read with acquire, so they see the three fields complete, whatever
        // their order here.
        const long roundsWithoutOneWinner =
            coordinateRounds(counters, claimers, rounds,
                             [&]
                             {
                                 atomicField(record.active).store(0);
                                 atomicField(record.heartbeatMs).store(stale ? longAgo : 0);
                                 atomicField(record.ownerToken).store(stale ? static_cast<std::int32_t>(deadOwner) : 0);
                             });

        for (auto& racer : racers)
            racer.join();

        EXPECT_EQ(roundsWithoutOneWinner, 0) << "of " << rounds << " rounds";
    }
}

TYPED_TEST(RecordOwnership, ReleaseByTheOwnerFreesTheRecordAndKeepsItsContents)
{
    using Record = TypeParam;
    const Record before = liveRecord<Record>(ownToken, now - 30);

    // A refused release must not change a single byte, hence the comparison of the whole record.
    Record stranger = before;
    EXPECT_FALSE(releaseRecord(stranger, foreignToken));
    EXPECT_EQ(std::memcmp(&stranger, &before, sizeof(Record)), 0);

    Record owner = before;
    EXPECT_TRUE(releaseRecord(owner, ownToken));
    EXPECT_EQ(owner.ownerToken, 0);
    EXPECT_EQ(owner.active, 0);
    EXPECT_EQ(owner.heartbeatMs, before.heartbeatMs);
    EXPECT_FALSE(isRecordLive(&owner, now));
    // The first release cleared the token, so the former owner is now a stranger to its own
    // record.
    EXPECT_FALSE(releaseRecord(owner, ownToken));
}

TYPED_TEST(RecordOwnership, DisplacedOwnerNeitherRefreshesNorReleases)
{
    using Record = TypeParam;
    // One millisecond past the timeout is enough for the other token to take over, which stamps
    // the heartbeat with now. That is why the old owner's own claim further down is refused as
    // well.
    Record record = liveRecord<Record>(ownToken, now - 2001);
    ASSERT_TRUE(claimRecord(record, foreignToken, now));

    const Record taken = record;
    EXPECT_FALSE(refreshRecordIfOwner(record, ownToken));
    EXPECT_FALSE(releaseRecord(record, ownToken));
    EXPECT_FALSE(claimRecord(record, ownToken, now));
    EXPECT_EQ(std::memcmp(&record, &taken, sizeof(Record)), 0);
}

TYPED_TEST(RecordOwnership, AudioThreadStepsNeverAllocate)
{
    using Record = TypeParam;
    Record record = liveRecord<Record>(0, 0);

    // The calls run in the order of a normal life cycle, so each one goes through its successful
    // path while being counted.
    AllocationCounter counter;
    claimRecord(record, ownToken);
    refreshRecordIfOwner(record, ownToken);
    isRecordLive(&record, steadyMillis());
    ownsRecord(record, ownToken);
    releaseRecord(record, ownToken);
    EXPECT_EQ(counter.allocations(), 0u);
}

TEST(SongKeyExchange, ReaderGetsThePublishedKeyOnlyWhileTheRecordIsLive)
{
    SongRecord record = liveRecord<SongRecord>(0, 0);
    record.active = 0;
    ASSERT_TRUE(claimRecord(record, ownToken));

    const std::array<float, 12> chroma { 0.5f, 0.0f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f };
    const SongKey published { 9, true, 4, false, 0x80091u };

    AllocationCounter counter;
    // Publishing also does the refresh: the claim left active at 0, yet the record is live right
    // after this call.
    publishSongKey(record, 48000.0, chroma, published);
    SongKey read;
    const bool live = readLiveSongKey(&record, steadyMillis(), read);
    EXPECT_EQ(counter.allocations(), 0u);

    ASSERT_TRUE(live);
    EXPECT_EQ(read.keyRoot, 9);
    EXPECT_TRUE(read.keyMinor);
    EXPECT_EQ(read.chordRoot, 4);
    EXPECT_FALSE(read.chordMinor);
    // 0x80091 has bits 0, 4, 7 and 19 set; bit 19 would be lost if the mask passed through 16 bits
    // anywhere.
    EXPECT_EQ(read.chordMask, 0x80091u); // all 32 bits reach the reader
    EXPECT_EQ(record.keyMinor, 1u);
    EXPECT_EQ(record.chordMinor, 0u);
    EXPECT_EQ(record.sampleRate, 48000.0);
    EXPECT_EQ(record.chroma[7], 0.25f);
    EXPECT_EQ(record.active, 1);

    // Released: not live at once, although key and chord stay in the record.
    ASSERT_TRUE(releaseRecord(record, ownToken));
    // The values differ from the published ones, so a failed read that still wrote to its output
    // would be noticed.
    SongKey untouched { 1, false, 2, true, 3 };
    EXPECT_FALSE(readLiveSongKey(&record, steadyMillis(), untouched));
    EXPECT_EQ(untouched.keyRoot, 1);
    EXPECT_EQ(untouched.chordMask, 3u);
    EXPECT_EQ(record.keyRoot, 9);

    EXPECT_FALSE(readLiveSongKey(nullptr, steadyMillis(), untouched));
}
