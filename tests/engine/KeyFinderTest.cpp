/*
 * Feeds synthetic twelve-bin frames to KeyFinder and compares its answers with values worked out
 * here. The helpers build frames from rotated key profiles or triads. Each accepted update feeds
 * two running profiles: the short-term one drives the public chord field, and the long-term one
 * drives getKey, which answers only after getMinFrames frames. Some tests set that state directly
 * and then call detectChord or getKey, while estimateKey and pearsonCorrelation are also tested
 * without a finder.
 */
#include "KeyFinder.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

// Reaches the finder's state directly where driving it through update would take too long
// (the frame cap) or could not produce the state (an all-zero short-term profile after frames).
struct KeyFinderTestAccess
{
    static void setFrames(KeyFinder& finder, int32_t frames) { finder.frames = frames; }
    // Does not recompute the chord, so a test must call detectChord afterwards to see the effect.
    static void setShortTerm(KeyFinder& finder, const std::array<float, 12>& values) { finder.shortTerm = values; }
    static void setLongTerm(KeyFinder& finder, const std::array<float, 12>& values) { finder.longTerm = values; }
};

// Stays outside the unnamed namespace so that googletest finds it by argument-dependent lookup
// when it prints a failed comparison. The stream is set back to decimal because std::hex would
// otherwise stick.
std::ostream& operator<<(std::ostream& out, const ChordEstimate& chord)
{
    return out << "{root " << chord.root << ", minor " << int(chord.minor) << ", mask 0x" << std::hex << chord.toneMask
               << std::dec << "}";
}

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float recurrenceTolerance = 1.0e-5f;
// With smoothing 0.8, the previous chord keeps 0.8^n of its weight after n frames of the new one.
// The first frame checked has index 5, the sixth update, where about 0.26 of the old chord is
// left.
constexpr int chordSettleFrames = 5;
constexpr float noiseLevel = 0.1f;

struct Key
{
    int32_t root;
    int32_t minor;
};

// C++ keeps the dividend's sign in %, so the extra 12 is needed for negative input: -7 gives -7 %
// 12 = -7, then 5.
int pc(int pitchClass) { return ((pitchClass % 12) + 12) % 12; }

// Bit k stands for pitch class k, and tones past 11 wrap round. Root 9 minor sets bits 9, 0 and 4,
// which is 0x211.
uint16_t triadMask(int root, bool minor)
{
    return static_cast<uint16_t>((1u << pc(root)) | (1u << pc(root + (minor ? 3 : 4))) | (1u << pc(root + 7)));
}

// Key profile of the given key: element k is the rating of pitch class k.
std::array<float, 12> rotatedKeyProfile(Key key)
{
    const auto& profile = key.minor ? KeyFinder::minorKeyProfile : KeyFinder::majorKeyProfile;
    std::array<float, 12> rotated {};
    for (int k = 0; k < 12; ++k)
        rotated[static_cast<size_t>(k)] = profile[static_cast<size_t>(pc(k - key.root))];
    return rotated;
}

// The sum must be above zero, since nothing here guards the division.
Chroma normalisedChroma(std::array<float, 12> values)
{
    float sum = 0.0f;
    for (const float v : values)
        sum += v;
    for (float& v : values)
        v /= sum;
    return values;
}

Chroma triadChroma(int root, bool minor)
{
    Chroma chroma {};
    for (int k = 0; k < 12; ++k)
        if (triadMask(root, minor) & (1u << k))
            chroma[static_cast<size_t>(k)] = 1.0f / 3.0f;
    return chroma;
}

// Triad at full weight with uniform noise up to noiseLevel in the other nine bins.
Chroma noisyTriadChroma(int root, bool minor, std::mt19937& random)
{
    // Noise is drawn for non-chord bins only. Before normalising, the sum lies between 3 and 3.9,
    // so a chord tone keeps at least 0.256 and a noise bin stays below about 0.034.
    std::uniform_real_distribution<float> noise(0.0f, noiseLevel);
    std::array<float, 12> values {};
    const uint16_t mask = triadMask(root, minor);
    for (int k = 0; k < 12; ++k)
        values[static_cast<size_t>(k)] = (mask & (1u << k)) ? 1.0f : noise(random);
    return normalisedChroma(values);
}

// root and minor are taken by reference: they are read after the call that fills them.
void expectKey(bool answered, const int32_t& root, const int32_t& minor, Key expected)
{
    // With by-value parameters the old contents could be copied before the call ran, because C++
    // leaves the evaluation order of arguments open.
    EXPECT_TRUE(answered);
    EXPECT_EQ(root, expected.root);
    EXPECT_EQ(minor, expected.minor);
}

// Compares exactly, without tolerance. A NaN that slipped into a profile also fails, as NaN never
// equals itself. The rate settings are not compared.
void expectSameState(const KeyFinder& a, const KeyFinder& b)
{
    EXPECT_EQ(a.getShortTerm(), b.getShortTerm());
    EXPECT_EQ(a.getLongTerm(), b.getLongTerm());
    EXPECT_EQ(a.getFrames(), b.getFrames());
    EXPECT_EQ(a.chord, b.chord);
}

std::vector<Key> allKeys()
{
    std::vector<Key> keys;
    for (int32_t minor = 0; minor < 2; ++minor)
        for (int32_t root = 0; root < 12; ++root)
            keys.push_back({ root, minor });
    return keys;
}
} // namespace

// The constructor's decay is the rounded 0.9996, while init(43.0) computes exp(-1/2580), about
// 0.999612. Tests that skip init therefore run with a slightly different memory.
TEST(KeyFinderTest, ConstructionMatchesFortyThreeFramesPerSecond)
{
    const KeyFinder finder;
    EXPECT_EQ(finder.getMinFrames(), 129);
    EXPECT_EQ(finder.getFrames(), 0);
    EXPECT_EQ(finder.getShortSmoothing(), 0.8f);
    EXPECT_EQ(finder.getLongDecay(), 0.9996f);
    EXPECT_EQ(finder.chord, ChordEstimate {});
    EXPECT_EQ(finder.chord.root, -1);
}

TEST(KeyFinderTest, InitDerivesAnswerDelayAndMemoryFromTheFrameRate)
{
    struct Case
    {
        double fps;
        int32_t minFrames;
        double effectiveFps;
    };
    // The expected delay is three seconds of frames, rounded up: 3 * 43.066 = 129.198 gives 130,
    // and 3 * 0.51 = 1.53 gives 2. A rate that is not finite or not above 0.5 falls back to 43.
    const Case cases[] = {
        { 43.0, 129, 43.0 },
        { 43.066, 130, 43.066 },
        { 43.06640625, 130, 43.06640625 },
        { 23.4375, 71, 23.4375 },
        { 0.51, 2, 0.51 },
        { 0.5, 129, 43.0 }, // not above 0.5
        { 0.0, 129, 43.0 },
        { -3.0, 129, 43.0 },
        { std::numeric_limits<double>::quiet_NaN(), 129, 43.0 },
        { std::numeric_limits<double>::infinity(), 129, 43.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fps << " frames per second");
        KeyFinder finder;
        finder.init(c.fps);
        EXPECT_EQ(finder.getMinFrames(), c.minFrames);
        EXPECT_EQ(finder.getLongDecay(), static_cast<float>(std::exp(-1.0 / (60.0 * c.effectiveFps))));
        EXPECT_EQ(finder.getShortSmoothing(), 0.8f);
    }
}

TEST(KeyFinderTest, InitAndResetClearHistoryButResetKeepsRateSettings)
{
    KeyFinder finder;
    finder.init(23.4375);
    for (int i = 0; i < 10; ++i)
        finder.update(triadChroma(2, true));
    // Proves that there is history to clear; otherwise the checks after reset could pass on a
    // finder that never changed.
    ASSERT_EQ(finder.chord.root, 2);

    finder.reset();
    EXPECT_EQ(finder.getFrames(), 0);
    EXPECT_EQ(finder.chord, ChordEstimate {});
    EXPECT_EQ(finder.getShortTerm(), (std::array<float, 12> {}));
    EXPECT_EQ(finder.getLongTerm(), (std::array<float, 12> {}));
    EXPECT_EQ(finder.getMinFrames(), 71);
    EXPECT_EQ(finder.getLongDecay(), static_cast<float>(std::exp(-1.0 / (60.0 * 23.4375))));

    for (int i = 0; i < 10; ++i)
        finder.update(triadChroma(2, true));
    finder.init(43.0);
    EXPECT_EQ(finder.getFrames(), 0);
    EXPECT_EQ(finder.chord, ChordEstimate {});
    EXPECT_EQ(finder.getLongTerm(), (std::array<float, 12> {}));
}

TEST(KeyFinderTest, UpdateSmoothsShortTermAndLeaksLongTerm)
{
    KeyFinder finder;
    finder.init(43.0);

    // Independent double-precision model of the two profiles.
    std::array<double, 12> shortModel {}, longModel {};
    // Taken from the finder's own float, so that rounding of the setting does not count as an
    // error of the recurrence.
    const double decay = finder.getLongDecay();
    std::mt19937 random(5);
    std::uniform_real_distribution<float> bin(0.0f, 3.0f);

    for (int frame = 0; frame < 300; ++frame)
    {
        Chroma chroma {};
        double sum = 0.0;
        for (float& v : chroma)
        {
            v = bin(random);
            sum += v;
        }
        for (size_t k = 0; k < 12; ++k)
        {
            const double u = chroma[k] / sum;
            shortModel[k] += (u - shortModel[k]) * 0.2;
            longModel[k] = decay * longModel[k] + u;
        }
        finder.update(chroma);
    }

    EXPECT_EQ(finder.getFrames(), 300);
    for (size_t k = 0; k < 12; ++k)
    {
        EXPECT_NEAR(finder.getShortTerm()[k], shortModel[k], recurrenceTolerance);
        // The tolerance is relative here because the long-term bins are leaky sums, not averages:
        // after 300 frames they are near 23.6 each, while short-term bins stay below 1.
        EXPECT_NEAR(finder.getLongTerm()[k], longModel[k], recurrenceTolerance * longModel[k]);
    }
}

TEST(KeyFinderTest, FramesWithNothingValidChangeNothing)
{
    KeyFinder finder;
    // Gives the finder a non-empty state first, so that a rejected frame which cleared or decayed
    // it would be noticed.
    for (int i = 0; i < 3; ++i)
        finder.update(triadChroma(9, true));
    const KeyFinder before = finder;

    Chroma allZero {}, allNegative {}, allNaN {}, overflowing {};
    allNegative.fill(-0.5f);
    allNaN.fill(notANumber);
    overflowing.fill(3.0e38f); // each finite, but the sum overflows

    for (const auto& frame : { allZero, allNegative, allNaN, overflowing })
    {
        finder.update(frame);
        expectSameState(finder, before);
    }
}

TEST(KeyFinderTest, InvalidEntriesCountAsZeroAndTheRestIsNormalised)
{
    KeyFinder finder;
    const Chroma frame { notANumber, 0.2f, -1.0f, infinity, 0.6f, -infinity, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    finder.update(frame);

    EXPECT_EQ(finder.getFrames(), 1);
    const float weight = 1.0f - finder.getShortSmoothing();
    // Only 0.2 and 0.6 survive; divided by their sum 0.8 they become 0.25 and 0.75. Starting from
    // empty, the short-term profile takes one fifth of that, 0.05 and 0.15.
    const std::array<float, 12> expectedLong {
        0.0f, 0.25f, 0.0f, 0.0f, 0.75f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f
    };
    for (size_t k = 0; k < 12; ++k)
    {
        EXPECT_FLOAT_EQ(finder.getLongTerm()[k], expectedLong[k]);
        EXPECT_FLOAT_EQ(finder.getShortTerm()[k], expectedLong[k] * weight);
    }
}

TEST(KeyFinderTest, FrameCountStopsAtTwoToTheThirtieth)
{
    KeyFinder finder;
    // The first update reaches the limit and the next two must leave the count there.
    KeyFinderTestAccess::setFrames(finder, KeyFinder::frameCountLimit - 1);
    for (int i = 0; i < 3; ++i)
        finder.update(triadChroma(0, false));
    EXPECT_EQ(finder.getFrames(), 1073741824);
}

TEST(KeyFinderTest, EachRotatedKeyProfileYieldsItsKey)
{
    for (const Key key : allKeys())
    {
        SCOPED_TRACE(testing::Message() << "root " << key.root << (key.minor ? " minor" : " major"));
        const auto profile = rotatedKeyProfile(key);

        // -7 is never a valid result, so an output left unwritten shows up as a failure.
        int32_t root = -7, minor = -7;
        expectKey(KeyFinder::estimateKey(profile, root, minor), root, minor, key);

        // The same profile streamed as frames: no answer until minFrames, then the key.
        KeyFinder finder;
        finder.init(43.0);
        const Chroma frame = normalisedChroma(profile);
        for (int i = 0; i < finder.getMinFrames() - 1; ++i)
            finder.update(frame);

        // The outputs still hold the key found above, so this also checks that a refusal
        // overwrites them with -1 and 0. A refused estimateKey on an empty profile gives 0 and 0
        // instead.
        EXPECT_FALSE(finder.getKey(root, minor));
        EXPECT_EQ(root, -1);
        EXPECT_EQ(minor, 0);

        finder.update(frame);
        expectKey(finder.getKey(root, minor), root, minor, key);
    }
}

TEST(KeyFinderTest, FlatAndEmptyProfiles)
{
    const std::array<float, 12> flat { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    const std::array<float, 12> empty {};
    int32_t root = -7, minor = -7;

    // No spread: every correlation is 0 and the first candidate, C major, wins.
    expectKey(KeyFinder::estimateKey(flat, root, minor), root, minor, { 0, 0 });

    root = minor = -7;
    EXPECT_FALSE(KeyFinder::estimateKey(empty, root, minor));
    EXPECT_EQ(root, 0);
    EXPECT_EQ(minor, 0);

    // estimateKey rejects the whole profile for one non-finite entry, whereas update counts such
    // an entry as zero and uses the rest.
    std::array<float, 12> unusable = rotatedKeyProfile({ 4, 0 });
    unusable[3] = infinity;
    EXPECT_FALSE(KeyFinder::estimateKey(unusable, root, minor));
    unusable[3] = notANumber;
    EXPECT_FALSE(KeyFinder::estimateKey(unusable, root, minor));

    // The minor bias lifts every minor score above the equal major ones: C minor comes first.
    KeyFinder finder;
    const Chroma flatFrame = normalisedChroma(flat);
    for (int i = 0; i < finder.getMinFrames(); ++i)
        finder.update(flatFrame);
    expectKey(finder.getKey(root, minor), root, minor, { 0, 1 });

    // Flat long-term values that do not sum exactly to a multiple of their mean.
    KeyFinderTestAccess::setLongTerm(
        finder, { 10.7f, 10.7f, 10.7f, 10.7f, 10.7f, 10.7f, 10.7f, 10.7f, 10.7f, 10.7f, 10.7f, 10.7f });
    // Rounding can leave the computed mean slightly off the bins. That tiny spread must still
    // count as none, or it could produce a false correlation. The frame count from the loop above
    // remains, so getKey answers.
    expectKey(finder.getKey(root, minor), root, minor, { 0, 1 });
}

TEST(KeyFinderTest, PureTriadsYieldTheirChordsWithMasks)
{
    for (int root = 0; root < 12; ++root)
        for (const bool minor : { false, true })
        {
            SCOPED_TRACE(testing::Message() << "root " << root << (minor ? " minor" : " major"));
            KeyFinder finder;
            // One frame is enough: from an empty start the short-term profile is just the triad
            // scaled by 0.2, with no older chord mixed in.
            finder.update(triadChroma(root, minor));
            EXPECT_EQ(finder.chord.root, root);
            EXPECT_EQ(finder.chord.minor, minor ? 1 : 0);
            EXPECT_EQ(finder.chord.toneMask, triadMask(root, minor));
        }
}

TEST(KeyFinderTest, FlatShortTermIsCMajorAndEmptyShortTermIsNoChord)
{
    KeyFinder finder;
    finder.update(normalisedChroma({ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }));
    EXPECT_EQ(finder.chord, (ChordEstimate { 0, 0, 0b000010010001 }));

    KeyFinderTestAccess::setShortTerm(finder,
                                      { 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f });
    finder.detectChord();
    EXPECT_EQ(finder.chord, (ChordEstimate { 0, 0, 0b000010010001 }));

    KeyFinderTestAccess::setShortTerm(finder, {});
    finder.detectChord();
    EXPECT_EQ(finder.chord, ChordEstimate {});
}

TEST(KeyFinderTest, PearsonCorrelationMatchesDoublePrecision)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-2.0f, 5.0f);

    for (int trial = 0; trial < 20; ++trial)
    {
        float a[12], b[12];
        for (int i = 0; i < 12; ++i)
        {
            a[i] = value(random);
            b[i] = value(random);
        }

        double ma = 0.0, mb = 0.0;
        for (int i = 0; i < 12; ++i)
        {
            ma += a[i] / 12.0;
            mb += b[i] / 12.0;
        }
        double num = 0.0, va = 0.0, vb = 0.0;
        for (int i = 0; i < 12; ++i)
        {
            num += (a[i] - ma) * (b[i] - mb);
            va += (a[i] - ma) * (a[i] - ma);
            vb += (b[i] - mb) * (b[i] - mb);
        }
        EXPECT_NEAR(pearsonCorrelation(a, b, 12), num / std::sqrt(va * vb), 1.0e-5);
    }

    const float ramp[4] = { 1, 2, 3, 4 };
    const float scaled[4] = { 10, 20, 30, 40 };
    const float reversed[4] = { 4, 3, 2, 1 };
    const float constant[4] = { 2, 2, 2, 2 };
    EXPECT_NEAR(pearsonCorrelation(ramp, scaled, 4), 1.0f, 1.0e-6f);
    EXPECT_NEAR(pearsonCorrelation(ramp, reversed, 4), -1.0f, 1.0e-6f);
    // A constant input has no variance, so the plain formula would divide zero by zero; the
    // function must return exactly 0.
    EXPECT_EQ(pearsonCorrelation(ramp, constant, 4), 0.0f);
    EXPECT_EQ(pearsonCorrelation(ramp, ramp, 0), 0.0f);
    EXPECT_EQ(pearsonCorrelation(nullptr, ramp, 4), 0.0f);
}

TEST(KeyFinderTest, ProgressionInEveryKeyGivesKeyAndChords)
{
    // I-IV-V-I in major keys; i-iv-V-i (harmonic minor dominant) in minor keys.
    constexpr int framesPerChord = 32;
    // Gives 4 * 4 * 32 = 512 frames per key. One cycle is 128 frames and getMinFrames is 129, so
    // key checks begin only once every chord has been heard.
    constexpr int cycles = 4;

    for (const Key key : allKeys())
    {
        SCOPED_TRACE(testing::Message() << "root " << key.root << (key.minor ? " minor" : " major"));
        struct Chord
        {
            int root;
            bool minor;
        };
        const bool m = key.minor != 0;
        // Roots are left unreduced and may reach 18, hence the pc call in the comparison below.
        const Chord progression[] = { { key.root, m }, { key.root + 5, m }, { key.root + 7, false }, { key.root, m } };

        KeyFinder finder;
        finder.init(43.0);
        std::mt19937 random(static_cast<unsigned>(100 + key.root + 12 * key.minor));
        int frame = 0;
        // Counting keeps a failing key to at most two messages instead of one per frame.
        int wrongKeyFrames = 0, wrongChordFrames = 0;

        for (int cycle = 0; cycle < cycles; ++cycle)
            for (const auto& chord : progression)
                for (int i = 0; i < framesPerChord; ++i, ++frame)
                {
                    finder.update(noisyTriadChroma(chord.root, chord.minor, random));

                    // Frames after a change may still show the previous chord (the smoothing lags).
                    const bool settled = i >= chordSettleFrames || (cycle == 0 && &chord == progression);
                    if (settled &&
                        (finder.chord.root != pc(chord.root) || finder.chord.minor != (chord.minor ? 1 : 0) ||
                         finder.chord.toneMask != triadMask(chord.root, chord.minor)))
                        ++wrongChordFrames;

                    int32_t root = -1, minor = 0;
                    const bool answered = finder.getKey(root, minor);
                    if (frame + 1 >= finder.getMinFrames() && (!answered || root != key.root || minor != key.minor))
                        ++wrongKeyFrames;
                }

        EXPECT_EQ(wrongKeyFrames, 0);
        EXPECT_EQ(wrongChordFrames, 0);
    }
}

TEST(KeyFinderTest, UpdateAndKeyQueriesDoNotAllocate)
{
    KeyFinder finder;
    finder.init(43.066);
    const auto profile = rotatedKeyProfile({ 7, 0 });
    const Chroma frame = normalisedChroma(profile);

    // Created after the finder and its input are ready, so the setup is not counted.
    AllocationCounter counter;
    int32_t root = 0, minor = 0;
    // 200 frames exceed the 130 needed at this rate, so getKey runs its full estimate rather than
    // refusing early.
    for (int i = 0; i < 200; ++i)
        finder.update(frame);
    finder.getKey(root, minor);
    KeyFinder::estimateKey(profile, root, minor);
    EXPECT_EQ(counter.allocations(), 0u);
}
