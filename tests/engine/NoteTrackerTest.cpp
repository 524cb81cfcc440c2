/*
 * Feeds synthetic singing into a NoteTracker and checks which note events come out and on which
 * frame. A SungLine turns held notes, glides and rests into pitch frames, track passes them one by
 * one to the tracker and stamps each event with its frame index, and describe folds the events
 * into text such as "+60 -60 +62". Expected frames are worked out from the durations the tracker
 * reports, so the same test can run at several sample rates. A tracker keeps its state between
 * calls, so cases that share one and need a clean start call reset first.
 */
#include "NoteTracker.h"

#include "NoteNumbers.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr float singingLevel = 0.5f;
// Must match singingLevel: 40 + 87 * sqrt(0.5) is 101.5, sent as 102.
constexpr int velocityAtSingingLevel = 102;
// One cycle lasts 182 ms, about the length of the tracker's 180 ms window, so the median of a full
// window stays close to the held pitch whatever the phase.
constexpr double vibratoHz = 5.5;
constexpr std::uint16_t noChord = 0;

constexpr std::uint16_t dMinorChord = chordMaskOf({ 2, 5, 9 });
constexpr std::uint16_t cMajorChord = chordMaskOf({ 0, 4, 7 });

// Fractions of a semitone are allowed, which is how the tests sing off centre; 69 gives 440 Hz and
// 81 gives 880 Hz.
float hzOf(double midi) { return static_cast<float>(440.0 * std::pow(2.0, (midi - 69.0) / 12.0)); }

// One analysis frame as the pitch engine hands it to the tracker.
struct Frame
{
    float hz;
    int samples;
};

// The frames a singer's line gives: whole frames per segment, the pitch taken at each frame's middle.
class SungLine
{
public:
    SungLine(double sampleRate, int frameSize) : rate(sampleRate), frameSize(frameSize) {}

    // Holds a note, optionally with vibrato of +/- vibratoCents; returns the index of its first frame.
    int hold(double midi, double seconds, double vibratoCents = 0.0)
    {
        // The vibrato runs on line time, not segment time, so its phase carries on across
        // consecutive notes instead of restarting with each.
        return append(seconds,
                      [=, this](double, double lineTime) {
                          return midi + vibratoCents / 100.0 * std::sin(2.0 * std::numbers::pi * vibratoHz * lineTime);
                      });
    }

    // Slides linearly from one pitch to another.
    int glide(double fromMidi, double toMidi, double seconds)
    {
        // The last frame may reach past the end of the segment, and its middle with it, so the
        // position is capped at the target pitch.
        return append(seconds, [=](double segmentTime, double)
                      { return fromMidi + (toMidi - fromMidi) * std::min(segmentTime / seconds, 1.0); });
    }

    // Unvoiced frames.
    int rest(double seconds)
    {
        // NaN cannot be mistaken for a pitch, as 0 could, being a valid MIDI number; append turns
        // it into 0 Hz.
        return append(seconds, [](double, double) { return std::nan(""); });
    }

    // Frames that switch between two notes on every frame.
    int alternate(double firstMidi, double secondMidi, int count)
    {
        const int first = static_cast<int>(list.size());
        for (int i = 0; i < count; ++i)
            list.push_back({ hzOf(i % 2 == 0 ? firstMidi : secondMidi), frameSize });
        return first;
    }

    // Samples from the start of the line to the start of a frame.
    std::int64_t startOf(int frame) const { return std::int64_t { frame } * frameSize; }

    const std::vector<Frame>& frames() const { return list; }

private:
    // Asks midiAt for one pitch per frame, giving it the time within the segment and within the
    // whole line. The duration is rounded up to whole frames: 0.1 s at 44100 Hz with frames of 256
    // is 17.2 frames, so 18 are added. The next segment starts after those, a little later than
    // the seconds alone would say.
    int append(double seconds, const std::function<double(double, double)>& midiAt)
    {
        const int first = static_cast<int>(list.size());
        // The small allowance keeps a duration of whole frames from gaining one through rounding.
        const int count = static_cast<int>(std::ceil(seconds * rate / frameSize - 1e-9));
        for (int i = 0; i < count; ++i)
        {
            const double segmentTime = (i + 0.5) * frameSize / rate;
            const double lineTime = (static_cast<double>(first + i) + 0.5) * frameSize / rate;
            const double midi = midiAt(segmentTime, lineTime);
            list.push_back({ std::isnan(midi) ? 0.0f : hzOf(midi), frameSize });
        }
        return first;
    }

    double rate;
    int frameSize;
    std::vector<Frame> list;
};

struct TimedEvent
{
    NoteEvent event;
    int frame; // index of the frame whose call produced the event
};

// Keeps the tracker's state, so a second call continues where the first stopped, but frame indices
// start at 0 again. The level is the same for every frame, the unvoiced ones included.
std::vector<TimedEvent> track(NoteTracker& tracker, const std::vector<Frame>& frames, float level = singingLevel)
{
    std::vector<TimedEvent> timed;
    std::vector<NoteEvent> events;
    events.reserve(64);
    for (int i = 0; i < static_cast<int>(frames.size()); ++i)
    {
        events.clear();
        tracker.process(frames[i].hz, level, frames[i].samples, events);
        for (const NoteEvent& e : events)
            timed.push_back({ e, i });
    }
    return timed;
}

// Notes of the events as a readable sequence, "+60" for a note-on, "-60" for a note-off.
std::string describe(const std::vector<TimedEvent>& events)
{
    std::ostringstream text;
    for (const TimedEvent& t : events)
        text << (&t == events.data() ? "" : " ") << (t.event.on ? '+' : '-') << t.event.note;
    return text.str();
}

// The events of one note-on, or of a change from one note to another.
std::string noteOnText(int note)
{
    std::ostringstream text;
    text << '+' << note;
    return text.str();
}

// The old note ends before the new one starts, so the expected order is off, then on, as in "+60
// -60 +62".
std::string changeText(int from, int to)
{
    std::ostringstream text;
    text << '+' << from << " -" << from << " +" << to;
    return text.str();
}

// Frames of a given size needed to cover at least a number of samples.
int framesToCover(int samples, int frameSize) { return (samples + frameSize - 1) / frameSize; }

//==============================================================================
struct RateDurations
{
    double rate;
    int onset, release, hop, window, leap, step, grace, medianChange;
};

TEST(NoteTrackerTimes, DerivedFromTheSampleRate)
{
    // Leaving out window, the expected values are 20, 45, 4, 40, 80, 8 and 65 ms in samples,
    // rounded to the nearest with halves up, as 2866.5 gives 2867. The window is 180 ms divided by
    // the hop. At 100 Hz 4 ms is only 0.4 samples, yet the hop is one whole sample, which leaves
    // 18 entries.
    const RateDurations cases[] = {
        { 44100.0, 882, 1985, 176, 45, 1764, 3528, 353, 2867 },
        { 48000.0, 960, 2160, 192, 45, 1920, 3840, 384, 3120 },
        { 96000.0, 1920, 4320, 384, 45, 3840, 7680, 768, 6240 },
        { 22050.0, 441, 992, 88, 45, 882, 1764, 176, 1433 },
        { 100.0, 2, 5, 1, 18, 4, 8, 1, 7 },
    };

    for (const RateDurations& c : cases)
    {
        SCOPED_TRACE(c.rate);
        NoteTracker tracker;
        tracker.prepare(c.rate);
        EXPECT_EQ(tracker.getOnsetSamples(), c.onset);
        EXPECT_EQ(tracker.getReleaseSamples(), c.release);
        EXPECT_EQ(tracker.getHopSamples(), c.hop);
        EXPECT_EQ(tracker.getWindowEntries(), c.window);
        EXPECT_EQ(tracker.getLeapStableSamples(), c.leap);
        EXPECT_EQ(tracker.getStepStableSamples(), c.step);
        EXPECT_EQ(tracker.getGraceLimitSamples(), c.grace);
        EXPECT_EQ(tracker.getMedianChangeSamples(), c.medianChange);
    }
}

TEST(NoteTrackerTimes, ConstructionAndUnusableRatesGiveThoseOf44100)
{
    // Not only zero, negative and non-finite rates fall back: 1.0 does too, while the test above
    // shows 100.0 being used.
    const double unusableRates[] = { 0.0, -48000.0, 1.0, std::nan(""), std::numeric_limits<double>::infinity() };

    NoteTracker constructed;
    // The copy gets every bad rate in turn while the constructed tracker is never prepared, so the
    // checks below cover the fallback and the defaults separately.
    for (NoteTracker tracker = constructed; double rate : unusableRates)
    {
        SCOPED_TRACE(rate);
        tracker.prepare(rate);
        for (const NoteTracker* t : { &tracker, &constructed })
        {
            EXPECT_EQ(t->getOnsetSamples(), 882);
            EXPECT_EQ(t->getReleaseSamples(), 1985);
            EXPECT_EQ(t->getHopSamples(), 176);
            EXPECT_EQ(t->getWindowEntries(), 45);
            EXPECT_EQ(t->getLeapStableSamples(), 1764);
            EXPECT_EQ(t->getStepStableSamples(), 3528);
            EXPECT_EQ(t->getGraceLimitSamples(), 353);
            EXPECT_EQ(t->getMedianChangeSamples(), 2867);
        }
    }
    EXPECT_EQ(constructed.getSoundingNote(), -1);
    EXPECT_EQ(constructed.getTrackedNote(), -1);
}

//==============================================================================
TEST(NoteTrackerVelocity, FromLevel)
{
    // The levels from 0 to 1 fit 40 + 87 * sqrt(level): 0.25 gives 40 + 43.5. Outside that range
    // the result stays at 40 or 127, and NaN ends at the loud side.
    const struct
    {
        float level;
        int velocity;
    } cases[] = {
        { 0.0f, 40 },
        { 0.25f, 84 }, // nint(83.5): halves round away from zero
        { 0.5f, 102 },
        { 1.0f, 127 },
        { std::nanf(""), 127 },
        { 1.5f, 127 },
        { std::numeric_limits<float>::infinity(), 127 },
        { -0.5f, 40 },
        { -std::numeric_limits<float>::infinity(), 40 },
    };

    for (const auto& c : cases)
        EXPECT_EQ(NoteTracker::velocityFromLevel(c.level), c.velocity) << "level " << c.level;
}

TEST(NoteTrackerVelocity, NoteOnCarriesTheVelocityOfItsFrame)
{
    NoteTracker tracker;
    SungLine line(44100.0, 256);
    line.hold(60.0, 0.1);

    const auto events = track(tracker, line.frames(), 0.25f);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event.velocity, 84);
}

TEST(NoteTrackerNotes, ClampNoteLimitsToTheMidiRange)
{
    EXPECT_EQ(clampNote(-5), 0);
    EXPECT_EQ(clampNote(0), 0);
    EXPECT_EQ(clampNote(64), 64);
    EXPECT_EQ(clampNote(127), 127);
    EXPECT_EQ(clampNote(300), 127);
}

//==============================================================================
struct SnapCase
{
    const char* name;
    bool snap;
    int root;
    bool minor;
    std::uint16_t chord;
    int sung;
    int sent;
};

TEST(NoteTrackerSnap, SnapsToTheChordFirstThenToTheKey)
{
    // Snapping takes the nearest allowed note, and a tie goes down unless the upper note is the
    // key's root: 68 lies one semitone from both 67 and 69, and A minor sends 69. Chord tones
    // count only within 0 to 127. For note 1 the nearest A would be -3, so the chord is passed
    // over rather than widened to the A at 9, and C major gives 0.
    const SnapCase cases[] = {
        { "snapping off keeps the note", false, 0, false, dMinorChord, 61, 61 },
        { "C major, C# goes to the lower neighbour C", true, 0, false, noChord, 61, 60 },
        { "C major, a key note stays", true, 0, false, noChord, 64, 64 },
        { "A minor, G# between G and A goes to the root", true, 9, true, noChord, 68, 69 },
        { "D minor chord pulls C# to D", true, 0, false, dMinorChord, 61, 62 },
        { "C major chord, D between C and E goes down", true, 0, false, cMajorChord, 62, 60 },
        { "C major chord, D# goes up to E", true, 0, false, cMajorChord, 63, 64 },
        { "chord tone five semitones up", true, 0, false, chordMaskOf({ 11 }), 66, 71 },
        { "chord tone below 0 is not taken, the key decides", true, 0, false, chordMaskOf({ 9 }), 1, 0 },
        { "chord tone above 127 is not taken, the key decides", true, 0, false, chordMaskOf({ 8 }), 126, 125 },
    };

    for (const SnapCase& c : cases)
    {
        NoteTracker tracker;
        tracker.setSnap(c.snap, c.root, c.minor, c.chord);
        EXPECT_EQ(tracker.snapNote(c.sung), c.sent) << c.name;
    }
}

//==============================================================================
struct RateCase
{
    double rate;
    // All three rates give frames of about 5.8 ms, so frame counts agree: the 20 ms onset takes
    // four frames at each.
    int frameSize; // the pitch engine's sub-block at this rate
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so it
// must stay in the namespace of RateCase.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate << " Hz, frames of " << c.frameSize; }

class NoteTrackerAtRate : public ::testing::TestWithParam<RateCase>
{
protected:
    void SetUp() override { tracker.prepare(GetParam().rate); }

    SungLine newLine() const { return SungLine(GetParam().rate, GetParam().frameSize); }
    int frameSize() const { return GetParam().frameSize; }
    double seconds(int samples) const { return samples / GetParam().rate; }

    NoteTracker tracker;
};

// The lambda names the tests by rate, such as 44100, because a test name may hold only letters,
// digits and underscores, which rules out the PrintTo text.
INSTANTIATE_TEST_SUITE_P(Rates, NoteTrackerAtRate,
                         ::testing::Values(RateCase { 44100.0, 256 }, RateCase { 48000.0, 279 },
                                           RateCase { 96000.0, 558 }),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.rate)); });

TEST(NoteTrackerOnset, SteadyNoteStartsOnceHeldForTheOnsetTime)
{
    const struct
    {
        double rate;
        int frameSize;
        int noteOnFrame; // 1-based
    } cases[] = {
        { 44100.0, 256, 4 }, // 768 < 882 <= 1024
        { 48000.0, 256, 4 }, { 96000.0, 256, 8 }, { 44100.0, 64, 14 }, { 96000.0, 558, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, frames of " << c.frameSize);
        NoteTracker tracker;
        tracker.prepare(c.rate);
        SungLine line(c.rate, c.frameSize);
        line.hold(64.0, 0.2);

        const auto events = track(tracker, line.frames());
        ASSERT_EQ(describe(events), "+64");
        EXPECT_EQ(events[0].frame + 1, c.noteOnFrame);
        EXPECT_EQ(events[0].event.velocity, velocityAtSingingLevel);
    }
}

// Onset time must belong to one candidate note at a time: 60 and 62 replace each other on every
// frame, so neither gets past one frame although each sounds for 200 frames in all.
TEST_P(NoteTrackerAtRate, AlternatingNotesNeverStartButSnappedAlikeTheyDo)
{
    SungLine line = newLine();
    line.alternate(60.0, 62.0, 400);
    EXPECT_EQ(describe(track(tracker, line.frames())), "");

    // 60 and 61 both snap to C in C major, so their time adds up.
    tracker.reset();
    tracker.setSnap(true, 0, false, noChord);
    SungLine snapped = newLine();
    snapped.alternate(60.0, 61.0, 40);
    const auto events = track(tracker, snapped.frames());
    ASSERT_EQ(describe(events), "+60");
    EXPECT_EQ(events[0].frame + 1, framesToCover(tracker.getOnsetSamples(), frameSize()));
}

// A rest pauses the onset count rather than clearing it, even a rest longer than the release time.
// At 44100 Hz the first hold gives two frames, 512 of the 882 samples, so two more frames suffice
// where a fresh start would need four.
TEST_P(NoteTrackerAtRate, OnsetTimeSurvivesAGapBeforeTheNoteStarts)
{
    SungLine line = newLine();
    line.hold(67.0, seconds(tracker.getOnsetSamples() / 2));
    line.rest(0.3);
    const int resumed = line.hold(67.0, 0.1);

    const auto events = track(tracker, line.frames());
    ASSERT_EQ(describe(events), "+67");
    EXPECT_LT(events[0].frame, resumed + framesToCover(tracker.getOnsetSamples(), frameSize()) - 1);
}

TEST_P(NoteTrackerAtRate, ReleaseAfterTheReleaseTimeOfConsecutiveSilence)
{
    std::vector<NoteEvent> events;
    events.reserve(64);
    const int release = tracker.getReleaseSamples();
    const float hz = hzOf(57.0);

    tracker.process(hz, singingLevel, 4 * frameSize(), events);
    ASSERT_EQ(events.size(), 1u);

    // Silence one sample short of the release, then one voiced frame: the count starts again.
    events.clear();
    tracker.process(0.0f, 0.0f, release - 1, events);
    tracker.process(hz, singingLevel, frameSize(), events);
    tracker.process(0.0f, 0.0f, release - 1, events);
    EXPECT_TRUE(events.empty());

    tracker.process(0.0f, 0.0f, 1, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].on);
    EXPECT_EQ(events[0].note, 57);
    EXPECT_EQ(events[0].velocity, 0);
    EXPECT_EQ(tracker.getSoundingNote(), -1);
    EXPECT_EQ(tracker.getTrackedNote(), 57);
}

TEST_P(NoteTrackerAtRate, GapsShorterThanTheReleaseKeepTheNoteLongerOnesEndIt)
{
    const double release = seconds(tracker.getReleaseSamples());
    SungLine line = newLine();
    line.hold(62.0, 0.3);
    // At 44100 Hz this is 1191 samples, rounded up to five frames or 1280 samples, still short of
    // the 1985 of the release.
    line.rest(release * 0.6);
    line.hold(62.0, 0.3);
    const int longGap = line.rest(release * 2.0);
    const int nextNote = line.hold(65.0, 0.3);
    line.rest(release * 2.0);

    const auto events = track(tracker, line.frames());
    ASSERT_EQ(describe(events), "+62 -62 +65 -65");
    // The note-off comes on the frame that completes the release, not at the end of the gap: 1985
    // samples take eight frames of 256, so it is the eighth silent frame.
    EXPECT_EQ(events[1].frame, longGap + framesToCover(tracker.getReleaseSamples(), frameSize()) - 1);
    EXPECT_EQ(events[2].frame, nextNote + framesToCover(tracker.getOnsetSamples(), frameSize()) - 1);
}

//==============================================================================
enum class ChangeRule
{
    step,   // neighbouring semitone held steadily
    leap,   // two semitones or more held steadily
    median, // not centred: only the median of the recent pitches moves the note
};

struct IntervalCase
{
    int interval;
    double offsetSemitones; // how far off centre the new note is sung
    ChangeRule rule;
};

TEST_P(NoteTrackerAtRate, NoteAfterAPauseStartsWithoutTheStabilityOfTheOneBefore)
{
    // A short pick-up note after a pause, then back to the note held before it.
    SungLine line = newLine();
    line.hold(62.0, 0.4);
    line.rest(0.1);
    line.hold(60.0, seconds(tracker.getOnsetSamples()));
    const int back = line.hold(62.0, 0.3);

    const auto events = track(tracker, line.frames());
    ASSERT_EQ(describe(events), "+62 -62 +60 -60 +62");
    // The 62 before the pause lasted far longer than the leap time. Had its count survived, this
    // change would come early; instead it takes the full 1764 samples, seven frames of 256 at
    // 44100 Hz.
    EXPECT_EQ(events[3].frame - back + 1, framesToCover(tracker.getLeapStableSamples(), frameSize()));
}

TEST_P(NoteTrackerAtRate, IntervalsChangeAfterTheirStableTime)
{
    const IntervalCase cases[] = {
        { +1, 0.0, ChangeRule::step },    { -1, 0.0, ChangeRule::step },  { +1, 0.15, ChangeRule::step },
        { +2, 0.0, ChangeRule::leap },    { +4, 0.0, ChangeRule::leap },  { +4, 0.23, ChangeRule::leap },
        { -5, -0.2, ChangeRule::leap },   { +12, 0.0, ChangeRule::leap }, { +1, 0.23, ChangeRule::median },
        { -1, -0.3, ChangeRule::median },
    };

    for (const IntervalCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "interval " << c.interval << " sung " << c.offsetSemitones << " off centre");
        const int from = 62;
        const int to = from + c.interval;
        tracker.reset();
        SungLine line = newLine();
        line.hold(from, 0.3);
        const int change = line.hold(to + c.offsetSemitones, 0.4);

        const auto events = track(tracker, line.frames());
        ASSERT_EQ(describe(events), changeText(from, to));
        EXPECT_EQ(events[1].frame, events[2].frame);
        EXPECT_EQ(tracker.getTrackedNote(), to);

        const int framesOnNewNote = events[1].frame - change + 1;
        if (c.rule == ChangeRule::median)
        {
            // More than half of the 180 ms window must hold the new pitch before the median moves.
            const int medianMoves = (tracker.getWindowEntries() / 2 + 1) * tracker.getHopSamples();
            // At 44100 Hz 23 entries of 176 samples plus 2867 make 6915 samples, or 28 frames.
            // Hops and frames do not line up, hence the tolerance of two frames.
            const int expected = framesToCover(medianMoves + tracker.getMedianChangeSamples(), frameSize());
            EXPECT_NEAR(framesOnNewNote, expected, 2);
        }
        else
        {
            const int stable =
                c.rule == ChangeRule::step ? tracker.getStepStableSamples() : tracker.getLeapStableSamples();
            // A steady change takes at least three frames however long they are. At these rates
            // the time decides: 14 frames for a step, seven for a leap.
            EXPECT_EQ(framesOnNewNote, std::max(3, framesToCover(stable, frameSize())));
        }
    }
}

TEST_P(NoteTrackerAtRate, ShortWobbleKeepsTheStableCountLongerOneRestartsIt)
{
    const struct
    {
        const char* name;
        // One frame of 256 fits into the 353 samples of grace at 44100 Hz; two make 512 and do
        // not.
        int wobbleFrames;
    } cases[] = { { "one frame, within the 8 ms grace", 1 }, { "two frames, beyond the grace", 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int beforeWobble = 5;
        tracker.reset();
        SungLine line = newLine();
        line.hold(60.0, 0.3);
        const int step = line.hold(61.0, seconds(beforeWobble * frameSize()));
        line.hold(61.35, seconds(c.wobbleFrames * frameSize())); // near 61, but off centre
        const int steady = line.hold(61.0, 0.3);

        const auto events = track(tracker, line.frames());
        ASSERT_EQ(describe(events), changeText(60, 61));

        const int needed = framesToCover(tracker.getStepStableSamples(), frameSize());
        // A short wobble is bridged but not counted: five steady frames, the wobble and nine more
        // steady ones put the change at step + 14. After two wobble frames the count starts over
        // at steady, which gives steady + 13.
        const int expected = c.wobbleFrames == 1 ? step + needed + c.wobbleFrames - 1 : steady + needed - 1;
        EXPECT_EQ(events[1].frame, expected);
    }
}

TEST_P(NoteTrackerAtRate, WideTrillIsNotPulledToItsPassingTone)
{
    // Between 60 and 62.4 the voice passes 61.3 briefly: the median lands there, but 61 is held
    // by fewer recent pitches than 60, so it is no note of its own.
    SungLine line = newLine();
    line.hold(60.0, 0.3);
    // Each cycle is eight frames, three low, two passing and three high, so the sorted pitches
    // have 61.3 in the middle. Neither 61.3 nor 62.4 is held for more than three frames in a row,
    // too few for the seven of a leap.
    for (int cycle = 0; cycle < 30; ++cycle)
    {
        line.hold(60.0, seconds(3 * frameSize()));
        line.hold(61.3, seconds(2 * frameSize()));
        line.hold(62.4, seconds(3 * frameSize()));
    }

    EXPECT_EQ(describe(track(tracker, line.frames())), "+60");
}

TEST_P(NoteTrackerAtRate, GlidesLandingOffCentreChangeByTheMedian)
{
    // Never centred on the new note, so only the median can move it; the change is timed from
    // the moment the median's nearest semitone becomes the new note.
    const struct
    {
        const char* name;
        double landing;
        double glideSeconds;
        int note;
    } cases[] = {
        { "slow slide up, landing a quarter tone flat of C#", 60.75, 0.4, 61 },
        { "quick slide up a tone, landing sharp, passing C# on the way", 62.3, 0.15, 62 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        tracker.reset();
        SungLine line = newLine();
        line.hold(60.0, 0.4);
        line.glide(60.0, c.landing, c.glideSeconds);
        line.hold(c.landing, 0.6);

        // The median's note counts as new once the median is more than 0.7 semitones above the old
        // 60 and past the halfway point to the new note. For 61 the first limit decides, 60.7
        // against 60.5; for 62 the second, 61.5.
        const double threshold = std::max(60.0 + 0.7, c.note - 0.5);
        const auto& frames = line.frames();
        int firstAbove = 0;
        // Turns the frequency back into a MIDI pitch, the inverse of hzOf. Both landings lie above
        // their threshold, so the search ends inside the line.
        while (12.0 * std::log2(frames[firstAbove].hz / 440.0) + 69.0 <= threshold)
            ++firstAbove;

        const auto events = track(tracker, frames);
        ASSERT_EQ(describe(events), changeText(60, c.note));

        // In a rising line the median is the pitch half a window back.
        const std::int64_t medianArrives =
            line.startOf(firstAbove) + (tracker.getWindowEntries() / 2) * tracker.getHopSamples();
        const std::int64_t expectedEnd = medianArrives + tracker.getMedianChangeSamples();
        // An event belongs to the end of its frame, after the frame's samples have been counted,
        // so the start of the next frame is the time to compare.
        const std::int64_t changeEnd = line.startOf(events[2].frame + 1);
        EXPECT_NEAR(static_cast<double>(changeEnd), static_cast<double>(expectedEnd), 2.0 * frameSize());
    }
}

TEST_P(NoteTrackerAtRate, MelodyGivesOneNotePerSungNoteWithOrWithoutVibrato)
{
    const int melody[] = { 60, 62, 64, 65, 64, 60, 67 };
    // 40 cents stay under half a semitone, so the nearest note does not change within a held note.
    for (double vibratoCents : { 0.0, 40.0 })
    {
        SCOPED_TRACE(testing::Message() << "vibrato +/-" << vibratoCents << " cents");
        tracker.reset();
        SungLine line = newLine();
        for (int note : melody)
            line.hold(note, 0.4, vibratoCents);
        line.rest(0.1);

        EXPECT_EQ(describe(track(tracker, line.frames())), "+60 -60 +62 -62 +64 -64 +65 -65 +64 -64 +60 -60 +67 -67");
    }
}

TEST_P(NoteTrackerAtRate, VibratoAroundOneNoteGivesOneNote)
{
    for (double vibratoCents : { 25.0, 40.0 })
    {
        SCOPED_TRACE(vibratoCents);
        tracker.reset();
        SungLine line = newLine();
        line.hold(69.0, 2.0, vibratoCents);
        line.rest(0.1);
        EXPECT_EQ(describe(track(tracker, line.frames())), "+69 -69");
    }
}

//==============================================================================
TEST_P(NoteTrackerAtRate, SnappedNotesAreSentWithAndWithoutChord)
{
    const struct
    {
        std::uint16_t chord;
        int sent;
    } cases[] = { { noChord, 60 }, { dMinorChord, 62 } };

    for (const auto& c : cases)
    {
        tracker.reset();
        tracker.setSnap(true, 0, false, c.chord);
        SungLine line = newLine();
        line.hold(61.0, 0.3);
        EXPECT_EQ(describe(track(tracker, line.frames())), noteOnText(c.sent)) << "chord mask " << c.chord;
    }
}

TEST_P(NoteTrackerAtRate, ChangeThatSnapsToTheSoundingNoteIsFollowedSilently)
{
    tracker.setSnap(true, 0, false, noChord);
    SungLine line = newLine();
    line.hold(60.0, 0.3);
    line.hold(61.0, 0.3);

    // 61 snaps to the 60 that already sounds, so nothing is sent. The tracker still moves on to
    // 61, and the sounding and tracked notes differ.
    EXPECT_EQ(describe(track(tracker, line.frames())), "+60");
    EXPECT_EQ(tracker.getSoundingNote(), 60);
    EXPECT_EQ(tracker.getTrackedNote(), 61);
}

TEST_P(NoteTrackerAtRate, KeyChangeResendsTheNoteAfterTheOnsetTime)
{
    tracker.setSnap(true, 0, false, noChord);
    SungLine line = newLine();
    line.hold(61.0, 0.3);
    ASSERT_EQ(describe(track(tracker, line.frames())), "+60");

    // In D major C# is a key note.
    tracker.setSnap(true, 2, false, noChord);
    SungLine after = newLine();
    after.hold(61.0, 0.3);
    const auto events = track(tracker, after.frames());
    ASSERT_EQ(describe(events), "-60 +61");
    // The singer stays on 61, so only the note to send changes, and that takes the onset time
    // rather than the longer step time.
    EXPECT_EQ(events[0].frame + 1, framesToCover(tracker.getOnsetSamples(), frameSize()));
    EXPECT_EQ(events[1].event.velocity, velocityAtSingingLevel);
}

//==============================================================================
TEST_P(NoteTrackerAtRate, ResetAndPrepareEmitNothingAndStartAfresh)
{
    SungLine line = newLine();
    line.hold(72.0, 0.2);
    ASSERT_EQ(describe(track(tracker, line.frames())), "+72");

    // reset has no event list to write to, so the sounding 72 gets no note-off from it. The
    // silence that follows lasts longer than the release and shows that none comes later.
    tracker.reset();
    EXPECT_EQ(tracker.getSoundingNote(), -1);
    SungLine silence = newLine();
    silence.rest(0.5);
    EXPECT_EQ(describe(track(tracker, silence.frames())), "");

    const auto restarted = track(tracker, line.frames());
    ASSERT_EQ(describe(restarted), "+72");
    EXPECT_EQ(restarted[0].frame + 1, framesToCover(tracker.getOnsetSamples(), frameSize()));

    tracker.prepare(GetParam().rate);
    EXPECT_EQ(describe(track(tracker, silence.frames())), "");
}

TEST_P(NoteTrackerAtRate, UnusablePitchesCountAsUnvoiced)
{
    // The smallest positive float is on the list too: a pitch above zero is not enough to count as
    // voiced.
    const float unusable[] = { 0.0f,
                               -220.0f,
                               std::nanf(""),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::denorm_min() };

    SungLine line = newLine();
    line.hold(55.0, 0.2);
    ASSERT_EQ(describe(track(tracker, line.frames())), "+55");

    std::vector<NoteEvent> events;
    events.reserve(64);
    int silent = 0;
    // The count also grows after the call that produces the event, so it includes the releasing
    // frame. Release takes eight frames at each rate, more than the six values, so each value is
    // used at least once. The limit of 1000 stops the loop if no event comes.
    for (int i = 0; events.empty() && i < 1000; ++i, silent += frameSize())
        tracker.process(unusable[i % std::size(unusable)], singingLevel, frameSize(), events);

    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].on);
    EXPECT_EQ(silent, framesToCover(tracker.getReleaseSamples(), frameSize()) * frameSize());
}

TEST_P(NoteTrackerAtRate, ProcessNeverAllocates)
{
    SungLine line = newLine();
    line.hold(60.0, 0.3, 40.0);
    line.glide(60.0, 67.0, 0.3);
    line.hold(67.0, 0.3);
    line.rest(0.02);
    line.hold(66.0, 0.3, 30.0);
    line.alternate(64.0, 66.0, 30);
    line.rest(0.2);
    line.hold(30.0, 0.2);
    std::vector<NoteEvent> events;
    events.reserve(64);
    int eventCount = 0;

    // Built after the line and the reserved vector, so their allocations stay out of the count.
    AllocationCounter counter;
    for (int pass = 0; pass < 2; ++pass)
    {
        tracker.setSnap(pass == 1, 7, false, pass == 1 ? cMajorChord : noChord);
        for (const Frame& f : line.frames())
        {
            events.clear();
            tracker.process(f.hz, singingLevel, f.samples, events);
            eventCount += static_cast<int>(events.size());
        }
        tracker.reset();
    }
    EXPECT_EQ(counter.allocations(), 0u);
    // Keeps the test from passing for lack of work: both passes together must have sent a fair
    // number of events.
    EXPECT_GT(eventCount, 8);
}

TEST(NoteTrackerFrames, TinyAndHugeSampleCounts)
{
    NoteTracker tracker;
    std::vector<NoteEvent> events;
    events.reserve(64);
    const float hz = hzOf(48.0);

    // Counts below one count as one sample.
    for (int i = 0; i < tracker.getOnsetSamples() - 1; ++i)
        tracker.process(hz, singingLevel, i % 2 == 0 ? 0 : -7, events);
    EXPECT_TRUE(events.empty());
    // The calls so far add up to 881 samples, so this zero-length one completes the 882.
    tracker.process(hz, singingLevel, 0, events);
    ASSERT_EQ(events.size(), 1u);

    // Enormous frames neither overflow the counters nor change the outcome.
    constexpr int huge = std::numeric_limits<int>::max();
    events.clear();
    for (int i = 0; i < 4; ++i)
        tracker.process(hz, singingLevel, huge, events);
    EXPECT_TRUE(events.empty());
    // A change needs three frames even when a single one outlasts every time limit.
    tracker.process(hzOf(55.0), singingLevel, huge, events);
    tracker.process(hzOf(55.0), singingLevel, huge, events);
    tracker.process(hzOf(55.0), singingLevel, huge, events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].note, 55);

    events.clear();
    // Two frames, each far beyond the release time, still give a single note-off.
    tracker.process(0.0f, 0.0f, huge, events);
    tracker.process(0.0f, 0.0f, huge, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].on);
}

TEST(NoteTrackerFrames, LongFramesWidenTheWindowToTheLastSixFrames)
{
    // Frames of 2048 samples give more than 11 entries each, so six of them outweigh 180 ms.
    const int frameSize = 2048;
    const struct
    {
        const char* name;
        double sung;
        int firstFrame, lastFrame; // 1-based frames of the new pitch that may carry the change
    } cases[] = {
        { "centred leap: three frames however long", 64.0, 3, 3 },
        { "off-centre step: the median of six frames", 61.3, 4, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NoteTracker tracker;
        SungLine line(44100.0, frameSize);
        line.hold(60.0, 0.5);
        const int change = line.hold(c.sung, 0.5);

        const auto events = track(tracker, line.frames());
        ASSERT_EQ(describe(events), changeText(60, static_cast<int>(std::lround(c.sung))));
        // The off-centre pitch must fill three or four of the six frames before the median moves.
        // The 2867 samples of waiting then take two frames of 2048, counting the one where it
        // moved, which gives the fourth or fifth.
        EXPECT_GE(events[1].frame - change + 1, c.firstFrame);
        EXPECT_LE(events[1].frame - change + 1, c.lastFrame);
    }
}

TEST(NoteTrackerFrames, EvenWindowsTakeTheUpperMiddleAndTiedSupportIsAPeak)
{
    // Frames of one hop add one history entry each. Note 60 starts on its sixth frame (1056 >= 882
    // samples) with six entries. From the sixth entry of the off-centre 61.3 on, the window of
    // twelve has 61.3 as its upper middle value and 61 as many entries as 60: the median's request
    // starts on that frame, and the change comes when the request has lasted medianChangeSamples.
    NoteTracker tracker;
    const int hop = tracker.getHopSamples();
    std::vector<Frame> frames(6, Frame { hzOf(60.0), hop });
    frames.insert(frames.end(), 40, Frame { hzOf(61.3), hop });

    const auto events = track(tracker, frames);
    ASSERT_EQ(describe(events), changeText(60, 61));
    EXPECT_EQ(events[0].frame, 5);
    const int requestStart = 6 + 6 - 1;
    // 2867 samples take 17 frames of 176, counting the one at index 11 that starts the request, so
    // the change falls on index 27.
    EXPECT_EQ(events[2].frame, requestStart + framesToCover(tracker.getMedianChangeSamples(), hop) - 1);
}

TEST(NoteTrackerFrames, PitchesOutsideTheMidiRangeAreClampedWhenSent)
{
    const struct
    {
        float hz;
        int sent;
    } cases[] = { { 2.0f, 0 }, { 20000.0f, 127 } };

    for (const auto& c : cases)
    {
        NoteTracker tracker;
        std::vector<NoteEvent> events;
        events.reserve(64);
        // 1024 samples complete the onset in one call. The pitches lie near MIDI -24.4 and 135.1,
        // well outside 0 to 127, so the sent note must be clamped.
        tracker.process(c.hz, singingLevel, 1024, events);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].note, c.sent);
        EXPECT_NE(tracker.getTrackedNote(), c.sent); // the unsnapped note keeps its true value
    }
}
} // namespace
