// Sing-to-MIDI: notes published into the MIDI record, ownership between instances, the recording
// and its export as a MIDI clip.

#include "ProcessorHarness.h"

#include "FileSizeLimit.h"
#include "RecordedMidiClip.h"
#include "TestSignals.h"

#include "MidiRing.h"
#include "OwnerToken.h"
#include "PackedNoteEvent.h"
#include "RecordOwnership.h"
#include "SharedRecordLink.h"
#include "SongKeyExchange.h"
#include "SteadyClock.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <limits>
#include <thread>

using ProcessorHarness::setParameter;

namespace
{
// Feeds synthetic singing to a processor in the test's own process and follows the resulting notes
// along two paths: events published into a shared MIDI record, and a recording exported as a MIDI
// file. "sorvande" switches the publishing and "midirecord" the recording, so they are set before
// the audio they should affect. The fixture reads the record through its own link, and draining
// consumes events, so a drain returns what was published since the one before. One instance at a
// time owns the record. The last test calls the clip builder directly, without a processor.
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

struct SungNote
{
    int note;
    // A length, not a start time: each note begins where the one before it ends.
    double seconds;
};

// A vowel sung a little off pitch, one note after the other, then silence long enough to end the last.
std::vector<float> sing(const std::vector<SungNote>& melody, double silenceSeconds = 0.3)
{
    double total = silenceSeconds;
    for (const auto& n : melody)
        total += n.seconds;
    // Finds the note at time t by taking off the lengths of the notes already over. With { 60, 0.4
    // }, { 64, 0.4 } and t = 0.5, 0.1 s remain after the first note, so the second one sounds.
    const auto pitchAt = [melody](double t)
    {
        for (const auto& n : melody)
        {
            // 15 cents sharp is far below half a semitone, so the nearest note is still the one
            // asked for.
            if (t < n.seconds)
                return TestSignals::noteToHz(n.note, 15.0);
            t -= n.seconds;
        }
        return 0.0;
    };
    auto x = TestSignals::vowelGlide(rate, pitchAt, static_cast<int>(total * rate));
    double sung = 0.0;
    for (const auto& n : melody)
        sung += n.seconds;
    // Overwrites the tail with true silence, whatever the generator makes of 0 Hz. With
    // silenceSeconds 0 the range is empty and the tone lasts to the final sample.
    std::fill(x.begin() + static_cast<std::ptrdiff_t>(sung * rate), x.end(), 0.0f);
    return x;
}

// Empties the record and returns the packed events in the order they were handed over.
std::vector<std::uint32_t> drain(MidiRecord& record)
{
    std::vector<std::uint32_t> events;
    drainNoteEvents(record, [&events](std::uint32_t e) { events.push_back(e); });
    return events;
}

class SingToMidi : public ProcessorHarness::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(reader.openMidiRecord(true));
        record = reader.midiRecord();
    }

    // Declared before the link, so it is in place before the record is opened and is destroyed
    // after the link.
    ProcessorHarness::TemporaryHome home;
    SharedRecordLink reader;
    // Points into what reader holds and owns nothing, so it is valid only as long as reader keeps
    // the record open.
    MidiRecord* record = nullptr;
};

const std::vector<SungNote> melody { { 60, 0.4 }, { 64, 0.4 }, { 67, 0.4 } };

// One note-on of an exported clip.
struct ClipNote
{
    int note, channel;
    // Counted from the start of the clip, in the clip's own ticks.
    double tick;
};

// The note-ons of an exported clip's single track; empty when the file is not such a clip.
std::vector<ClipNote> notesOnIn(const juce::File& file)
{
    juce::FileInputStream stream(file);
    juce::MidiFile clip;
    if (!clip.readFrom(stream) || clip.getTimeFormat() != recordedClipTicksPerQuarterNote || clip.getNumTracks() != 1)
        return {};
    std::vector<ClipNote> notesOn;
    for (const auto* e : *clip.getTrack(0))
        if (e->message.isNoteOn())
            notesOn.push_back({ e->message.getNoteNumber(), e->message.getChannel(), e->message.getTimeStamp() });
    return notesOn;
}
} // namespace

TEST_F(SingToMidi, PublishesTheSungMelodyIntoTheRing)
{
    BrantavoxAudioProcessor processor;
    setParameter(processor, "sorvande", 1.0f);
    processor.prepareToPlay(rate, blockSize);
    const auto input = sing(melody);
    // The same signal goes to both channels.
    processInBlocks(processor, { input, input }, blockSize);

    const auto events = drain(*record);
    // One note-on and one note-off per note, strictly alternating: each note must end before the
    // next begins, and the trailing silence ends the last one.
    ASSERT_EQ(events.size(), 2 * melody.size());
    for (size_t k = 0; k < melody.size(); ++k)
    {
        SCOPED_TRACE(melody[k].note);
        const auto on = events[2 * k], off = events[2 * k + 1];
        EXPECT_EQ(PackedNoteEvent::status(on), PackedNoteEvent::noteOnStatus);
        EXPECT_EQ(PackedNoteEvent::note(on), melody[k].note);
        EXPECT_GE(PackedNoteEvent::velocity(on), 40);
        EXPECT_EQ(PackedNoteEvent::status(off), PackedNoteEvent::noteOffStatus);
        EXPECT_EQ(PackedNoteEvent::note(off), melody[k].note);
    }
    EXPECT_TRUE(processor.ownsMidiLink);
    EXPECT_TRUE(isRecordLive(record, steadyMillis()));
}

TEST_F(SingToMidi, SnapsToTheSongKeyWhenTheListenerKnowsOneElseToTheSetKey)
{
    constexpr int sungE = 64, eFlat = 63; // E4 is in C major and E major; C minor has E flat
    constexpr int noListener = -2;
    struct Case
    {
        const char* what;
        bool snap;
        int scale; // with "root" C
        int songRoot;
        bool songMinor;
        int published;
    };
    const Case cases[] = {
        { "snapping off", false, 2, noListener, false, sungE },
        { "C major", true, 1, noListener, false, sungE },
        { "C minor", true, 2, noListener, false, eFlat },
        { "C Dorian snaps as major", true, 4, noListener, false, sungE },
        { "the song's C minor over the set C major, Tune to song off", true, 1, 0, true, eFlat },
        { "the song's E major over the set C minor", true, 2, 4, false, sungE },
        { "a song without a key leaves the set C minor", true, 2, -1, false, eFlat },
        // Roots beyond the pitch classes are no key either, as for the correction and Auto Key.
        { "a song key root of 12 leaves the set C minor", true, 2, 12, false, eFlat },
        { "a song key root of 255 leaves the set C minor", true, 2, 255, false, eFlat },
    };

    SharedRecordLink listener;
    ASSERT_TRUE(listener.openSongRecord(true));
    SongRecord& song = *listener.songRecord();
    const std::uint32_t listenerToken = makeOwnerToken(&listener);
    const auto input = sing({ { sungE, 0.4 } });

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.songRoot == noListener)
        {
            releaseRecord(song, listenerToken);
        }
        else
        {
            ASSERT_TRUE(claimRecord(song, listenerToken));
            SongKey key;
            key.keyRoot = c.songRoot;
            key.keyMinor = c.songMinor;
            publishSongKey(song, rate, std::array<float, 12> {}, key);
        }

        BrantavoxAudioProcessor processor;
        setParameter(processor, "sorvande", 1.0f);
        setParameter(processor, "midisnap", c.snap ? 1.0f : 0.0f);
        setParameter(processor, "scale", static_cast<float>(c.scale));
        processor.prepareToPlay(rate, blockSize);
        processInBlocks(processor, { input, input }, blockSize);

        const auto events = drain(*record);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(PackedNoteEvent::note(events[0]), c.published);
        EXPECT_EQ(PackedNoteEvent::note(events[1]), c.published);
    }
}

TEST_F(SingToMidi, SwitchingOffReleasesTheSoundingNoteAndTheRecord)
{
    BrantavoxAudioProcessor processor;
    setParameter(processor, "sorvande", 1.0f);
    processor.prepareToPlay(rate, blockSize);
    // No trailing silence, so the note is still sounding when the input ends and only its note-on
    // has been published.
    const auto held = sing({ { 62, 0.5 } }, 0.0);
    processInBlocks(processor, { held, held }, blockSize);
    const auto started = drain(*record);
    ASSERT_EQ(started.size(), 1u);
    ASSERT_TRUE(PackedNoteEvent::isNoteOn(started[0]));

    setParameter(processor, "sorvande", 0.0f);
    // Repeats the last 512 sung samples, so the voice goes on and the note-off can only come from
    // the switch.
    const std::vector<float> more(held.end() - blockSize, held.end());
    processInBlocks(processor, { more, more }, blockSize);

    const auto released = drain(*record);
    ASSERT_EQ(released.size(), 1u);
    // Compares the whole packed event: a note-off for 62 with velocity 0.
    EXPECT_EQ(released[0], PackedNoteEvent::pack(false, 62, 0));
    // Zero means that nobody owns the record.
    EXPECT_EQ(record->ownerToken, 0);
    EXPECT_EQ(record->active, 0);
    EXPECT_FALSE(processor.ownsMidiLink);
}

TEST_F(SingToMidi, ReleaseResourcesEndsTheSoundingNoteAndGivesUpTheRecordButKeepsItsView)
{
    BrantavoxAudioProcessor processor;
    setParameter(processor, "sorvande", 1.0f);
    processor.prepareToPlay(rate, blockSize);
    const auto held = sing({ { 65, 0.5 } }, 0.0);
    processInBlocks(processor, { held, held }, blockSize);
    ASSERT_EQ(drain(*record).size(), 1u);
    ASSERT_TRUE(processor.ownsMidiLink);
    ASSERT_TRUE(isRecordLive(record, steadyMillis()));

    processor.releaseResources();
    const auto released = drain(*record);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0], PackedNoteEvent::pack(false, 65, 0));
    EXPECT_EQ(record->ownerToken, 0);
    EXPECT_EQ(record->active, 0);
    EXPECT_FALSE(processor.ownsMidiLink);
    EXPECT_FALSE(isRecordLive(record, steadyMillis()));

    // The view stayed mapped: the next block claims the record again without a new prepare.
    const std::vector<float> quiet(blockSize, 0.0f);
    processInBlocks(processor, { quiet, quiet }, blockSize);
    EXPECT_TRUE(processor.ownsMidiLink);
    EXPECT_TRUE(isRecordLive(record, steadyMillis()));
}

TEST_F(SingToMidi, ASecondInstanceTakesOverOnlyAfterTheFirstFallsSilent)
{
    constexpr int takeOverMs = 2000;
    constexpr int marginMs = 300;
    const std::vector<float> quiet(blockSize, 0.0f);

    BrantavoxAudioProcessor first, second;
    for (auto* p : { &first, &second })
    {
        setParameter(*p, "sorvande", 1.0f);
        p->prepareToPlay(rate, blockSize);
    }
    processInBlocks(first, { quiet, quiet }, blockSize);
    processInBlocks(second, { quiet, quiet }, blockSize);
    EXPECT_TRUE(first.ownsMidiLink);
    EXPECT_FALSE(second.ownsMidiLink);

    // The first stops processing; the second keeps trying once a tenth of a second.
    const auto stopped = std::chrono::steady_clock::now();
    const auto elapsedMs = [stopped] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped)
            .count();
    };
    while (elapsedMs() < takeOverMs + marginMs && !second.ownsMidiLink)
    {
        const auto before = elapsedMs();
        processInBlocks(second, { quiet, quiet }, blockSize);
        if (before < takeOverMs - marginMs)
        {
            ASSERT_FALSE(second.ownsMidiLink) << "took over after " << before << " ms";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(second.ownsMidiLink);
    EXPECT_GE(elapsedMs(), takeOverMs);
}

TEST_F(SingToMidi, ExportsTheRecordingAndReusesTheFileUntilItChanges)
{
    BrantavoxAudioProcessor processor;
    setParameter(processor, "midirecord", 1.0f);
    processor.prepareToPlay(rate, blockSize);
    // An empty recording gives a default File and not a clip without notes.
    EXPECT_EQ(processor.exportRecordedMidi(), juce::File()); // nothing recorded yet

    const auto input = sing(melody);
    processInBlocks(processor, { input, input }, blockSize);
    ASSERT_EQ(processor.getNumRecordedNotes(), static_cast<int>(melody.size()));

    const auto file = processor.exportRecordedMidi();
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_EQ(file.getParentDirectory(), BrantavoxAudioProcessor::getMidiExportFolder());
    // Keeps the export inside the temporary home, away from the user's own folders.
    EXPECT_TRUE(file.isAChildOf(home.folder()));
    EXPECT_TRUE(file.getFileName().startsWith("Quillotone Voice "));
    EXPECT_TRUE(file.hasFileExtension(".mid"));

    std::vector<int> notesOn;
    for (const auto& on : notesOnIn(file))
    {
        EXPECT_EQ(on.channel, 1);
        notesOn.push_back(on.note);
    }
    EXPECT_EQ(notesOn, (std::vector<int> { 60, 64, 67 }));

    // Nothing changed: the same file, and no second one.
    EXPECT_EQ(processor.exportRecordedMidi(), file);
    // Counts the files as well, since an equal path alone would not rule out an extra file.
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles), 1);

    // A new note: a new file beside the first (also within the same second).
    const auto more = sing({ { 69, 0.3 } });
    processInBlocks(processor, { more, more }, blockSize);
    const auto second = processor.exportRecordedMidi();
    ASSERT_TRUE(second.existsAsFile());
    EXPECT_NE(second, file);
    EXPECT_TRUE(file.existsAsFile());

    // A deleted export is written anew.
    ASSERT_TRUE(second.deleteFile());
    // Nothing was recorded since the last export, so the unchanged recording must not be enough to
    // hand back the old path: the file has to exist as well.
    EXPECT_TRUE(processor.exportRecordedMidi().existsAsFile());
}

TEST_F(SingToMidi, ReportsEachExportFailureWithAnEmptyFileAndWritesOnceTheCauseIsGone)
{
    BrantavoxAudioProcessor processor;
    setParameter(processor, "midirecord", 1.0f);
    processor.prepareToPlay(rate, blockSize);
    const auto input = sing({ { 60, 0.4 } });
    processInBlocks(processor, { input, input }, blockSize);
    ASSERT_EQ(processor.getNumRecordedNotes(), 1);

    const auto documents = home.folder().getChildFile("Documents");
    const auto folder = BrantavoxAudioProcessor::getMidiExportFolder();
    ASSERT_EQ(folder, documents.getChildFile("Quillotone"));

    // The documents folder is a file, so the export folder cannot be made.
    ASSERT_TRUE(documents.replaceWithText("not a folder"));
    EXPECT_EQ(processor.exportRecordedMidi(), juce::File());
    ASSERT_TRUE(documents.deleteFile());
    ASSERT_TRUE(documents.createDirectory());

    // The export folder is one in which no file can be created.
    ASSERT_TRUE(juce::File("/proc").createSymbolicLink(folder, true));
    EXPECT_EQ(processor.exportRecordedMidi(), juce::File());
    ASSERT_TRUE(folder.deleteFile());

    // The disk fills up while the clip is written.
    {
        const FileSizeLimit limit(16);
        EXPECT_EQ(processor.exportRecordedMidi(), juce::File());
    }

    // None of them counted as an export: the next one writes the clip.
    const auto file = processor.exportRecordedMidi();
    ASSERT_TRUE(file.existsAsFile());
    ASSERT_EQ(notesOnIn(file).size(), 1u);
    EXPECT_EQ(notesOnIn(file)[0].note, 60);
}

TEST_F(SingToMidi, RestartingTheRecordingClearsItAndRestartsItsTime)
{
    BrantavoxAudioProcessor processor;
    setParameter(processor, "midirecord", 1.0f);
    processor.prepareToPlay(rate, blockSize);
    const auto first = sing(melody);
    processInBlocks(processor, { first, first }, blockSize);
    ASSERT_EQ(processor.getNumRecordedNotes(), static_cast<int>(melody.size()));

    // Switched off: what was recorded stays, and nothing more is added.
    setParameter(processor, "midirecord", 0.0f);
    const auto unrecorded = sing({ { 65, 0.4 } });
    // Also makes the processor run with recording off before it is switched on again.
    processInBlocks(processor, { unrecorded, unrecorded }, blockSize);
    EXPECT_EQ(processor.getNumRecordedNotes(), static_cast<int>(melody.size()));

    // Switched on again: a new recording, timed from its own start.
    setParameter(processor, "midirecord", 1.0f);
    const auto second = sing({ { 69, 0.4 } });
    // 1.5 s and 0.7 s of audio ran before this. Had the time run on, the note would start beyond
    // 4224 ticks.
    processInBlocks(processor, { second, second }, blockSize);
    ASSERT_EQ(processor.getNumRecordedNotes(), 1);

    const auto file = processor.exportRecordedMidi();
    ASSERT_TRUE(file.existsAsFile());
    const auto notesOn = notesOnIn(file);
    ASSERT_EQ(notesOn.size(), 1u);
    EXPECT_EQ(notesOn[0].note, 69);
    // At the default 120 bpm, 0.25 s are 480 ticks: the note starts right after the restart, not
    // after the 3 s of audio that went before.
    EXPECT_LT(notesOn[0].tick, 480.0);
}

TEST(RecordedMidiClip, PlacesNotesOnTicksOfTheHostTempo)
{
    struct Case
    {
        RecordedNote note;
        double bpm;
        double onTick, offTick;
    };
    const Case cases[] = {
        { { 1.0, 0.5, 60, 100, false }, 120.0, 1920.0, 2880.0 },
        { { 1.0, 0.5, 60, 100, false }, 90.0, 1440.0, 2160.0 },
        { { 2.0, 0.0, 62, 90, true }, 120.0, 3840.0, 4320.0 },  // open: 0.25 s
        { { 1.0, 0.0, 64, 80, false }, 120.0, 1920.0, 2112.0 }, // no length: 0.1 s
        { { 1.0, -0.2, 64, 80, false }, 120.0, 1920.0, 2112.0 },
        { { 1.0, 0.5, 60, 100, false }, 0.0, 1920.0, 2880.0 }, // no tempo: 120 bpm
        { { 1.0, 0.5, 60, 100, false }, 1.0, 1920.0, 2880.0 },
        // Tempos outside music: at most 999 bpm (1 s = 15984 ticks); what is no tempo counts as 120.
        { { 1.0, 0.5, 60, 100, false }, 1.5, 24.0, 36.0 },
        { { 1.0, 0.5, 60, 100, false }, 999.0, 15984.0, 23976.0 },
        { { 1.0, 0.5, 60, 100, false }, 999.5, 15984.0, 23976.0 },
        { { 1.0, 0.5, 60, 100, false }, 1e6, 15984.0, 23976.0 },
        { { 1.0, 0.5, 60, 100, false }, std::numeric_limits<double>::infinity(), 1920.0, 2880.0 },
        { { 1.0, 0.5, 60, 100, false }, -120.0, 1920.0, 2880.0 },
        { { 1.0, 0.5, 60, 100, false }, -std::numeric_limits<double>::infinity(), 1920.0, 2880.0 },
        { { 1.0, 0.5, 60, 100, false }, std::numeric_limits<double>::quiet_NaN(), 1920.0, 2880.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "start " << c.note.start << " bpm " << c.bpm);
        const auto clip = makeRecordedMidiClip({ c.note }, c.bpm);
        EXPECT_EQ(clip.getTimeFormat(), 960);
        ASSERT_EQ(clip.getNumTracks(), 1);
        const auto& track = *clip.getTrack(0);
        ASSERT_EQ(track.getNumEvents(), 2);
        EXPECT_TRUE(track.getEventPointer(0)->message.isNoteOn());
        EXPECT_EQ(track.getEventPointer(0)->message.getVelocity(), c.note.velocity);
        EXPECT_DOUBLE_EQ(track.getEventTime(0), c.onTick);
        EXPECT_TRUE(track.getEventPointer(1)->message.isNoteOff());
        EXPECT_DOUBLE_EQ(track.getEventTime(1), c.offTick);
    }
}

TEST(RecordedMidiClip, KeepsTheTicksOfAnHourLongTakeAtAnAbsurdHostTempo)
{
    // An hour in at the 999 bpm ceiling is 57,542,400 ticks; at the 1e6 bpm a broken play head
    // reported it would be 5.76e10, past what JUCE's integer timestamps and MIDI delta times hold.
    const auto clip = makeRecordedMidiClip({ { 3600.0, 0.5, 60, 100, false } }, 1e6);
    juce::MemoryOutputStream out;
    ASSERT_TRUE(clip.writeTo(out, 1));

    juce::MemoryInputStream in(out.getData(), out.getDataSize(), false);
    juce::MidiFile reread;
    ASSERT_TRUE(reread.readFrom(in));
    ASSERT_EQ(reread.getNumTracks(), 1);
    const auto& track = *reread.getTrack(0);
    ASSERT_EQ(track.getNumEvents(), 3); // with the end-of-track event the writer adds
    EXPECT_DOUBLE_EQ(track.getEventTime(0), 57542400.0);
    EXPECT_DOUBLE_EQ(track.getEventTime(1), 57550392.0);
}

TEST_F(SingToMidi, RecordsAtMost8192Notes)
{
    // A line that leaps between two notes every 60 ms makes notes fast; at 11025 Hz the engine
    // gets through the 9,000 or so it takes in a few seconds.
    constexpr double lowRate = 11025.0;
    constexpr double segmentSeconds = 0.06;
    constexpr int segmentsPerPiece = 100;
    const auto leaping = [](double t)
    { return TestSignals::noteToHz(static_cast<int>(t / segmentSeconds) % 2 == 0 ? 60 : 67); };
    const auto piece =
        TestSignals::vowelGlide(lowRate, leaping, static_cast<int>(segmentsPerPiece * segmentSeconds * lowRate));

    BrantavoxAudioProcessor processor;
    setParameter(processor, "midirecord", 1.0f);
    processor.prepareToPlay(lowRate, blockSize);
    constexpr int maxPieces = 120;
    int pieces = 0;
    while (processor.getNumRecordedNotes() < 8192 && pieces++ < maxPieces)
        processInBlocks(processor, { piece, piece }, blockSize);
    ASSERT_EQ(processor.getNumRecordedNotes(), 8192);

    // Full: further notes are dropped, and nothing grows.
    for (int more = 0; more < 3; ++more)
        processInBlocks(processor, { piece, piece }, blockSize);
    EXPECT_EQ(processor.getNumRecordedNotes(), 8192);

    const auto file = processor.exportRecordedMidi();
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_EQ(notesOnIn(file).size(), 8192u);
}
