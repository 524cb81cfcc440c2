/*
 * Checks how a detected note is moved to an allowed one, at three levels: to a scale, to a song
 * key with an optional chord, and through the engine's choice between the two. Tables of
 * hand-worked cases pin down ties and out-of-range arguments, while sweeps compare the results
 * with slower searches written out here. One sweep builds its allowed notes from the scale table
 * under test, so separate tests hold that table to rows spelled out by hand. Results are whole
 * notes, or the input itself, so they are compared exactly.
 */
#include "PitchEngine.h"
#include "ScaleQuantiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Bit n stands for pitch class n, so { 0, 4, 7 } gives 1 + 16 + 128 = 145.
constexpr std::uint16_t cMajorChord = chordMaskOf({ 0, 4, 7 });
constexpr std::uint16_t dMinorChord = chordMaskOf({ 2, 5, 9 });

struct ScaleCase
{
    const char* what;
    float note;
    // Any integer is a valid root and counts mod 12: 14 and -10 both mean 2. At 60.6 that moves
    // the answer from 60 (root 0) to 61, so a root that was ignored would show.
    int root;
    int scale;
    float expected;
};

const ScaleCase scaleCases[] = {
    { "C major: 61 is not in the scale, 60 is nearest", 60.5f, 0, 1, 60.0f },
    { "chromatic tie: the lower note wins", 61.5f, 0, 0, 61.0f },
    { "scale 9 counts as chromatic", 61.4f, 0, 9, 61.0f },
    { "scale -1 counts as chromatic", 61.6f, 0, -1, 62.0f },
    { "root 14 is D: C# belongs to D major", 60.6f, 14, 1, 61.0f },
    { "root -10 is D as well", 60.6f, -10, 1, 61.0f },
    { "C major tie between B and C: the lower wins", 71.5f, 0, 1, 71.0f },
    { "blues: C is nearer than A# to a sharp B", 71.6f, 0, 8, 72.0f },
    { "pentatonic gap of three semitones", 65.4f, 0, 6, 64.0f },
    { "negative note numbers keep their pitch classes", -10.6f, 0, 1, -10.0f },
};

TEST(ScaleQuantiser, ScaleCases)
{
    for (const auto& c : scaleCases)
        EXPECT_EQ(quantiseToScale(c.note, c.root, c.scale), c.expected) << c.what;
}

TEST(ScaleQuantiser, NonFiniteNotesComeBackUnchanged)
{
    const float inf = std::numeric_limits<float>::infinity();
    // NaN compares unequal even to itself, so this one needs isnan where the infinities can use
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(quantiseToScale(std::numeric_limits<float>::quiet_NaN(), 0, 1)));
    EXPECT_EQ(quantiseToScale(inf, 0, 1), inf);
    EXPECT_EQ(quantiseToScale(-inf, 3, 2), -inf);
    // A finite note, but far beyond the range of int, so it too must come back before any
    // conversion to a whole note number.
    EXPECT_EQ(quantiseToScale(3.0e30f, 0, 1), 3.0e30f);
}

// The reference searches a wide range of whole notes in double precision, the lower note winning ties.
float nearestAllowedNote(double x, const bool (&allowed)[12])
{
    // Every pitch class recurs within 12 notes, so 24 either way is sure to hold the nearest
    // allowed note. At least one entry of allowed must be true, or the result is 0.
    const int lowest = static_cast<int>(std::floor(x)) - 24;
    double bestDistance = 1e9;
    int best = 0;
    for (int m = lowest; m <= lowest + 48; ++m)
    {
        const double distance = std::fabs(m - x);
        // The strict comparison with m rising is what gives ties to the lower note: for 61.5 with
        // all classes allowed, 61 is taken at 0.5 and 62, also at 0.5, does not replace it.
        if (allowed[pitchClassOf(m)] && distance < bestDistance)
        {
            bestDistance = distance;
            best = m;
        }
    }
    return static_cast<float>(best);
}

TEST(ScaleQuantiser, EveryScaleAtEveryRootMatchesNearestNote)
{
    // The last two lie outside 0 to 11 and wrap: -13 to 11 and 25 to 1.
    const int roots[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -13, 25 };
    for (int scale = -1; scale <= scaleCount; ++scale)
        for (int root : roots)
        {
            // The loop runs one past each end of the table, and both of those indices must behave
            // as row 0, the chromatic scale.
            const auto& row = scaleTable[(scale >= 0 && scale < scaleCount) ? scale : 0];
            bool allowed[12] = {};
            for (int i = 0; i < row.count; ++i)
                allowed[pitchClassOf(row.steps[i] + root)] = true;

            // A grid of twentieths hits every tie at .5 exactly and values in between.
            for (int step = -200; step <= 2600; ++step)
            {
                // Covers notes -10 to 130. Most twentieths are inexact as floats, but both
                // searches receive the same rounded x, so exact equality still holds.
                const float x = static_cast<float>(step / 20.0);
                ASSERT_EQ(quantiseToScale(x, root, scale), nearestAllowedNote(x, allowed))
                    << "note " << x << " root " << root << " scale " << scale;
            }
        }
}

TEST(ScaleQuantiser, TableHoldsTheNineScales)
{
    // A new scale needs an entry here and in scaleRows; without one its count here would be 0 and
    // the test would fail.
    const int counts[scaleCount] = { 12, 7, 7, 7, 7, 7, 5, 5, 6 };
    for (int s = 0; s < scaleCount; ++s)
    {
        EXPECT_EQ(scaleTable[s].count, counts[s]) << scaleNames[s];
        EXPECT_EQ(scaleTable[s].steps[0], 0) << scaleNames[s];
        for (int i = 1; i < scaleTable[s].count; ++i)
            EXPECT_LT(scaleTable[s].steps[i - 1], scaleTable[s].steps[i]) << scaleNames[s];
        // Slots past count hold 0, which looks like the root, so readers of a row must stop at
        // count.
        for (int i = scaleTable[s].count; i < 12; ++i)
            EXPECT_EQ(scaleTable[s].steps[i], 0) << scaleNames[s];
    }
    EXPECT_EQ(std::string(scaleNames[3]), "Harmonic Minor");
    // The seventh step is what separates this row from Minor, which has 10 here.
    EXPECT_EQ(scaleTable[3].steps[6], 11);
}

// The nine rows as the scale parameter lists them, written out: name, then the steps above the root.
struct ScaleRow
{
    const char* name;
    std::vector<int> steps;
};

const ScaleRow scaleRows[scaleCount] = {
    { "Chromatic", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
    { "Major", { 0, 2, 4, 5, 7, 9, 11 } },
    { "Minor", { 0, 2, 3, 5, 7, 8, 10 } },
    { "Harmonic Minor", { 0, 2, 3, 5, 7, 8, 11 } },
    { "Dorian", { 0, 2, 3, 5, 7, 9, 10 } },
    { "Mixolydian", { 0, 2, 4, 5, 7, 9, 10 } },
    { "Major Pentatonic", { 0, 2, 4, 7, 9 } },
    { "Minor Pentatonic", { 0, 3, 5, 7, 10 } },
    { "Blues", { 0, 3, 5, 6, 7, 10 } },
};

TEST(ScaleQuantiser, TableRowsAreTheNineScalesStepByStep)
{
    for (int s = 0; s < scaleCount; ++s)
    {
        const auto& expected = scaleRows[s];
        EXPECT_EQ(std::string(scaleNames[s]), expected.name) << "row " << s;
        std::vector<int> steps(scaleTable[s].steps, scaleTable[s].steps + 12);
        std::vector<int> written = expected.steps;
        // Pads to the table's 12 fixed slots, so unused ones are compared too. The count below is
        // therefore taken from the unpadded row.
        written.resize(12, 0);
        EXPECT_EQ(scaleTable[s].count, static_cast<int>(expected.steps.size())) << expected.name;
        EXPECT_EQ(steps, written) << expected.name;
    }
}

// Every scale at root C quantises to the nearest note of its written row, the lower one on ties.
TEST(ScaleQuantiser, WrittenRowsDecideTheNearestNote)
{
    for (int s = 0; s < scaleCount; ++s)
        for (float x = 48.0f; x < 72.0f; x += 0.25f)
        {
            bool allowed[12] = {};
            for (int step : scaleRows[s].steps)
                allowed[step] = true;
            EXPECT_EQ(quantiseToScale(x, 0, s), nearestAllowedNote(x, allowed)) << scaleRows[s].name << " at " << x;
        }
}

// Ties here do not go to the lower note as in quantiseToScale. A chord tone wins first, then the
// key note that comes earlier in the scale counted from the root: in A minor, 68 lies between 67
// (step 10) and 69 (step 0), and 69 wins.
struct SongKeyCase
{
    const char* what;
    int note;
    int root;
    bool minor;
    // Zero means no chord, leaving ties to the scale order.
    std::uint16_t chordMask;
    int expected;
};

const SongKeyCase songKeyCases[] = {
    { "C and D equally near: C comes first", 61, 0, false, 0, 60 },
    { "a D minor chord wins the tie for D", 61, 0, false, dMinorChord, 62 },
    { "B is in C major", 71, 0, false, 0, 71 },
    { "A before B at equal distance", 70, 0, false, 0, 69 },
    { "A minor: F before G at equal distance", 66, 9, true, 0, 65 },
    { "A minor: a C major chord wins the tie for G", 66, 9, true, cMajorChord, 67 },
    { "A minor: the tonic above beats the seventh below", 68, 9, true, 0, 69 },
    { "a chord tone never beats a nearer key note", 62, 0, false, chordMaskOf({ 4 }), 62 },
    { "two chord tones equally near: the first key note wins", 61, 0, false, chordMaskOf({ 0, 2 }), 60 },
    { "roots are taken mod 12", 61, 12, false, 0, 60 },
    { "negative roots too", 61, -12, false, dMinorChord, 62 },
    { "negative notes", -11, 0, false, 0, -12 },
};

TEST(ScaleQuantiser, SongKeyCases)
{
    for (const auto& c : songKeyCases)
        EXPECT_EQ(quantiseToSongKey(c.note, c.root, c.minor, c.chordMask), c.expected) << c.what;
}

// Whatever the tie order among plain key notes, the result must be a key note at the smallest
// distance, and a chord tone whenever one lies at that distance.
TEST(ScaleQuantiser, SongKeyIsNearestKeyNoteWithChordTonesWinningTies)
{
    // No chord, two triads, a chord partly outside many keys, and all twelve notes, where the mask
    // can no longer separate two tied candidates.
    const std::uint16_t masks[] = { 0, cMajorChord, dMinorChord, chordMaskOf({ 1, 6, 11 }), 0x0fff };
    for (int minor = 0; minor < 2; ++minor)
        for (int root = 0; root < 12; ++root)
            for (std::uint16_t mask : masks)
                for (int note = -30; note <= 160; ++note)
                {
                    // Row 1 is Major and row 2 Minor, the two scales a song key can have.
                    const auto& row = scaleTable[minor ? 2 : 1];
                    auto inKey = [&](int m)
                    {
                        for (int i = 0; i < row.count; ++i)
                            if (pitchClassOf(m - root - row.steps[i]) == 0)
                                return true;
                        return false;
                    };
                    auto isChordTone = [&](int m) { return ((mask >> pitchClassOf(m)) & 1) != 0; };

                    // Widens one semitone at a time on both sides. Neither scale has a gap above
                    // two semitones, so this ends at 0 or 1: for 61 in C major, 60 and 62 are both
                    // found at 1.
                    int distance = 0;
                    while (!inKey(note - distance) && !inKey(note + distance))
                        ++distance;
                    const bool chordAtDistance = (inKey(note - distance) && isChordTone(note - distance)) ||
                                                 (inKey(note + distance) && isChordTone(note + distance));

                    const int result = quantiseToSongKey(note, root, minor != 0, mask);
                    ASSERT_TRUE(inKey(result)) << note << " root " << root;
                    ASSERT_EQ(std::abs(result - note), distance) << note << " root " << root;
                    if (chordAtDistance)
                    {
                        ASSERT_TRUE(isChordTone(result)) << note << " root " << root << " mask " << mask;
                    }
                }
}

struct TargetCase
{
    const char* what;
    bool useSongKey;
    std::uint16_t chordMask;
    // When on, the search is for chord tones alone and may leave a note that is already in the
    // key: 62 goes to 60. When off, the mask only settles ties between key notes.
    bool chordLock;
    float detected;
    // In the last two cases the nearest chord tones, 132 and -5, lie 5 semitones away outside 0 to
    // 127. The limit itself is expected, not the chord tone 7 semitones away inside the range (120
    // or 7).
    float expected;
};

// Key C major for the scale quantiser and song key C major throughout.
const TargetCase targetCases[] = {
    { "key and scale when the song key is off", false, cMajorChord, true, 63.4f, 64.0f },
    { "chord lock: 63 and 62 fail, 64 is a chord tone", true, cMajorChord, true, 63.0f, 64.0f },
    { "chord lock: 60 is found before 64 at distance 2", true, cMajorChord, true, 62.0f, 60.0f },
    { "chord lock rounds halves away from zero first", true, cMajorChord, true, 62.5f, 64.0f },
    { "chord lock off: chord tones still win key ties", true, dMinorChord, false, 61.2f, 62.0f },
    { "chord lock with an empty mask uses the key", true, 0, true, 61.0f, 60.0f },
    { "chord lock looks no further than note 127", true, chordMaskOf({ 0 }), true, 126.6f, 127.0f },
    { "chord lock looks no lower than note 0", true, chordMaskOf({ 7 }), true, 0.2f, 0.0f },
};

TEST(ScaleQuantiser, TargetCases)
{
    // One engine serves all cases. The scale key is set once, and each case passes every song key
    // argument again, so no setting carries over from the case before.
    PitchEngine engine;
    engine.create();
    engine.setKey(0, 1);
    for (const auto& c : targetCases)
    {
        engine.setSongKey(c.useSongKey, 0, false, c.chordMask, c.chordLock);
        EXPECT_EQ(engine.chooseTargetNote(c.detected), c.expected) << c.what;
    }
}
} // namespace
