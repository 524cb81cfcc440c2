// Quillotone Tavelin's audio callback and its song analyser under RealtimeSanitizer: analysing a
// chord progression and broadcasting it into the song record, at several rates and block sizes.

#include "RealtimeHost.h"

#include "PrivateRecordNames.h"
#include "SongAnalyser.h"
#include "TavelinAudioProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
// Streams a synthetic four-second chord progression through the whole processor in random block
// sizes, and sample by sample through the analyser alone. Signal synthesis and setup happen before
// the work is handed to the realtime helpers. Both tests then check that the analysis produced a
// result, since a run that analysed nothing would also never block.
constexpr int preparedBlockSize = 512;

// A minor, F major, C major, G major: a second each, three tones of each triad.
std::vector<float> chordProgression(double rate)
{
    // MIDI note numbers, so 57, 60, 64 is A, C, E.
    constexpr int chords[4][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 48, 52, 55 }, { 55, 59, 62 } };
    std::vector<float> mix;
    for (const auto& chord : chords)
    {
        std::vector<float> bar(static_cast<size_t>(rate), 0.0f);
        for (int note : chord)
        {
            const auto tone =
                TestSignals::harmonicTone(rate, TestSignals::noteToHz(note), static_cast<int>(rate), 6, 0.2);
            for (size_t i = 0; i < bar.size(); ++i)
                bar[i] += tone[i];
        }
        mix.insert(mix.end(), bar.begin(), bar.end());
    }
    return mix;
}

class TavelinRealtime : public ::testing::TestWithParam<double>
{
protected:
    PrivateRecordNames names;
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_P(TavelinRealtime, AnalysesAndBroadcastsWithoutBlocking)
{
    const double rate = GetParam();
    TavelinAudioProcessor processor;
    processor.setPlayConfigDetails(2, 2, rate, preparedBlockSize);
    processor.prepareToPlay(rate, preparedBlockSize);
    const auto music = chordProgression(rate);
    // Allocated at twice the prepared size, the largest block drawn below, so that setSize, told
    // to avoid reallocating, only changes the visible length.
    juce::AudioBuffer<float> audio(2, 2 * preparedBlockSize);
    juce::MidiBuffer midi;
    std::mt19937 random(11);
    bool broadcast = false;

    runBesideMessageThread(
        [&]
        {
            for (int start = 0; start < static_cast<int>(music.size());)
            {
                // Lengths run from 1 to 1024, so many blocks exceed the prepared 512; the minimum
                // trims the last one to the samples left.
                const int n = std::min(1 + static_cast<int>(random() % (2 * preparedBlockSize)),
                                       static_cast<int>(music.size()) - start);
                audio.setSize(2, n, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    audio.copyFrom(ch, 0, music.data() + start, n);
                auto work = [&] { processor.processBlock(audio, midi); };
                processAsWrapper(processor, work);
                // Latched after each block, so a later false can't hide a broadcast that did
                // happen.
                broadcast = broadcast || processor.broadcasting;
                start += n;
            }
        });
    processor.releaseResources();
    EXPECT_TRUE(broadcast) << "the song record was never written";
    EXPECT_GE(processor.keyRoot.load(), 0) << "no key was found: the analysis did not run";
}

// The rate becomes the test's suffix: 44100.0 gives "44100Hz".
INSTANTIATE_TEST_SUITE_P(Rates, TavelinRealtime, ::testing::Values(44100.0, 48000.0, 96000.0),
                         [](const ::testing::TestParamInfo<double>& info)
                         { return std::to_string(static_cast<int>(info.param)) + "Hz"; });

TEST(SongAnalyserRealtime, PushesSamplesWithoutBlocking)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SongAnalyser analyser;
        analyser.create();
        analyser.setSampleRate(rate);
        const auto music = chordProgression(rate);
        int frames = 0;
        // One call pushes all four seconds; the count is captured by reference so that it can be
        // checked outside the realtime context.
        auto work = [&]
        {
            for (float x : music)
                frames += analyser.pushSample(x) ? 1 : 0;
        };
        inRealtimeContext(work);
        EXPECT_GT(frames, 0);
    }
}
