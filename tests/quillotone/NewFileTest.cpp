// The export's file creation: a name another writer has just taken is never written into, racing
// writers each get a file of their own, and failures are reported.

#include "NewFile.h"

#include "FileSizeLimit.h"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Every test works in a folder of its own, so a name counts as free or taken only through what
// that test did. createTempFile merely picks an unused name, so SetUp has to create the folder
// before a test can write into it.
class NewFile : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder = juce::File::createTempFile("exports");
};

juce::MemoryBlock bytesOf(const juce::File& file)
{
    // A file that cannot be read leaves the block empty, so a missing file compares unequal to the
    // non-empty clips used here.
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}

juce::MemoryBlock filled(std::size_t size, char value)
{
    juce::MemoryBlock block(size);
    block.fillWith(static_cast<juce::uint8>(value));
    return block;
}
} // namespace

TEST_F(NewFile, WritesTheBytesIntoAFileThatDidNotExist)
{
    const auto file = folder.getChildFile("clip.mid");
    const auto bytes = filled(1000, 'a');
    EXPECT_EQ(writeNewFile(file, bytes.getData(), bytes.getSize()), NewFileOutcome::written);
    EXPECT_EQ(bytesOf(file), bytes);
}

TEST_F(NewFile, LeavesAFileThatExistsAlreadyAsItWas)
{
    const auto file = folder.getChildFile("clip.mid");
    const auto theirs = filled(100, 'b');
    ASSERT_TRUE(file.replaceWithData(theirs.getData(), theirs.getSize()));

    // Length and letter both differ from the 100 bytes already there, so an overwrite, a
    // truncation and an append would each show.
    const auto mine = filled(50, 'c');
    EXPECT_EQ(writeNewFile(file, mine.getData(), mine.getSize()), NewFileOutcome::alreadyExists);
    EXPECT_EQ(bytesOf(file), theirs);
}

TEST_F(NewFile, ReportsAFileThatCannotBeCreatedOrWrittenInFull)
{
    const auto bytes = filled(1000, 'd');
    // Not even root may create a file among the kernel's process entries.
    EXPECT_EQ(writeNewFile(juce::File("/proc/quillotone-clip.mid"), bytes.getData(), bytes.getSize()),
              NewFileOutcome::failed);
    // With no file made under any name, the result is the empty juce::File, which callers can tell
    // from a real path.
    EXPECT_EQ(writeToFreeName(juce::File("/proc/quillotone-clip.mid"), bytes.getData(), bytes.getSize()), juce::File());

    const auto file = folder.getChildFile("cut.mid");
    {
        // The limit is held for this block only, so it covers the write and nothing after it.
        const FileSizeLimit limit(100);
        EXPECT_EQ(writeNewFile(file, bytes.getData(), bytes.getSize()), NewFileOutcome::failed);
    }
    // Of the 1000 bytes the first 100 fit under the limit. The cut file stays on disk, so a failed
    // outcome does not mean that no file is there.
    EXPECT_EQ(file.getSize(), 100);
}

TEST_F(NewFile, TakesTheNextFreeSiblingNameWhenTheWantedOneIsTaken)
{
    const auto wanted = folder.getChildFile("Quillotone Voice 2026-01-02 03-04-05.mid");
    const auto mine = filled(10, 'e');
    EXPECT_EQ(writeToFreeName(wanted, mine.getData(), mine.getSize()), wanted);

    // Taken by an earlier export, or by another instance between looking and creating: the number
    // goes after an underscore, as the name ends in a digit.
    const auto again = writeToFreeName(wanted, mine.getData(), mine.getSize());
    EXPECT_EQ(again.getFileName(), "Quillotone Voice 2026-01-02 03-04-05_2.mid");
    EXPECT_EQ(bytesOf(again), mine);
}

TEST_F(NewFile, RacingWritersEachGetAFileOfTheirOwn)
{
    constexpr int writers = 8;
    constexpr int rounds = 25;
    // Each clip is 64 KB of one letter, 'A' to 'H', so bytes from two writers in one file would
    // break the comparison below.
    constexpr std::size_t clipBytes = 64 * 1024;

    for (int round = 0; round < rounds; ++round)
    {
        // A new wanted name per round means that all eight writers start with that name still
        // free.
        const auto wanted = folder.getChildFile("round " + juce::String(round) + ".mid");
        std::vector<juce::MemoryBlock> clips;
        for (int w = 0; w < writers; ++w)
            clips.push_back(filled(clipBytes, static_cast<char>('A' + w)));

        // Sized before the threads start, so each writes its own element without a lock and the
        // vector never reallocates under them.
        std::vector<juce::File> files(writers);
        std::latch start(writers);
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w)
            threads.emplace_back(
                [&, w]
                {
                    // Holds each thread until all eight have arrived, so that their searches for a
                    // free name overlap instead of running one after another.
                    start.arrive_and_wait();
                    files[static_cast<size_t>(w)] = writeToFreeName(wanted, clips[static_cast<size_t>(w)].getData(),
                                                                    clips[static_cast<size_t>(w)].getSize());
                });
        // The threads use this round's locals by reference, so they must end before the results
        // are read and the locals go.
        for (auto& t : threads)
            t.join();

        // A set drops duplicates: two writers given the same path would leave fewer than eight
        // names.
        std::set<juce::String> names;
        for (int w = 0; w < writers; ++w)
        {
            SCOPED_TRACE(testing::Message() << "round " << round << " writer " << w);
            names.insert(files[static_cast<size_t>(w)].getFullPathName());
            ASSERT_EQ(bytesOf(files[static_cast<size_t>(w)]), clips[static_cast<size_t>(w)]);
        }
        EXPECT_EQ(names.size(), static_cast<size_t>(writers));
    }
}
