/*
 * Checks the ring of packed note events in a MidiRecord by calling the ring and ownership
 * functions on records held in local variables. ringAt builds a record with a chosen read index
 * and fill level; the tests then push, drain, discard or release and compare indexes, slots and
 * delivered events. The indexes run freely through 32 bits and are masked only to find a slot, so
 * several tests start just below 2^32 to make them wrap.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "MidiRecord.h"
#include "MidiRing.h"
#include "PackedNoteEvent.h"
#include "RecordOwnership.h"
#include "SteadyClock.h"

namespace
{
constexpr std::uint32_t ownToken = 0x51u;
constexpr std::uint32_t lastIndex = 0xFFFFFFFFu;

// The sum may pass 2^32 and then wraps, as the write index itself does: ringAt(4294967295, 1023)
// gives a write index of 1022. The slots stay zero, whatever unread claims.
MidiRecord ringAt(std::uint32_t readIndex, std::uint32_t unread)
{
    MidiRecord record {};
    record.magic = midiRecordMagic;
    record.readIndex = readIndex;
    record.writeIndex = readIndex + unread;
    return record;
}

std::vector<std::uint32_t> drainAll(MidiRecord& record)
{
    std::vector<std::uint32_t> events;
    drainNoteEvents(record, [&](std::uint32_t event) { events.push_back(event); });
    return events;
}
}

TEST(MidiRing, AcceptsUpTo1024UnreadEventsAndDropsTheNextWithoutOverwriting)
{
    // The room test must hold wherever the indexes stand, also across the wrap at 2^32.
    for (const std::uint32_t readIndex : { 0u, 5u, lastIndex - 1022u, lastIndex - 1u, lastIndex })
    {
        // 1023 unread events leave exactly one of the 1024 slots free, so the first push must
        // succeed and the second must not.
        MidiRecord record = ringAt(readIndex, 1023);
        const std::uint32_t event = PackedNoteEvent::pack(true, 60, 100);

        EXPECT_TRUE(ringHasRoom(record)) << readIndex;
        EXPECT_TRUE(pushNoteEvent(record, event)) << readIndex;
        EXPECT_EQ(record.writeIndex, readIndex + 1024u) << readIndex;
        // With readIndex 5 the last free slot is (5 + 1023) & 1023 = 4, directly before the oldest
        // unread event in slot 5.
        EXPECT_EQ(record.events[(readIndex + 1023u) & MidiRecord::ringMask], event) << readIndex;

        // The copy covers indexes and slots alike, so a refused push that had already moved
        // writeIndex would show too.
        const MidiRecord full = record;
        EXPECT_FALSE(ringHasRoom(record)) << readIndex;
        EXPECT_FALSE(pushNoteEvent(record, PackedNoteEvent::pack(false, 61, 0))) << readIndex;
        EXPECT_EQ(std::memcmp(&record, &full, sizeof(MidiRecord)), 0)
            << "oldest unread slot overwritten at " << readIndex;
    }

    // An index pair that a corrupt record could hold: more unread than slots still means full.
    MidiRecord corrupt = ringAt(100, 70000);
    EXPECT_FALSE(pushNoteEvent(corrupt, 1u));
}

TEST(MidiRing, BothIndexesWrapFrom4294967295ToZero)
{
    // Starts at 4294967293: pushes 0 to 2 take the last three indexes, pushes 3 to 5 take indexes
    // 0 to 2, and writeIndex ends at 3.
    MidiRecord record = ringAt(lastIndex - 2u, 0);

    for (std::uint32_t i = 0; i < 6; ++i)
        ASSERT_TRUE(pushNoteEvent(record, PackedNoteEvent::pack(true, 40 + static_cast<int>(i), 90)));

    EXPECT_EQ(record.writeIndex, 3u);
    EXPECT_EQ(record.events[1023], PackedNoteEvent::pack(true, 42, 90)); // event 4294967295
    EXPECT_EQ(record.events[0], PackedNoteEvent::pack(true, 43, 90));    // event 0 after the wrap

    const auto events = drainAll(record);
    ASSERT_EQ(events.size(), 6u);

    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(PackedNoteEvent::note(events[i]), 40 + static_cast<int>(i));

    EXPECT_EQ(record.readIndex, 3u);
    EXPECT_TRUE(drainAll(record).empty());
}

TEST(MidiRing, DrainDeliversAtMost1024EvenWhenMoreArriveMeanwhile)
{
    MidiRecord record = ringAt(lastIndex - 100u, 0);

    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(pushNoteEvent(record, static_cast<std::uint32_t>(i)));

    // The writer keeps pushing while the reader drains: each taken slot makes room for one more.
    std::uint32_t expected = 0;
    std::uint32_t nextPushed = 1024;
    // At the first callback the ring is full, so the push inside it succeeds only if the drain has
    // moved readIndex on before handing over the event. As each callback refills the ring, a drain
    // that ran until it was empty would not end.
    const int delivered = drainNoteEvents(record,
                                          [&](std::uint32_t event)
                                          {
                                              EXPECT_EQ(event, expected++);
                                              EXPECT_TRUE(pushNoteEvent(record, nextPushed++));
                                          });

    EXPECT_EQ(delivered, maxEventsPerDrain);
    // 1024 events left and 1024 came in; the unsigned difference stays right although both indexes
    // have wrapped.
    EXPECT_EQ(record.writeIndex - record.readIndex, 1024u);

    const int rest = drainNoteEvents(record, [&](std::uint32_t event) { EXPECT_EQ(event, expected++); });
    EXPECT_EQ(rest, 1024);
    EXPECT_EQ(drainNoteEvents(record, [](std::uint32_t) {}), 0);
}

TEST(MidiRing, ReconnectingReaderDiscardsTheBacklog)
{
    MidiRecord record = ringAt(77, 0);

    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(pushNoteEvent(record, PackedNoteEvent::pack(true, 30, 80)));

    discardBacklog(record);
    EXPECT_EQ(record.readIndex, record.writeIndex);
    EXPECT_TRUE(drainAll(record).empty());

    const std::uint32_t later[] = { PackedNoteEvent::pack(true, 72, 100), PackedNoteEvent::pack(false, 72, 0) };

    for (const auto event : later)
        ASSERT_TRUE(pushNoteEvent(record, event));

    EXPECT_EQ(drainAll(record), std::vector<std::uint32_t>(std::begin(later), std::end(later)));
}

TEST(MidiRing, ReleaseEndsTheSoundingNoteOnlyWhenTheRingHasRoom)
{
    struct Case
    {
        const char* what;
        std::uint32_t owner;
        std::uint32_t unread;
        int soundingNote;
        bool released;
        bool noteOffPushed;
    };

    const Case cases[] = {
        { "room and a sounding note", ownToken, 10, 60, true, true },
        { "1023 unread still has room", ownToken, 1023, 61, true, true },
        { "full ring", ownToken, 1024, 62, true, false },
        { "no sounding note", ownToken, 0, -1, true, false },
        { "another owner", 0x99u, 0, 63, false, false },
        { "free record", 0, 0, 64, false, false },
    };

    for (const auto& c : cases)
    {
        // With 10 unread the write index wraps: 4294967292 + 10 gives 6, so the note-off is
        // expected in slot 6.
        MidiRecord record = ringAt(lastIndex - 3u, c.unread);
        record.ownerToken = static_cast<std::int32_t>(c.owner);
        record.active = 1;
        record.heartbeatMs = 1234;
        const std::uint32_t writeBefore = record.writeIndex;

        EXPECT_EQ(releaseMidiRecord(record, ownToken, c.soundingNote), c.released) << c.what;
        // A full ring costs the note-off but must not keep the owner from giving the record up.
        EXPECT_EQ(record.writeIndex, writeBefore + (c.noteOffPushed ? 1u : 0u)) << c.what;
        EXPECT_EQ(record.ownerToken, c.released ? 0 : static_cast<std::int32_t>(c.owner)) << c.what;
        EXPECT_EQ(record.active, c.released ? 0 : 1) << c.what;
        EXPECT_EQ(record.heartbeatMs, 1234) << c.what;

        if (c.noteOffPushed)
        {
            EXPECT_EQ(record.events[writeBefore & MidiRecord::ringMask],
                      PackedNoteEvent::pack(false, c.soundingNote, 0))
                << c.what;
        }
    }
}

TEST(MidiRing, AudioThreadStepsNeverAllocate)
{
    MidiRecord record = ringAt(0, 0);
    std::uint32_t sum = 0;

    AllocationCounter counter;
    claimRecord(record, ownToken);

    // 3000 pushes into 1024 slots run both the accepting and the refusing path.
    for (int i = 0; i < 3000; ++i)
        pushNoteEvent(record, static_cast<std::uint32_t>(i));

    refreshRecordIfOwner(record, ownToken);
    const bool live = isRecordLive(&record, steadyMillis());
    // Empties the full ring, so that the push of 7 finds room and is the one event the drain adds
    // to sum.
    discardBacklog(record);
    pushNoteEvent(record, 7u);
    drainNoteEvents(record, [&](std::uint32_t event) { sum += event; });
    releaseMidiRecord(record, ownToken, 60);
    EXPECT_EQ(counter.allocations(), 0u);

    EXPECT_TRUE(live);
    EXPECT_EQ(sum, 7u);
}
