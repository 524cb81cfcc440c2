// Auto Key: the sung pitch-class histogram, the key it gives (or the song's key from a connected
// listener), the messages, and Reset.

#include "ProcessorHarness.h"

#include "TestSignals.h"

#include "OwnerToken.h"
#include "RecordOwnership.h"
#include "SharedRecordLink.h"
#include "SongKeyExchange.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using ProcessorHarness::setParameter;

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

// The tests compare whole messages, so these texts must match the processor's letter for letter.
const char* const tooLittleSinging = "Sing a few lines first, then press Auto Key again.";
const char* const emptyProfile = "Couldn't hear enough notes yet. Keep singing.";

using Histogram = std::array<float, 12>;

// Stands for that much singing, as the audio thread would have counted it.
void setHistogram(BrantavoxAudioProcessor& processor, const Histogram& seconds)
{
    // The twelve classes and their total change under one lock, so a reader holding the same lock
    // never sees a total that disagrees with its parts.
    const juce::SpinLock::ScopedLockType lock(processor.keyHistogramLock);
    float total = 0.0f;
    for (size_t pc = 0; pc < 12; ++pc)
    {
        processor.pitchClassSeconds[pc] = seconds[pc];
        total += seconds[pc];
    }
    processor.pitchClassTotalSeconds = total;
}

class AutoKey : public ProcessorHarness::ProcessorFixture
{
protected:
    // The base class members are built first and destroyed last, so JUCE and the private record
    // names are in place for the processor's whole life.
    BrantavoxAudioProcessor processor;

    float valueOf(const char* id) { return processor.parameters.getRawParameterValue(id)->load(); }

    // A live listener publishing a key, read by one processed chunk.
    void connectListener(int keyRoot, bool keyMinor)
    {
        // The record is opened on the first call only. A test may call this helper again to
        // publish another key through the same link.
        if (listener.songRecord() == nullptr)
        {
            ASSERT_TRUE(listener.openSongRecord(true));
        }
        SongRecord& song = *listener.songRecord();
        // The record is claimed before anything is published to it. The token comes from the
        // listener's address, so a repeated call claims it again as the same owner.
        ASSERT_TRUE(claimRecord(song, makeOwnerToken(&listener)));
        SongKey key;
        key.keyRoot = keyRoot;
        key.keyMinor = keyMinor;
        publishSongKey(song, rate, std::array<float, 12> {}, key);

        processor.prepareToPlay(rate, blockSize);
        // Silence adds no singing, so a histogram set before this call still decides the key
        // afterwards.
        const std::vector<float> quiet(blockSize, 0.0f);
        processInBlocks(processor, { quiet, quiet }, blockSize);
        // An ASSERT leaves only this helper, not the test that called it. The test's own
        // expectations then run without a connection and fail too.
        ASSERT_TRUE(processor.songConnected);
    }

    SharedRecordLink listener;
};

// Gives each listed pitch class the same seconds and leaves the others at zero, so { 0, 4, 7 }
// with 1.0f is a C major triad of 3 s in total.
Histogram secondsOn(std::initializer_list<int> pitchClasses, float secondsEach)
{
    Histogram h {};
    for (int pc : pitchClasses)
        h[static_cast<size_t>(pc)] = secondsEach;
    return h;
}
} // namespace

TEST_F(AutoKey, FindsTheKeyOfTheSungHistogram)
{
    struct Case
    {
        const char* name;
        Histogram seconds;
        const char* message;
        int root, scale; // the parameters after the press; the ones set before when nothing was found
    };
    // Neither value is the result of any row, so a press that wrongly changed the parameters can't
    // go unnoticed.
    constexpr int rootBefore = 6, scaleBefore = 5;
    // The first two rows have the same shape and differ only in amount: 1.9 s is refused, 3.0 s is
    // accepted. The last row favours no pitch class at all and pins down that C major comes out of
    // such a tie.
    const Case cases[] = {
        { "1.9 s in total", secondsOn({ 0, 4, 7 }, 1.9f / 3.0f), tooLittleSinging, rootBefore, scaleBefore },
        { "C E G", secondsOn({ 0, 4, 7 }, 1.0f), "Key found: C major (from your singing)", 0, 1 },
        { "E G B", secondsOn({ 4, 7, 11 }, 1.0f), "Key found: E minor (from your singing)", 4, 2 },
        { "all twelve equal", secondsOn({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 0.5f),
          "Key found: C major (from your singing)", 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BrantavoxAudioProcessor p;
        setParameter(p, "root", rootBefore);
        setParameter(p, "scale", scaleBefore);
        setHistogram(p, c.seconds);

        const auto result = p.findKey();
        // This compares pointers, not text. It works because the row that finds nothing holds the
        // constant tooLittleSinging itself, so a new row of that kind must use the constant too.
        const bool expectFound = c.message != tooLittleSinging;
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.found, expectFound);
        EXPECT_FALSE(result.fromSong);
        EXPECT_EQ(p.parameters.getRawParameterValue("root")->load(), static_cast<float>(c.root));
        EXPECT_EQ(p.parameters.getRawParameterValue("scale")->load(), static_cast<float>(c.scale));
        // A root of -1 means that no key has been found yet.
        EXPECT_EQ(p.autoKeyRoot, expectFound ? c.root : -1);
        // Scale 1 is major and 2 is minor. The first row's scale of 5 therefore expects false, as
        // nothing was found.
        EXPECT_EQ(p.autoKeyMinor, c.scale == 2);
    }
}

TEST_F(AutoKey, ReportsAnEmptyProfileWithoutChangingAnything)
{
    // Only an inconsistent histogram gets here: enough seconds counted, none of them on a pitch class.
    processor.pitchClassTotalSeconds = 3.0f;
    // The total of 3 s is as much as the accepted rows above have, so the press gets past the
    // check for too little singing and meets the empty classes.
    const auto result = processor.findKey();
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.message, emptyProfile);
    EXPECT_EQ(processor.autoKeyRoot, -1);
    EXPECT_EQ(valueOf("scale"), 0.0f);
}

TEST_F(AutoKey, TakesTheSongKeyFromAConnectedListener)
{
    // With auto at 0, the test shows that a press takes the song's key without that parameter
    // being on.
    setParameter(processor, "auto", 0.0f);
    connectListener(9, true);

    const auto result = processor.findKey();
    EXPECT_TRUE(result.found);
    EXPECT_TRUE(result.fromSong);
    EXPECT_EQ(result.root, 9);
    EXPECT_TRUE(result.minor);
    EXPECT_EQ(result.message, "Key found: A minor (from the song)");
    EXPECT_EQ(valueOf("root"), 9.0f);
    EXPECT_EQ(valueOf("scale"), 2.0f);
    EXPECT_TRUE(processor.autoKeyFromSong);
    EXPECT_EQ(processor.getAutoKeyText(), "A minor");
}

TEST_F(AutoKey, UsesTheHistogramWhenTheListenerKnowsNoKey)
{
    // The histogram is set before connectListener() prepares the processor, so the test also
    // relies on prepareToPlay() keeping it.
    setHistogram(processor, secondsOn({ 0, 4, 7 }, 1.0f));
    // No key yet, and a root no key can have (which would set one key and name another).
    for (const int keyRoot : { -1, 14 })
    {
        SCOPED_TRACE(keyRoot);
        connectListener(keyRoot, false);
        const auto result = processor.findKey();
        EXPECT_FALSE(result.fromSong);
        EXPECT_EQ(result.message, "Key found: C major (from your singing)");
    }
}

TEST_F(AutoKey, ResetForgetsTheSingingButKeepsTheResult)
{
    EXPECT_TRUE(processor.getAutoKeyText().isEmpty());
    // Pitch classes 2, 6 and 9 are D, F# and A, the D major triad, which gives root 2.
    setHistogram(processor, secondsOn({ 2, 6, 9 }, 1.0f));
    ASSERT_TRUE(processor.findKey().found);
    EXPECT_EQ(processor.getAutoKeyText(), "D major");

    processor.resetKeyListening();
    EXPECT_EQ(processor.pitchClassTotalSeconds, 0.0f);
    for (float s : processor.pitchClassSeconds)
        EXPECT_EQ(s, 0.0f);
    // The refused press must leave the earlier result alone: text and root still say D major
    // although the histogram behind them is gone.
    EXPECT_EQ(processor.findKey().message, tooLittleSinging);
    EXPECT_EQ(processor.getAutoKeyText(), "D major");
    EXPECT_EQ(valueOf("root"), 2.0f);
}

TEST_F(AutoKey, CountsEachVoicedChunkOnThePitchClassItEndsOn)
{
    constexpr double highRate = 48000.0;
    constexpr float chunkSeconds = 0.010666667f; // 512 samples at 48 kHz
    constexpr float countTolerance = 1e-3f;

    processor.prepareToPlay(highRate, blockSize);
    constexpr int chunks = 94; // whole chunks only, about a second
    // Note 71 is pitch class 71 % 12 = 11. Being 10 cents sharp keeps it well within the 50 cents
    // that would round to the next note.
    const auto b4 = TestSignals::vowelTone(highRate, TestSignals::noteToHz(71, 10.0), chunks * blockSize);
    processInBlocks(processor, { b4, b4 }, blockSize);

    const float total = processor.pitchClassTotalSeconds;
    // The lower limit leaves room for chunks that aren't counted as voiced. The upper one is all
    // 94 chunks, about 1.003 s.
    EXPECT_GT(total, 0.5f);
    EXPECT_LE(total, chunks * chunkSeconds);
    // Exact equality is right here: the same seconds added in the same order from zero give the
    // same float in both sums.
    EXPECT_EQ(processor.pitchClassSeconds[11], total);
    for (int pc = 0; pc < 11; ++pc)
        EXPECT_EQ(processor.pitchClassSeconds[pc], 0.0f) << pc;
    // Dividing by the chunk length must give a whole number, because a chunk counts entirely or
    // not at all. The tolerance covers the rounding of the repeated additions.
    const float counted = total / chunkSeconds;
    EXPECT_NEAR(counted, std::round(counted), countTolerance);
}

TEST_F(AutoKey, HearsTheKeyOfASungMelody)
{
    struct Key
    {
        int root;
        bool minor;
        const char* message;
    };
    const Key keys[] = {
        { 0, false, "Key found: C major (from your singing)" },
        { 3, false, "Key found: D# major (from your singing)" },
        { 9, true, "Key found: A minor (from your singing)" },
        { 6, true, "Key found: F# minor (from your singing)" },
    };
    // Scale degrees in semitones above the tonic; the tune dwells on the tonic triad.
    const int majorTune[] = { 0, 2, 4, 5, 4, 2, 0, 7, 4, 0, 11, 0 };
    // Of these 14 notes, nine lie on the triad 0, 3, 7. In the major tune it is eight of 12 on 0,
    // 4, 7.
    const int minorTune[] = { 0, 2, 3, 5, 3, 2, 0, 7, 3, 0, 10, 8, 7, 0 };
    constexpr double noteSeconds = 0.3;
    // A voice 20 cents flat is still nearest to the intended note, so the pitch classes stay as
    // written.
    constexpr double detuneCents = -20.0;

    for (const auto& key : keys)
    {
        SCOPED_TRACE(key.message);
        const std::vector<int> tune = key.minor ? std::vector<int>(std::begin(minorTune), std::end(minorTune))
                                                : std::vector<int>(std::begin(majorTune), std::end(majorTune));
        // Adding 12 keeps the left side of % from going negative. Root 0 gives 55 + 5 = 60, root 6
        // gives 55 + 11 = 66 and root 9 gives 55 + 2 = 57.
        const int tonic = 55 + (key.root - 7 + 12) % 12; // G3 to F#4
        const auto pitchAt = [&tune, tonic](double t)
        {
            // At 0.65 s the index is 2, the third note. The limit keeps a time that rounds up to
            // the very end on the last note instead of past the array.
            const auto index = std::min(tune.size() - 1, static_cast<size_t>(t / noteSeconds));
            return TestSignals::noteToHz(tonic + tune[index], detuneCents);
        };
        const auto voice = TestSignals::vowelGlide(rate, pitchAt, static_cast<int>(noteSeconds * tune.size() * rate));

        BrantavoxAudioProcessor p;
        p.prepareToPlay(rate, blockSize);
        processInBlocks(p, { voice, voice }, blockSize);

        const auto result = p.findKey();
        EXPECT_EQ(result.message, key.message);
        EXPECT_EQ(p.parameters.getRawParameterValue("root")->load(), static_cast<float>(key.root));
        EXPECT_EQ(p.parameters.getRawParameterValue("scale")->load(), key.minor ? 2.0f : 1.0f);
    }
}
