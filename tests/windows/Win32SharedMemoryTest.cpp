// The Win32 layer under the shared records, in one process: object names, view access, sizes, the
// objects' lifetime and the performance-counter clock.

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MidiRecord.h"
#include "PeerRecordNames.h"
#include "RacingRounds.h"
#include "SharedMemory.h"
#include "SharedRecordLink.h"
#include "SongRecord.h"
#include "SteadyClock.h"

namespace
{
// The protection of the page a view starts on.
DWORD protectionOf(const void* view)
{
    MEMORY_BASIC_INFORMATION info {};
    return VirtualQuery(view, &info, sizeof(info)) == sizeof(info) ? info.Protect : 0;
}

// A Win32 handle that closes itself.
struct ScopedHandle
{
    HANDLE handle;
    ~ScopedHandle()
    {
        if (handle != nullptr)
            CloseHandle(handle);
    }
};
}

TEST(Win32SharedMemory, RecordsAreNamedFileMappingsInTheLocalNamespace)
{
    PeerRecordNames names;
    SharedRecordLink song, midi;
    ASSERT_TRUE(song.openSongRecord(true));
    ASSERT_TRUE(midi.openMidiRecord(true));

    for (const char* recordName : { songRecordName, midiRecordName })
    {
        SCOPED_TRACE(recordName);
        ScopedHandle local { OpenFileMappingA(FILE_MAP_READ, FALSE, names.objectName(recordName).c_str()) };
        EXPECT_NE(local.handle, nullptr);
    }

    EXPECT_STREQ(songRecordName, "QuillotoneSongV2");
    EXPECT_STREQ(midiRecordName, "QuillotoneMidiV2");
}

TEST(Win32SharedMemory, ViewsHaveTheAccessOfTheirRole)
{
    PeerRecordNames names;
    SharedRecordLink tavelin, quillotone, midiWriter, sorvande;
    ASSERT_TRUE(tavelin.openSongRecord(true));
    ASSERT_TRUE(quillotone.openSongRecord(false));
    ASSERT_TRUE(midiWriter.openMidiRecord(true));
    ASSERT_TRUE(sorvande.openMidiRecord(false));

    EXPECT_EQ(protectionOf(tavelin.songRecord()), static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(protectionOf(quillotone.songRecord()), static_cast<DWORD>(PAGE_READONLY));
    EXPECT_EQ(protectionOf(midiWriter.midiRecord()), static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(protectionOf(sorvande.midiRecord()), static_cast<DWORD>(PAGE_READWRITE)) << "Sorvande writes readIndex";

    // Two views of one object: what the writer stores, the reader sees.
    tavelin.songRecord()->keyRoot = 11;
    EXPECT_EQ(quillotone.songRecord()->keyRoot, 11);
}

// Windows sizes sections in whole pages, so only an object whose pages end before the record does
// is refused: the MIDI record (4128 bytes) does not fit a one-page object. A song record in a short
// one-page object maps without any risk of faulting, and reads zeros beyond the object's own bytes.
TEST(Win32SharedMemory, ObjectWhosePagesEndBeforeTheRecordIsRefused)
{
    PeerRecordNames names;
    ScopedHandle small { CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64,
                                            names.objectName(midiRecordName).c_str()) };
    ASSERT_NE(small.handle, nullptr);

    EXPECT_EQ(openSharedMemory(midiRecordName, sizeof(MidiRecord), true, SharedMemoryAccess::readWrite),
              noSharedMemory);
    EXPECT_EQ(openSharedMemory(midiRecordName, sizeof(MidiRecord), false, SharedMemoryAccess::readWrite),
              noSharedMemory);

    SharedRecordLink creator, reader;
    EXPECT_FALSE(creator.openMidiRecord(true));
    EXPECT_FALSE(reader.openMidiRecord(false));
    EXPECT_FALSE(creator.hasView());
    EXPECT_FALSE(reader.hasView());
}

// Events, mutexes and file mappings share one namespace: another program's object of another kind
// under a record's name must make every open fail at once, never wait.
TEST(Win32SharedMemory, ObjectOfAnotherKindUnderTheNameIsRefusedAtOnce)
{
    PeerRecordNames names;

    for (const char* recordName : { songRecordName, midiRecordName })
    {
        SCOPED_TRACE(recordName);
        const std::size_t size = recordName == songRecordName ? sizeof(SongRecord) : sizeof(MidiRecord);
        ScopedHandle squatter { CreateMutexA(nullptr, FALSE, names.objectName(recordName).c_str()) };
        ASSERT_NE(squatter.handle, nullptr);

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(openSharedMemory(recordName, size, false, SharedMemoryAccess::readOnly), noSharedMemory);
        EXPECT_EQ(openSharedMemory(recordName, size, false, SharedMemoryAccess::readWrite), noSharedMemory);
        EXPECT_EQ(openSharedMemory(recordName, size, true, SharedMemoryAccess::readWrite), noSharedMemory);

        SharedRecordLink creator, reader;
        EXPECT_FALSE(recordName == songRecordName ? creator.openSongRecord(true) : creator.openMidiRecord(true));
        EXPECT_FALSE(recordName == songRecordName ? reader.openSongRecord(false) : reader.openMidiRecord(false));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(750));
    }
}

// A host may prepare a processor on one thread while its timer opens the same link on another.
TEST(Win32SharedMemory, SimultaneousOpensOfOneLinkMapOnceAndLeakNothing)
{
    PeerRecordNames names;
    SharedRecordLink creator;
    ASSERT_TRUE(creator.openMidiRecord(true));
    DWORD handlesBefore = 0;
    const bool countsHandles = GetProcessHandleCount(GetCurrentProcess(), &handlesBefore) != 0;

    constexpr int openers = 2;
    constexpr long rounds = 5000;
    SharedRecordLink link;
    RaceCounters counters;
    std::vector<std::thread> racers;

    for (int r = 0; r < openers; ++r)
        racers.emplace_back([&, create = r == 0]
                            { raceInRounds(counters, rounds, [&] { return link.openMidiRecord(create); }); });

    const long roundsWithoutOneOpen = coordinateRounds(counters, openers, rounds, [&] { link.close(); });

    for (auto& racer : racers)
        racer.join();

    link.close();
    EXPECT_EQ(roundsWithoutOneOpen, 0) << "of " << rounds << " rounds";

    DWORD handlesAfter = 0;

    if (countsHandles && GetProcessHandleCount(GetCurrentProcess(), &handlesAfter))
    {
        EXPECT_LE(handlesAfter, handlesBefore + 4) << "a leaked handle per lost round would show thousands";
    }
}

TEST(Win32SharedMemory, ObjectDiesWithItsLastHandleAndIsNeverRemovedByName)
{
    PeerRecordNames names;
    SharedRecordLink first, second;
    ASSERT_TRUE(first.openMidiRecord(true));
    ASSERT_TRUE(second.openMidiRecord(false));
    first.midiRecord()->writeIndex = 42;

    EXPECT_FALSE(removeSharedMemory(midiRecordName));
    first.close();
    EXPECT_EQ(second.midiRecord()->writeIndex, 42u) << "still held by the second link";

    second.close();
    SharedRecordLink reader;
    EXPECT_FALSE(reader.openMidiRecord(false));

    SharedRecordLink creator;
    ASSERT_TRUE(creator.openMidiRecord(true));
    EXPECT_EQ(creator.midiRecord()->writeIndex, 0u) << "a new object starts afresh";
}

TEST(Win32SharedMemory, SteadyClockIsThePerformanceCounterInMilliseconds)
{
    constexpr std::int64_t toleranceMs = 2;
    LARGE_INTEGER frequency {}, counter {};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));

    const std::int64_t before = steadyMillis();
    QueryPerformanceCounter(&counter);
    const std::int64_t after = steadyMillis();
    const auto counterMs = static_cast<std::int64_t>(static_cast<long double>(counter.QuadPart) * 1000.0L /
                                                     static_cast<long double>(frequency.QuadPart));
    EXPECT_GE(counterMs, before - toleranceMs);
    EXPECT_LE(counterMs, after + toleranceMs);

    // It advances in real milliseconds.
    const std::int64_t start = steadyMillis();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::int64_t elapsed = steadyMillis() - start;
    EXPECT_GE(elapsed, 195);
    EXPECT_LT(elapsed, 1000);
}

TEST(Win32SharedMemory, ProcessIdIsTheWin32One)
{
    EXPECT_EQ(currentProcessId(), static_cast<std::uint64_t>(GetCurrentProcessId()));
}
