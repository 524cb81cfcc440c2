// The suite end to end: every product a built VST3 bundle in a host process of its own, meeting
// the others only through the real shared records, under names private to this test.

#include "HostProcess.h"
#include "SuiteSession.h"

#include "AtomicField.h"
#include "MidiRecord.h"
#include "PrivateRecordNames.h"
#include "RecordOwnership.h"
#include "SharedMemory.h"
#include "SharedRecordLink.h"
#include "SongRecord.h"
#include "SteadyClock.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// The processes' records: a fresh private prefix, the objects removed again at the end.
class SuiteEndToEnd : public ::testing::Test
{
protected:
    // Passing names.prefix() to the host makes the processes of one test open the same records.
    // seconds reaches the host as text; the tuner part does not use it, so the default of 0.0
    // serves there.
    std::unique_ptr<HostProcess> start(const char* role, const char* bundle, double seconds = 0.0)
    {
        return std::make_unique<HostProcess>(
            std::vector<std::string> { SUITE_HOST_PATH, role, bundle, names.prefix(), std::to_string(seconds) });
    }

    PrivateRecordNames names;
};

// The value after a label in a line such as "tuned 440.0".
double valueOf(const std::optional<std::string>& line)
{
    double value = 0.0;
    // %*s skips the label without counting as a conversion, so success is 1. A missing line or an
    // unreadable number gives 0.0.
    return line && std::sscanf(line->c_str(), "%*s %lf", &value) == 1 ? value : 0.0;
}

// One MIDI message a member process reported.
struct Reported
{
    long ms = 0;
    int status = 0, note = 0, velocity = 0;
};

std::optional<Reported> nextMidi(HostProcess& member, std::chrono::milliseconds timeout)
{
    const auto line = member.waitForLine("midi ", timeout);
    Reported r;
    // The line "midi 2310 144 60 100" fills four fields: note-on (0x90) for note 60 at velocity
    // 100, 2310 ms into the member's playback. A timeout, the end of output and a malformed line
    // give the same empty result.
    if (!line || std::sscanf(line->c_str(), "midi %ld %d %d %d", &r.ms, &r.status, &r.note, &r.velocity) != 4)
        return std::nullopt;
    return r;
}
} // namespace

TEST_F(SuiteEndToEnd, TuneToSongAndChordLockFollowTheListenerOfAnotherProcess)
{
    constexpr double toleranceCents = 10.0;
    auto listener = start("listener", TAVELIN_VST3_PATH, 60.0);
    ASSERT_TRUE(listener->started());
    ASSERT_TRUE(listener->waitForLine("listening", 20s)) << "the listener did not start";

    auto tuner = start("tuner", QUILLOTONE_VST3_PATH);
    ASSERT_TRUE(tuner->started());
    const auto song = tuner->waitForLine("song", 60s);
    ASSERT_TRUE(song);
    // Roots count semitones up from C, so 9 is A and 2 is D; the 1 after each root means minor.
    EXPECT_EQ(*song, "song 9 1 2 1") << "A minor with D minor held";

    // waitForLine drops the lines it passes over, so these reads must keep the order in which the
    // tuner prints.
    const auto untuned = valueOf(tuner->waitForLine("untuned", 60s));
    const auto tuned = valueOf(tuner->waitForLine("tuned", 60s));
    const auto locked = valueOf(tuner->waitForLine("chordlock", 60s));
    EXPECT_EQ(tuner->exitCode(), 0);

    using namespace SuiteSession;
    EXPECT_NEAR(TestSignals::centsBetween(TestSignals::noteToHz(offKeyNote), untuned), 0.0, toleranceCents)
        << "without Tune to song the chromatic default keeps G#";
    EXPECT_NEAR(TestSignals::centsBetween(TestSignals::noteToHz(offKeyNoteInAMinor), tuned), 0.0, toleranceCents);
    EXPECT_NEAR(TestSignals::centsBetween(TestSignals::noteToHz(keyNoteOutsideChordLocked), locked), 0.0,
                toleranceCents);
}

TEST_F(SuiteEndToEnd, SungMelodyPlaysThroughTheMemberWhichEndsItWhenTheSingerDies)
{
    using namespace SuiteSession;
    // The lead-in and melody take 2.0 + 5 * (0.5 + 0.2) = 5.5 s; the last note then lasts the
    // remaining 24.5 s, which leaves time to kill the singer while it sounds.
    auto singer = start("singer", QUILLOTONE_VST3_PATH, 30.0);
    ASSERT_TRUE(singer->started());
    ASSERT_TRUE(singer->waitForLine("ready", 20s)) << "the singer did not start";
    auto member = start("member", SORVANDE_VST3_PATH, 30.0);
    ASSERT_TRUE(member->started());
    ASSERT_TRUE(member->waitForLine("running", 20s)) << "the member did not start";

    std::vector<int> expected(std::begin(melody), std::end(melody));
    expected.push_back(heldLastNote);
    std::vector<int> played;
    int sounding = -1;
    // Stops at the sixth note-on, 69, so the note-off for it is still to come and can be timed
    // after the kill.
    while (played.size() < expected.size())
    {
        const auto message = nextMidi(*member, 15s);
        ASSERT_TRUE(message) << "the member played " << played.size() << " notes";
        // Channel 1 only, and one note at a time, as it was sung.
        if (message->status == 0x90)
        {
            EXPECT_EQ(sounding, -1) << "note " << message->note << " started over " << sounding;
            EXPECT_GT(message->velocity, 0);
            sounding = message->note;
            played.push_back(message->note);
        }
        else
        {
            EXPECT_EQ(message->status, 0x80);
            EXPECT_EQ(message->note, sounding);
            sounding = -1;
        }
    }
    EXPECT_EQ(played, expected);

    // A crash of the singer, mid-note.
    const auto killedAt = std::chrono::steady_clock::now();
    // SIGKILL lets the singer run no cleanup, so the note-off has to come from the member noticing
    // that its heartbeat stopped.
    singer->killHard();
    const auto ended = nextMidi(*member, 5s);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killedAt);
    ASSERT_TRUE(ended) << "the held note was never ended";
    EXPECT_EQ(ended->status, 0x80);
    EXPECT_EQ(ended->note, heldLastNote);
    // The heartbeat ages out after 2000 ms; a block and some scheduling on top.
    EXPECT_LE(waited.count(), 2600);
    // The last heartbeat may already be some time old at the kill, so the link can go stale less
    // than 2000 ms after it.
    EXPECT_GE(waited.count(), 1500) << "ended before the link could have gone stale";
}

TEST_F(SuiteEndToEnd, ListenerOfAnotherProcessTakesOverWhenTheBroadcastingOneDies)
{
    auto first = start("listener", TAVELIN_VST3_PATH, 60.0);
    ASSERT_TRUE(first->waitForLine("listening", 20s));
    SharedRecordLink reader;
    const auto ownerOnceLive = [&reader]
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline)
        {
            // The record may not exist yet, so opening is tried again on each pass until there is
            // a view.
            if (!reader.hasView())
                reader.openSongRecord(false);
            // The token counts only while the record is live; one left behind by a dead owner is
            // passed over. A result of 0 stands for no live record within 10 s.
            if (isRecordLive(reader.songRecord(), steadyMillis()))
                return atomicField(reader.songRecord()->ownerToken).load();
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    };
    const auto firstOwner = ownerOnceLive();
    // The later checks dereference songRecord(), so the test must stop here without a live record.
    ASSERT_NE(firstOwner, 0);

    auto second = start("listener", TAVELIN_VST3_PATH, 60.0);
    ASSERT_TRUE(second->waitForLine("listening", 20s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(atomicField(reader.songRecord()->ownerToken).load(), firstOwner)
        << "the second listener took a live record";

    const auto killedAt = std::chrono::steady_clock::now();
    first->killHard();
    const auto deadline = killedAt + 5s;
    // Watches the bare token, not liveness: the dead owner's token stays in the record until
    // another process replaces it.
    while (atomicField(reader.songRecord()->ownerToken).load() == firstOwner &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killedAt);
    EXPECT_NE(atomicField(reader.songRecord()->ownerToken).load(), firstOwner) << "nobody took the record over";
    // A token cleared to 0 would pass the check above; this one also asks for a live owner.
    EXPECT_NE(ownerOnceLive(), 0);
    // A stale owner is displaced 2000 ms after its last heartbeat, at the next frame (23 ms).
    EXPECT_GE(waited.count(), 1500);
    EXPECT_LE(waited.count(), 2600);
}
