// The other process of the Windows cross-process link tests. It links the same suite_link as the
// products, so everything it does goes through the real Win32 mapping calls.
//
//   link_peer <role> <name prefix> [argument]
//
// Exit codes: 0 done as asked, 1 the protocol answered otherwise (e.g. a lost claim), 2 and up setup
// failures. Hand-shakes use named events: "<prefix>ready", "<prefix>stop", and for the claim race
// "<prefix>ready<round>.<writer>" and "<prefix>go<round>"; the many-round claim race uses the race
// counters in the shared object "ClaimRaceCounters" instead (see RacingRounds.h).

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "MidiRing.h"
#include "NamedEvent.h"
#include "OwnerToken.h"
#include "RacingRounds.h"
#include "RecordOwnership.h"
#include "SharedMemory.h"
#include "SharedRecordLink.h"
#include "SteadyClock.h"

namespace
{
using namespace std::chrono_literals;

constexpr int done = 0, refused = 1, setupFailed = 2, timedOut = 3;
constexpr DWORD handshakeTimeoutMs = 30000;

std::uint32_t tokenOfThisProcess()
{
    static int instance = 0;
    return makeOwnerToken(&instance);
}

// Creates the song record, claims it and publishes the key given as argument (root, minor) and a
// matching chord until "stop" is set; then releases it as Quillotone Tavelin's destructor does.
int publishSong(const std::string& prefix, int keyRoot)
{
    SharedRecordLink link;

    if (!link.openSongRecord(true))
        return setupFailed;

    SongRecord& record = *link.songRecord();

    if (!claimRecord(record, tokenOfThisProcess()))
        return refused;

    NamedEvent ready(prefix + "ready"), stop(prefix + "stop");

    for (int i = 0; i < 30000 && !stop.isSet(); ++i)
    {
        record.keyRoot = keyRoot;
        record.keyMinor = 1;
        record.chordRoot = keyRoot;
        record.chordMinor = 1;
        record.chordMask = (1u << keyRoot) | (1u << ((keyRoot + 3) % 12)) | (1u << ((keyRoot + 7) % 12));
        record.sampleRate = 48000.0;
        refreshRecordIfOwner(record, tokenOfThisProcess());
        ready.set();
        std::this_thread::sleep_for(5ms);
    }

    return releaseRecord(record, tokenOfThisProcess()) ? done : refused;
}

// Opens the MIDI record as Quillotone Sorvande does, drops any backlog, says "ready" and expects
// the events 0, 1, 2 ... count - 1 in order.
int drainMidi(const std::string& prefix, std::uint32_t count)
{
    SharedRecordLink link;

    if (!link.openMidiRecord(false))
        return setupFailed;

    MidiRecord& record = *link.midiRecord();
    discardBacklog(record);
    NamedEvent(prefix + "ready").set();

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::uint32_t expected = 0;
    bool inOrder = true;

    while (expected < count && inOrder)
    {
        const int delivered = drainNoteEvents(record,
                                              [&](std::uint32_t event)
                                              {
                                                  inOrder = inOrder && event == expected;
                                                  ++expected;
                                              });

        if (delivered == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return timedOut;

            std::this_thread::yield();
        }
    }

    return inOrder ? done : refused;
}

// Maps the song record, says "ready<round>.<writer>", waits for "go<round>" and claims: 0 when it
// won, 1 when it lost.
int claimSongRace(const std::string& prefix, const std::string& roundAndWriter)
{
    SharedRecordLink link;

    if (!link.openSongRecord(true))
        return setupFailed;

    const std::string round = roundAndWriter.substr(0, roundAndWriter.find('.'));
    NamedEvent ready(prefix + "ready" + roundAndWriter), go(prefix + "go" + round);
    ready.set();

    if (!go.wait(handshakeTimeoutMs))
        return timedOut;

    return claimRecord(*link.songRecord(), tokenOfThisProcess()) ? done : refused;
}

// Maps the MIDI record and the race counters that the test made, then claims once in each of the
// given number of rounds as the test opens them.
int claimRounds(long rounds)
{
    SharedRecordLink link;

    if (!link.openMidiRecord(true))
        return setupFailed;

    const SharedMemoryHandle countersObject =
        openSharedMemory(claimRaceCountersName, sizeof(RaceCounters), false, SharedMemoryAccess::readWrite);
    void* const countersView = mapSharedMemory(countersObject, sizeof(RaceCounters), SharedMemoryAccess::readWrite);

    if (countersView == nullptr)
        return setupFailed;

    auto& counters = *std::launder(static_cast<RaceCounters*>(countersView));
    MidiRecord& record = *link.midiRecord();
    const std::uint32_t token = tokenOfThisProcess();
    raceInRounds(counters, rounds, [&] { return claimRecord(record, token); });
    unmapSharedMemory(countersView, sizeof(RaceCounters));
    closeSharedMemory(countersObject);
    return done;
}

// Creates, claims and refreshes the MIDI record every 5 ms until it is killed (a minute at most).
int ownMidi(const std::string& prefix)
{
    SharedRecordLink link;

    if (!link.openMidiRecord(true))
        return setupFailed;

    MidiRecord& record = *link.midiRecord();

    if (!claimRecord(record, tokenOfThisProcess()))
        return refused;

    NamedEvent ready(prefix + "ready");

    for (int i = 0; i < 12000; ++i)
    {
        refreshRecordIfOwner(record, tokenOfThisProcess());
        ready.set();
        std::this_thread::sleep_for(5ms);
    }

    return timedOut;
}

// Creates the song record, publishes a key and ends without releasing or closing anything
// itself: the process exit closes its handle.
int publishSongAndExit(int keyRoot)
{
    auto* link = new SharedRecordLink; // never destroyed: only the process exit cleans up

    if (!link->openSongRecord(true) || !claimRecord(*link->songRecord(), tokenOfThisProcess()))
        return setupFailed;

    link->songRecord()->keyRoot = keyRoot;
    refreshRecord(*link->songRecord());
    return done;
}
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return setupFailed;

    const std::string role = argv[1];
    const std::string prefix = argv[2];
    const std::string argument = argc > 3 ? argv[3] : "";
    setSharedMemoryNamePrefix(prefix.c_str());

    if (role == "publish-song")
        return publishSong(prefix, std::atoi(argument.c_str()));

    if (role == "drain-midi")
        return drainMidi(prefix, static_cast<std::uint32_t>(std::strtoul(argument.c_str(), nullptr, 10)));

    if (role == "claim-song-race")
        return claimSongRace(prefix, argument);

    if (role == "claim-rounds")
        return claimRounds(std::strtol(argument.c_str(), nullptr, 10));

    if (role == "own-midi")
        return ownMidi(prefix);

    if (role == "publish-song-and-exit")
        return publishSongAndExit(std::atoi(argument.c_str()));

    return setupFailed;
}
