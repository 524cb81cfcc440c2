/*
 * Tests how a SharedRecordLink opens, initialises, shares, replaces and closes the shared-memory
 * object behind a record, mostly once for the song and once for the MIDI record. The helpers at
 * the top map a Kind to the matching name, size, open call and view, so one test body serves both.
 * Tests that need a damaged, foreign or short object make it through the platform layer and then
 * let links try to open it. Others race threads on one link and compare the process's descriptors
 * and mappings before and after. The last ones cover hostile record contents and the name prefix
 * that decides which objects a process sees.
 */
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "MidiRecord.h"
#include "MidiRing.h"
#include "PrivateRecordNames.h"
#include "RacingRounds.h"
#include "RecordOwnership.h"
#include "SharedMemory.h"
#include "SharedRecordLink.h"
#include "SongKeyExchange.h"
#include "SongRecord.h"
#include "SpecialFileAtRecordName.h"
#include "SteadyClock.h"

namespace
{
enum class Kind
{
    song,
    midi
};

const char* nameOf(Kind kind) { return kind == Kind::song ? songRecordName : midiRecordName; }
std::size_t sizeOf(Kind kind) { return kind == Kind::song ? sizeof(SongRecord) : sizeof(MidiRecord); }

// Without create the two kinds differ: the song record is mapped for reading only, the MIDI record
// for writing too, since its reader has to advance readIndex.
bool openRecord(SharedRecordLink& link, Kind kind, bool create)
{
    return kind == Kind::song ? link.openSongRecord(create) : link.openMidiRecord(create);
}

// The view as raw bytes, or null when the link holds no view of this kind.
unsigned char* bytesOf(SharedRecordLink& link, Kind kind)
{
    return kind == Kind::song ? reinterpret_cast<unsigned char*>(link.songRecord())
                              : reinterpret_cast<unsigned char*>(link.midiRecord());
}

// Makes the named object with the given length through the platform layer, as another program
// (or an older build) might have left it.
SharedMemoryHandle makeObject(Kind kind, std::size_t size)
{
    // The object is created but not initialised as a record. The caller owns the handle and has to
    // close it.
    return openSharedMemory(nameOf(kind), size, true, SharedMemoryAccess::readWrite);
}

class SharedRecordLinkTest : public ::testing::TestWithParam<Kind>
{
protected:
    // Lives as long as one test. The tests rely on names at which nothing exists yet, for example
    // when an open without create has to fail first.
    PrivateRecordNames names;
};

// Descriptors this process holds open.
int openDescriptorCount()
{
    // The count includes the entries "." and ".." and the descriptor of the folder itself. They
    // are there in each call, so only differences between two counts mean anything.
    int count = 0;

    if (DIR* folder = opendir("/proc/self/fd"))
    {
        while (readdir(folder) != nullptr)
            ++count;

        closedir(folder);
    }

    return count;
}

// Mappings of this process whose file is the record's object.
int mappingCount(Kind kind)
{
    // Matches by path within the line. Linux keeps the path of a removed file in the list, so a
    // view of a removed object is counted too.
    const std::string object = SpecialFileAtRecordName::objectPath(nameOf(kind));
    std::ifstream maps("/proc/self/maps");
    int count = 0;

    for (std::string line; std::getline(maps, line);)
        if (line.find(object) != std::string::npos)
            ++count;

    return count;
}

// Becomes the suffix of the test name, where GoogleTest accepts only letters, digits and
// underscores.
std::string kindName(const ::testing::TestParamInfo<Kind>& info)
{
    return info.param == Kind::song ? "SongRecord" : "MidiRecord";
}
}

INSTANTIATE_TEST_SUITE_P(BothRecords, SharedRecordLinkTest, ::testing::Values(Kind::song, Kind::midi), kindName);

TEST_P(SharedRecordLinkTest, OpenWithoutCreateFailsUntilACreatorMadeTheRecord)
{
    SharedRecordLink reader;
    EXPECT_FALSE(openRecord(reader, GetParam(), false));
    EXPECT_FALSE(reader.hasView());
    // Asks again because a first attempt that left an object behind would make this one succeed.
    EXPECT_FALSE(openRecord(reader, GetParam(), false)) << "a failed open must not create the object";

    SharedRecordLink creator;
    ASSERT_TRUE(openRecord(creator, GetParam(), true));
    // The same link that failed twice is used here, so a failed open must leave it fit for another
    // try.
    ASSERT_TRUE(openRecord(reader, GetParam(), false));
    EXPECT_NE(bytesOf(reader, GetParam()), nullptr);
}

TEST_P(SharedRecordLinkTest, CreatorInitialisesANewRecordWithTheMagicLast)
{
    SharedRecordLink creator;
    ASSERT_TRUE(openRecord(creator, GetParam(), true));

    if (GetParam() == Kind::song)
    {
        // The comparison covers the whole record: what is not set here has to be zero. The 7 bytes
        // of "Master" include its terminator, and both roots start at -1 instead of 0.
        SongRecord expected {};
        expected.magic = songRecordMagic;
        expected.version = 2;
        expected.chordRoot = -1;
        expected.keyRoot = -1;
        std::memcpy(expected.busName, "Master", 7);
        EXPECT_EQ(std::memcmp(creator.songRecord(), &expected, sizeof(SongRecord)), 0);
        // A link opened for one kind gives null for the other, so a view cannot be read as the
        // wrong record.
        EXPECT_EQ(creator.midiRecord(), nullptr);
    }
    else
    {
        MidiRecord expected {};
        expected.magic = midiRecordMagic;
        expected.version = 2;
        EXPECT_EQ(std::memcmp(creator.midiRecord(), &expected, sizeof(MidiRecord)), 0);
        EXPECT_EQ(creator.songRecord(), nullptr);
    }
}

TEST_P(SharedRecordLinkTest, TwoLinksShareOneRecordAndTheSecondCreatorLeavesItUntouched)
{
    const Kind kind = GetParam();
    SharedRecordLink first, second;
    ASSERT_TRUE(openRecord(first, kind, true));

    // Whatever an owner left in the record (magic kept) must survive another creator's open.
    unsigned char* const bytes = bytesOf(first, kind);
    std::mt19937 random(7);

    // Starts behind the four bytes of the magic, the one part that tells the second creator that
    // the record is already initialised. The fixed seed gives the same bytes in each run.
    for (std::size_t i = sizeof(std::uint32_t); i < sizeOf(kind); ++i)
        bytes[i] = static_cast<unsigned char>(random());

    // A copy is needed because bytes points into the shared object and would change along with any
    // damage done by the second open.
    std::vector<unsigned char> before(bytes, bytes + sizeOf(kind));
    ASSERT_TRUE(openRecord(second, kind, true));
    EXPECT_NE(bytesOf(second, kind), bytes) << "each link maps its own view";
    EXPECT_EQ(std::memcmp(bytesOf(second, kind), before.data(), before.size()), 0);

    // Byte 20 lies inside the heartbeat in both records. It is changed through one view and read
    // back through the other.
    bytesOf(second, kind)[20] ^= 0x5A;
    EXPECT_EQ(bytes[20], static_cast<unsigned char>(before[20] ^ 0x5A)) << "both views show one object";
}

TEST_P(SharedRecordLinkTest, CreatorReinitialisesARecordWithoutItsMagicAndReadersIgnoreIt)
{
    const Kind kind = GetParam();
    const SharedMemoryHandle object = makeObject(kind, sizeOf(kind));
    ASSERT_NE(object, noSharedMemory);
    auto* const raw = static_cast<unsigned char*>(mapSharedMemory(object, sizeOf(kind), SharedMemoryAccess::readWrite));
    ASSERT_NE(raw, nullptr);

    // Random bytes with a fresh heartbeat, owner and active flag, but no magic.
    std::mt19937 random(11);

    for (std::size_t i = 0; i < sizeOf(kind); ++i)
        raw[i] = static_cast<unsigned char>(random());

    // The magic begins with 0x47 or 0x49, so a zero here rules out a match whatever the random
    // bytes are.
    raw[0] = 0;
    std::int32_t owner = 77, active = 1;
    const std::int64_t heartbeat = steadyMillis();
    // Active flag, owner and heartbeat lie at 8, 12 and 16 in both records. With them valid, the
    // missing magic is the only reason left not to call the record live.
    std::memcpy(raw + 8, &active, 4);
    std::memcpy(raw + 12, &owner, 4);
    std::memcpy(raw + 16, &heartbeat, 8);

    SharedRecordLink reader;
    // A reader may map such an object; it is the liveness test, not the open, that turns the
    // contents down.
    ASSERT_TRUE(openRecord(reader, kind, false));
    EXPECT_FALSE(kind == Kind::song ? isRecordLive(reader.songRecord(), steadyMillis())
                                    : isRecordLive(reader.midiRecord(), steadyMillis()));

    SharedRecordLink creator;
    ASSERT_TRUE(openRecord(creator, kind, true));
    // The raw mapping shows what the creator did to the same object: the magic is in place and the
    // owner 77 has been wiped, so the record is free to claim.
    EXPECT_EQ(raw[0], kind == Kind::song ? 0x47 : 0x49);
    std::int32_t ownerAfter = -1;
    std::memcpy(&ownerAfter, raw + 12, 4);
    EXPECT_EQ(ownerAfter, 0);

    unmapSharedMemory(raw, sizeOf(kind));
    closeSharedMemory(object);
}

TEST_P(SharedRecordLinkTest, ObjectShorterThanTheRecordIsRefused)
{
    const Kind kind = GetParam();
    // Eight bytes less, 128 instead of 136 or 4120 instead of 4128, still fill the same number of
    // 4096-byte pages. Mapping and reading would therefore work, and only a check of the object's
    // length can tell.
    const SharedMemoryHandle shortObject = makeObject(kind, sizeOf(kind) - 8);
    ASSERT_NE(shortObject, noSharedMemory);

    for (const bool create : { true, false })
    {
        SharedRecordLink link;
        EXPECT_FALSE(openRecord(link, kind, create)) << create;
        EXPECT_FALSE(link.hasView()) << create;
    }

    closeSharedMemory(shortObject);
}

TEST_P(SharedRecordLinkTest, ObjectOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make an object that another user owns";

    const Kind kind = GetParam();
    const SharedMemoryHandle foreign = makeObject(kind, sizeOf(kind));
    ASSERT_NE(foreign, noSharedMemory);
    // The handle is a file descriptor here, hence the cast. After the change the object has the
    // right name and size and differs only in its owner.
    ASSERT_EQ(fchown(static_cast<int>(foreign), 65534, 65534), 0);

    // A creator must not fall back on the foreign object either, although the name is taken and it
    // cannot make its own.
    for (const bool create : { true, false })
    {
        SharedRecordLink link;
        EXPECT_FALSE(openRecord(link, kind, create)) << create;
        EXPECT_FALSE(link.hasView()) << create;
    }

    closeSharedMemory(foreign);
}

TEST_P(SharedRecordLinkTest, CloseEmptiesTheLinkAndIsHarmlessWhenRepeated)
{
    const Kind kind = GetParam();
    SharedRecordLink link;
    // Closing a link that was never opened has to do nothing.
    link.close();

    ASSERT_TRUE(openRecord(link, kind, true));
    unsigned char* const view = bytesOf(link, kind);
    // An open returns true only when this call made the view. The race over one link further down
    // counts its winners by that.
    EXPECT_FALSE(openRecord(link, kind, true)) << "an open over a held view must not replace it";
    EXPECT_EQ(bytesOf(link, kind), view);

    link.close();
    EXPECT_FALSE(link.hasView());
    EXPECT_EQ(bytesOf(link, kind), nullptr);
    link.close();

    // The object outlives this link, and the link can map it again.
    ASSERT_TRUE(openRecord(link, kind, false));
    link.close();
} // the destructor closes once more

// Pairs each record kind with each sort of special file, which makes six runs of the test below.
class SpecialFileAtTheRecordName : public ::testing::TestWithParam<std::tuple<Kind, SpecialFile>>
{
protected:
    PrivateRecordNames names;
};

INSTANTIATE_TEST_SUITE_P(BothRecords, SpecialFileAtTheRecordName,
                         ::testing::Combine(::testing::Values(Kind::song, Kind::midi),
                                            ::testing::Values(SpecialFile::fifo, SpecialFile::directory,
                                                              SpecialFile::socket)),
                         [](const auto& info)
                         {
                             return std::string(std::get<0>(info.param) == Kind::song ? "SongRecord" : "MidiRecord") +
                                    specialFileName(std::get<1>(info.param));
                         });

TEST_P(SpecialFileAtTheRecordName, EveryOpenFailsAtOnceAndTheRecordWorksOnceItIsGone)
{
    const auto [kind, file] = GetParam();
    SpecialFileAtRecordName special(file, nameOf(kind));
    ASSERT_TRUE(special.made()) << special.objectPathName();

    struct Mode
    {
        const char* what;
        bool create;
        SharedMemoryAccess access;
    };
    const Mode modes[] = {
        { "read-only", false, SharedMemoryAccess::readOnly },
        { "read-write", false, SharedMemoryAccess::readWrite },
        { "create", true, SharedMemoryAccess::readWrite },
    };

    for (const auto& mode : modes)
    {
        SCOPED_TRACE(mode.what);
        special.arm();
        SharedMemoryHandle handle = noSharedMemory;
        // Time matters as much as the result: a plain open of a FIFO for reading waits until a
        // writer comes, which would hang the caller instead of failing.
        const auto took =
            timeOf([&] { handle = openSharedMemory(nameOf(kind), sizeOf(kind), mode.create, mode.access); });
        EXPECT_EQ(handle, noSharedMemory);
        EXPECT_LT(took, SpecialFileAtRecordName::atOnce);
        // Releases the handle if the open succeeded against expectation; when the test passes,
        // this is called with noSharedMemory.
        closeSharedMemory(handle);
    }

    // The products' own opens: Quillotone's read-only song view, Sorvande's read-write MIDI view, the creators'.
    for (const bool create : { false, true })
    {
        SCOPED_TRACE(create ? "link, create" : "link, open");
        special.arm();
        SharedRecordLink link;
        // Starts as true so that only a real refusal by the link can satisfy the check.
        bool opened = true;
        const auto took = timeOf([&] { opened = openRecord(link, kind, create); });
        EXPECT_FALSE(opened);
        EXPECT_FALSE(link.hasView());
        EXPECT_LT(took, SpecialFileAtRecordName::atOnce);
    }

    // With the special file gone the name is free again, and the earlier failures must not stand
    // in the way of a normal creator and reader.
    special.remove();
    SharedRecordLink creator, reader;
    EXPECT_TRUE(openRecord(creator, kind, true));
    EXPECT_TRUE(openRecord(reader, kind, false));
}

// A host may prepare a processor on one thread while its timer opens the same link on another.
TEST_P(SharedRecordLinkTest, SimultaneousOpensOfOneLinkMapOnceAndLeakNothing)
{
    const Kind kind = GetParam();
    SharedRecordLink creator;
    ASSERT_TRUE(openRecord(creator, kind, true));
    // Both counts are taken while the creator is open, so its own descriptors and mapping belong
    // to the baseline.
    const int descriptorsBefore = openDescriptorCount();
    const int mappingsBefore = mappingCount(kind);

    constexpr int openers = 2;
    constexpr long rounds = 20000;
    SharedRecordLink link;
    RaceCounters counters;
    std::vector<std::thread> racers;

    // One thread opens with create and the other without, so either mode may come first in a
    // round. Both use the same link, which is what makes the race.
    for (int r = 0; r < openers; ++r)
        racers.emplace_back([&, create = r == 0]
                            { raceInRounds(counters, rounds, [&] { return openRecord(link, kind, create); }); });

    // Closing before each round empties the link while the racers wait. Then one open makes the
    // view and returns true, and the other finds it held and returns false; two successes would
    // mean a view mapped twice.
    const long roundsWithoutOneOpen = coordinateRounds(counters, openers, rounds, [&] { link.close(); });

    for (auto& racer : racers)
        racer.join();

    // The last round leaves the link open, so it has to be closed before the counts are compared
    // with the baseline.
    link.close();
    EXPECT_EQ(roundsWithoutOneOpen, 0) << "of " << rounds << " rounds";
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    EXPECT_EQ(mappingCount(kind), mappingsBefore);
}

TEST_P(SharedRecordLinkTest, OpensAndClosesFromSeveralThreadsLeaveOneConsistentLink)
{
    const Kind kind = GetParam();
    SharedRecordLink creator;
    ASSERT_TRUE(openRecord(creator, kind, true));
    const int descriptorsBefore = openDescriptorCount();
    const int mappingsBefore = mappingCount(kind);

    SharedRecordLink link;
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 5000; ++i)
                {
                    // Neighbouring threads are out of step: when threads 0 and 2 open, 1 and 3
                    // close. The results are ignored because they depend on the interleaving; what
                    // counts is the state after the joins.
                    if ((i + t) % 2 == 0)
                        openRecord(link, kind, t % 2 == 0);
                    else
                        link.close();
                }
            });

    for (auto& thread : threads)
        thread.join();

    // Whatever the last step was, the link holds at most the one view it reports.
    EXPECT_EQ(mappingCount(kind), mappingsBefore + (link.hasView() ? 1 : 0));
    link.close();
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    EXPECT_EQ(mappingCount(kind), mappingsBefore);
}

// The POSIX object outlives its processes until someone removes it; a new one may then be made
// under the same name, which every link must find again, while its audio thread keeps reading.
TEST_P(SharedRecordLinkTest, ViewFollowsARecordRemovedAndMadeAgainAtTheSameAddress)
{
    const Kind kind = GetParam();
    constexpr std::size_t marker = 40; // a payload byte of both records
    // Held by pointer so that this link can be destroyed in the middle of the test, while the
    // other two go on.
    auto creator = std::make_unique<SharedRecordLink>();
    ASSERT_TRUE(openRecord(*creator, kind, true));
    bytesOf(*creator, kind)[marker] = 1;

    SharedRecordLink reader, writer;
    ASSERT_TRUE(openRecord(reader, kind, false));
    ASSERT_TRUE(openRecord(writer, kind, true));
    // These two addresses are kept for the rest of the test. The audio thread never asks for them
    // again, so each replacement has to appear at exactly the same place.
    unsigned char* const readerView = bytesOf(reader, kind);
    unsigned char* const writerView = bytesOf(writer, kind);
    EXPECT_FALSE(reader.reopenIfReplaced(false)) << "still the named object";
    EXPECT_FALSE(writer.reopenIfReplaced(true)) << "still the named object";

    // An audio thread reading through the views the whole time.
    std::atomic<bool> stop { false };
    std::atomic<long> reads { 0 };
    std::thread audio(
        [&]
        {
            // The reads go through volatile so that the compiler cannot drop them. Were a view
            // unmapped for even a moment during a replacement, one of them would fault and end the
            // test process.
            while (!stop)
            {
                volatile unsigned char sink = readerView[marker];
                sink = writerView[marker];
                (void)sink;
                ++reads;
            }
        });

    // Waits until the thread is really reading; otherwise the replacements might be over before
    // its first read.
    while (reads.load() == 0)
        std::this_thread::yield();

    // Removed: there is nothing to follow yet, and the views keep the old object.
    ASSERT_TRUE(removeSharedMemory(nameOf(kind)));
    creator.reset();
    EXPECT_FALSE(reader.reopenIfReplaced(false));
    EXPECT_EQ(readerView[marker], 1);

    // The creator among the links makes a new object at once; the reader follows it.
    for (unsigned char generation = 2; generation < 50; ++generation)
    {
        SCOPED_TRACE(static_cast<int>(generation));
        // With create the writer makes the object anew when the name is missing, whereas the
        // reader, which may not create, got false in the same situation above.
        ASSERT_TRUE(writer.reopenIfReplaced(true));
        EXPECT_EQ(bytesOf(writer, kind), writerView);
        EXPECT_EQ(writerView[0], kind == Kind::song ? 0x47 : 0x49) << "initialised before it appeared";
        // The previous object held a non-zero marker in this byte, so zero proves that the view
        // has changed to another object.
        EXPECT_EQ(writerView[marker], 0) << "a new object";
        writerView[marker] = generation;

        // The reader must report the change once and then find itself up to date. As the marker
        // differs in each generation, reading the right number shows that it followed to this
        // object and not to an earlier one.
        EXPECT_TRUE(reader.reopenIfReplaced(false));
        EXPECT_EQ(bytesOf(reader, kind), readerView);
        EXPECT_EQ(readerView[marker], generation);
        EXPECT_FALSE(reader.reopenIfReplaced(false));

        ASSERT_TRUE(removeSharedMemory(nameOf(kind)));
    }

    // The count has to grow once more, which shows that the audio thread is still reading after
    // the last replacement.
    const long readsBefore = reads.load();

    while (reads.load() == readsBefore)
        std::this_thread::yield();

    stop = true;
    audio.join();
}

TEST(SharedRecordLink, SongRecordOpenedWithoutCreateIsReadOnly)
{
    PrivateRecordNames names;
    SharedRecordLink tavelin, quillotone;
    ASSERT_TRUE(tavelin.openSongRecord(true));
    ASSERT_TRUE(quillotone.openSongRecord(false));

    tavelin.songRecord()->keyRoot = 5;
    EXPECT_EQ(quillotone.songRecord()->keyRoot, 5);

    // The address is fetched beforehand, so the only thing that can kill the child process of the
    // death test is the store itself. Volatile keeps the compiler from removing that store.
    volatile std::int32_t* const keyRoot = &quillotone.songRecord()->keyRoot;
    EXPECT_DEATH(*keyRoot = 6, "");
}

TEST(SharedRecordLink, HostileRecordsNeverCrashTheProtocolNorReadOutsideTheRecord)
{
    // The record sits at the very end of its pages, followed by an inaccessible page, so any access
    // beyond it faults instead of passing unnoticed.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Two pages for the data, because a MidiRecord of 4128 bytes does not fit into one page of
    // 4096, and a third that is locked below.
    const std::size_t span = 3 * page;
    auto* const pages =
        static_cast<unsigned char*>(mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + 2 * page, page, PROT_NONE), 0);

    // Both records end at the locked page and so overlap: the 136 bytes of the song record are the
    // last 34 event slots of the MIDI record. The MIDI steps in each trial are therefore finished
    // before the song record is used.
    auto* const midi = reinterpret_cast<MidiRecord*>(pages + 2 * page - sizeof(MidiRecord));
    auto* const song = reinterpret_cast<SongRecord*>(pages + 2 * page - sizeof(SongRecord));
    std::mt19937 random(2024);

    for (int trial = 0; trial < 200; ++trial)
    {
        // Fills both pages, including the bytes in front of the records, with new random values.
        // Indexes, owner and heartbeat are then arbitrary too.
        for (std::size_t i = 0; i < 2 * page; ++i)
            pages[i] = static_cast<unsigned char>(random());

        // Half of the trials also carry the right magic, owner and active flag.
        const bool withMagic = trial % 2 == 1;
        const std::int64_t now = steadyMillis();

        if (withMagic)
        {
            midi->magic = midiRecordMagic;
            midi->active = 1;
            midi->ownerToken = 3;
        }

        // A random heartbeat lies within 2000 ms of the clock with negligible probability.
        EXPECT_FALSE(isRecordLive(midi, now)) << trial;

        // Random indexes can claim billions of unread events; the limit per drain keeps the loop
        // short and the mask keeps each slot inside the record.
        int delivered = drainNoteEvents(*midi, [](std::uint32_t) {});
        EXPECT_LE(delivered, maxEventsPerDrain);
        pushNoteEvent(*midi, 1u);
        discardBacklog(*midi);
        // Whether the claim succeeds depends on the random bytes, so its result is not checked.
        // The point is that claim and release stay inside the record in either case.
        claimRecord(*midi, 9u);
        releaseMidiRecord(*midi, 9u, 127);

        SongKey key;
        song->magic = withMagic ? songRecordMagic : song->magic;
        EXPECT_FALSE(readLiveSongKey(song, now, key)) << trial;

        // Publishes only after a successful claim, in keeping with the rule that the owner alone
        // writes to a record.
        if (claimRecord(*song, 9u))
            publishSongKey(*song, 44100.0, std::array<float, 12> {}, key);
    }

    // Unmaps the locked page along with the other two.
    munmap(pages, span);
}

// The rows run one after another in one process while set prefix and environment change between
// them. The prefix in force must follow each change, so it cannot be a value remembered from the
// first call.
TEST(SharedMemoryNamePrefix, TheSetPrefixWinsThenTheEnvironmentsThenNone)
{
    struct Case
    {
        const char* set;
        const char* environment; // nullptr: the variable is not set
        // The prefix expected from sharedMemoryNamePrefix once both sources are set up as in the
        // row.
        const char* inForce;
    };
    const Case cases[] = {
        { "", nullptr, "" },
        { "", "qenv-1-", "qenv-1-" },
        { "qset-1-", "qenv-1-", "qset-1-" },
        // A prefix that could leave the user's namespace, or is too long, counts as none.
        { "", "../other-", "" },
        { "", "Global\\x", "" },
        { "", "a-prefix-far-too-long-for-any-name-", "" },
        { "/etc", nullptr, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("set '") + c.set + "', environment '" + (c.environment ? c.environment : "(none)") +
                     "'");
        setSharedMemoryNamePrefix(c.set);
        if (c.environment != nullptr)
            setenv(sharedMemoryNamePrefixVariable, c.environment, 1);
        else
            unsetenv(sharedMemoryNamePrefixVariable);
        EXPECT_STREQ(sharedMemoryNamePrefix(), c.inForce);
    }
    // Both settings belong to the whole process, so they are reset here for the tests that run
    // afterwards.
    unsetenv(sharedMemoryNamePrefixVariable);
    setSharedMemoryNamePrefix("");
}

TEST(SharedMemoryNamePrefix, AnotherProcessFollowsTheEnvironment)
{
    PrivateRecordNames names;
    SharedRecordLink creator;
    ASSERT_TRUE(creator.openMidiRecord(true));

    // A child that knows only the environment, as a plug-in module in a test host does.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Drops that inherited setting, so that the environment is the only way left to find the
        // parent's record.
        setSharedMemoryNamePrefix("");
        SharedRecordLink reader;
        // The result travels in the exit status. _exit skips destructors and exit handlers, so the
        // child neither runs the clean-up of names, which belongs to the parent, nor carries on
        // with the test program.
        _exit(reader.openMidiRecord(false) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit status means something only if the child ended
    // normally; a child killed by a signal counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
