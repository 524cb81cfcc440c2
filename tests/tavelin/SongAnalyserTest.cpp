/*
 * Checks SongAnalyser in layers: its settings for a sample rate, its sample intake and frame
 * timing, its peak picking and chroma folding, and finally whole chords and cadences. Samples go
 * in through pushSample, which returns true when a frame is complete; the peaks and the twelve
 * chroma values are read after that. SongAnalyserInspector opens the private state, so the folding
 * tests can write band magnitudes by hand and run the later half of a frame alone. Its accessors
 * need an analyser on which create() has run.
 */
#include "SongAnalyser.h"

#include "AllocationCounter.h"
#include "KeyFinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <tuple>
#include <vector>

// Reaches the analyser's frame record, so peak picking and folding can be driven with spectra
// written by hand instead of through the transform.
class SongAnalyserInspector
{
public:
    // Binding the reference touches no state, so an inspector may be made before create(); its
    // accessors may not be called until then. The analyser must outlive it.
    explicit SongAnalyserInspector(SongAnalyser& analyserToInspect) : analyser(analyserToInspect) {}

    double sampleRate() const { return state().sampleRate; }
    int hop() const { return state().hop; }
    // The bands come back as mutable references although the accessor is const, which is how the
    // tests overwrite magnitudes in place.
    BandSpectrum& low() const { return state().low; }
    BandSpectrum& high() const { return state().high; }
    const std::vector<float>& ring() const { return state().ring; }
    int ringMask() const { return state().ringMask; }
    int peakCount() const { return state().peakCount; }
    float peakFreq(int i) const { return state().peakFreq[i]; }
    float peakMag(int i) const { return state().peakMag[i]; }

    void clearMagnitudes() const
    {
        // Only the magnitudes are cleared. Peaks and chroma keep the values of the previous
        // analysis until analyseMagnitudes runs again.
        std::fill(low().magnitude.begin(), low().magnitude.end(), 0.0f);
        std::fill(high().magnitude.begin(), high().magnitude.end(), 0.0f);
    }

    // Everything a frame does after its two transforms, on whatever the band magnitudes now hold.
    void analyseMagnitudes() const
    {
        const auto& l = low().magnitude;
        const auto& h = high().magnitude;
        // The loudest magnitude of both bands together is passed on, not one per band;
        // OneThresholdForBothBands depends on this.
        analyser.chromaFromSpectra(
            std::max(*std::max_element(l.begin(), l.end()), *std::max_element(h.begin(), h.end())));
    }

private:
    SongAnalyser::State& state() const { return *analyser.state; }
    SongAnalyser& analyser;
};

namespace
{
enum PitchClass
{
    // The order gives each class its semitone above C, so an enumerator serves both as chroma
    // index and as MIDI note modulo 12: note 69 gives 9, which is A.
    C,
    Cs,
    D,
    Ds,
    E,
    F,
    Fs,
    G,
    Gs,
    A,
    As,
    B
};

constexpr double chromaTolerance = 1e-6;
// Compared exactly: a frame without peaks must give true zeros, while a frame with peaks sums to
// about 1.
constexpr float silentSum = 0.0f;

float chromaSum(const float* chroma) { return std::accumulate(chroma, chroma + 12, 0.0f); }

// An analyser created and then configured for a sample rate.
SongAnalyser analyserAt(double sampleRate)
{
    SongAnalyser analyser;
    analyser.create();
    analyser.setSampleRate(sampleRate);
    return analyser;
}

int binOf(const BandSpectrum& band, double sampleRate, double hz)
{
    // For 100 Hz at 25600 Hz and a size of 16384 this gives bin 64. A frequency between bins fails
    // the expectation, because rounding it would quietly test a different frequency from the one
    // the case names.
    const double bin = hz * band.size / sampleRate;
    EXPECT_NEAR(bin, std::round(bin), 1e-9) << hz << " Hz is not a bin centre";
    return static_cast<int>(std::lround(bin));
}

// The three bins that a bin-centred sinusoid of this amplitude leaves in a Hann-windowed spectrum.
void writeBinCentredLine(BandSpectrum& band, double sampleRate, double hz, float amplitude)
{
    // The bins are assigned, not added, so lines closer than three bins overwrite each other's
    // sides. The equal sides leave interpolation no reason to move the peak off bin k, which must
    // have a neighbour on either side.
    const auto k = static_cast<size_t>(binOf(band, sampleRate, hz));
    band.magnitude[k] = amplitude;
    band.magnitude[k - 1] = amplitude / 2;
    band.magnitude[k + 1] = amplitude / 2;
}

// ---------------------------------------------------------------------------------------------
// Configuration

TEST(NextPowerOfTwo, RoundsUpAndCaps)
{
    // 1023.12 and 1113.6 lie either side of 1024 and so give 1024 and 2048. Zero, negative input
    // and NaN give 1, and anything above 1048576 stays at that cap, even 1e300, which no int could
    // hold.
    const struct
    {
        double x;
        int expected;
    } cases[] = {
        { -5.0, 1 },
        { 0.0, 1 },
        { 1.0, 1 },
        { 1.0001, 2 },
        { 2.0, 2 },
        { 1023.12, 1024 },
        { 1024.0, 1024 },
        { 1113.6, 2048 },
        { 1048576.0, 1048576 },
        { 1048577.0, 1048576 },
        { 1e300, 1048576 },
        { std::numeric_limits<double>::quiet_NaN(), 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextPowerOfTwo(c.x), c.expected) << c.x;
}

// used is the rate the analyser keeps, which differs from the requested one when that is unusable.
// highTopHz is the lower of 2000 Hz and 0.45 times the rate: 4000 Hz gives 1800.
struct RateCase
{
    double requested;
    double used;
    int hop;
    double highTopHz;
};

class SongAnalyserRate : public ::testing::TestWithParam<RateCase>
{
};

// All buffer sizes follow from the hop. At 44100 Hz the hop is 1024, so the ring and the low band
// hold 16384 samples and the high band 4096, a quarter of that. The low band therefore has four
// times finer bins, and the high band follows changes faster.
TEST_P(SongAnalyserRate, DerivesHopBandsAndBuffers)
{
    const RateCase& c = GetParam();
    SongAnalyser analyser = analyserAt(c.requested);
    SongAnalyserInspector inspect(analyser);

    EXPECT_EQ(inspect.sampleRate(), c.used);
    EXPECT_EQ(inspect.hop(), c.hop);
    EXPECT_DOUBLE_EQ(analyser.getFramesPerSecond(), c.used / c.hop);
    EXPECT_EQ(inspect.ring().size(), static_cast<size_t>(16 * c.hop));
    // Size minus one works as a wrapping mask because the hop, and with it the ring, is a power of
    // two: 16383 for a ring of 16384.
    EXPECT_EQ(inspect.ringMask(), 16 * c.hop - 1);

    const struct
    {
        BandSpectrum& band;
        int size;
        double lowHz;
        double highHz;
    } bands[] = {
        { inspect.low(), 16 * c.hop, 30.0, 500.0 },
        { inspect.high(), 4 * c.hop, 500.0, c.highTopHz },
    };
    for (const auto& b : bands)
    {
        EXPECT_EQ(b.band.size, b.size);
        EXPECT_EQ(b.band.fft.getSize(), static_cast<std::uint64_t>(b.size));
        EXPECT_FALSE(b.band.fft.hasHalfBinShift());
        EXPECT_EQ(b.band.window.size(), static_cast<size_t>(b.size));
        EXPECT_EQ(b.band.frame.size(), static_cast<size_t>(b.size));
        EXPECT_EQ(b.band.magnitude.size(), static_cast<size_t>(b.size / 2));
        // A real transform of N samples yields N / 2 + 1 bins, counting both 0 Hz and half the
        // rate; the magnitudes have one entry fewer.
        EXPECT_EQ(b.band.spectrum.size(), static_cast<size_t>(b.size / 2 + 1));
        EXPECT_EQ(b.band.lowHz, b.lowHz);
        EXPECT_EQ(b.band.highHz, b.highHz);
        // Periodic Hann: zero at the start, one at the middle, symmetric about it, mean one half.
        EXPECT_EQ(b.band.window[0], 0.0f);
        // The smallest case shows the shape: at hop 1 the high band's window is 0, 0.5, 1, 0.5,
        // whose mean is one half.
        EXPECT_EQ(b.band.window[static_cast<size_t>(b.size / 2)], 1.0f);
        EXPECT_EQ(b.band.window[1], b.band.window[static_cast<size_t>(b.size - 1)]);
        const double mean = std::accumulate(b.band.window.begin(), b.band.window.end(), 0.0) / b.size;
        EXPECT_NEAR(mean, 0.5, 1e-6);
    }
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Zero, negative, NaN and infinite rates fall back to 44100 Hz. Any other positive rate is taken
// as it is, even 1e-300, where the hop bottoms out at 1.
INSTANTIATE_TEST_SUITE_P(
    Rates, SongAnalyserRate,
    ::testing::Values(RateCase { 44100.0, 44100.0, 1024, 2000.0 }, RateCase { 48000.0, 48000.0, 2048, 2000.0 },
                      RateCase { 22050.0, 22050.0, 512, 2000.0 }, RateCase { 88200.0, 88200.0, 2048, 2000.0 },
                      RateCase { 96000.0, 96000.0, 4096, 2000.0 }, RateCase { 0.0, 44100.0, 1024, 2000.0 },
                      RateCase { -48000.0, 44100.0, 1024, 2000.0 }, RateCase { nan, 44100.0, 1024, 2000.0 },
                      RateCase { infinity, 44100.0, 1024, 2000.0 }, RateCase { 4000.0, 4000.0, 128, 1800.0 },
                      RateCase { 1e-300, 1e-300, 1, 0.45 * 1e-300 }));

TEST(SongAnalyser, ExtremeRatesStillGiveFrames)
{
    // Tiny rates shrink every spectrum to a few bins and put both bands far above them; large ones
    // reach the longest hop. Neither may break the frame cycle or produce a malformed chroma.
    const struct
    {
        double rate;
        int frames;
    } cases[] = { { 1e-300, 40 }, { 1.0, 40 }, { 4000.0, 40 }, { 1e6, 2 } };
    for (const auto& c : cases)
    {
        SongAnalyser analyser = analyserAt(c.rate);
        const int hop = SongAnalyserInspector(analyser).hop();
        int frames = 0;
        // Pushing a whole number of hops makes the expected frame count exact.
        for (int i = 0; i < c.frames * hop; ++i)
            if (analyser.pushSample(0.5f * static_cast<float>(std::sin(0.37 * i))))
            {
                ++frames;
                const float sum = chromaSum(analyser.getChroma());
                // The chroma is either empty or normalised. A NaN in it makes both comparisons
                // false, so that fails here too.
                EXPECT_TRUE(sum == 0.0f || std::abs(sum - 1.0f) < 1e-5f) << c.rate << " Hz: " << sum;
            }
        EXPECT_EQ(frames, c.frames) << c.rate;
    }
}

TEST(SongAnalyser, FrameRatesOfTheCommonRates)
{
    // The first expectation comes before any setSampleRate, so it also pins 44100 Hz as the rate
    // after create(). Both quotients, 44100 / 1024 and 48000 / 2048, are exact in binary, which is
    // why they can be compared with EXPECT_EQ.
    SongAnalyser analyser;
    analyser.create();
    EXPECT_EQ(analyser.getFramesPerSecond(), 43.06640625);
    analyser.setSampleRate(48000.0);
    EXPECT_EQ(analyser.getFramesPerSecond(), 23.4375);
}

TEST(SongAnalyser, IsInertUntilCreated)
{
    // create() is left out on purpose. The closing reset() has no expectation of its own:
    // returning normally is the check.
    SongAnalyser analyser;
    EXPECT_FALSE(analyser.pushSample(0.5f));
    EXPECT_EQ(analyser.getFramesPerSecond(), 0.0);
    EXPECT_EQ(chromaSum(analyser.getChroma()), silentSum);
    analyser.reset();
}

// ---------------------------------------------------------------------------------------------
// Input handling and frame timing

TEST(SongAnalyser, EveryHopthSampleCompletesAFrame)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SongAnalyser analyser = analyserAt(rate);
        const int hop = SongAnalyserInspector(analyser).hop();
        // The very first frame already arrives after one hop, 1024 samples at 44100 Hz, although
        // the ring holds sixteen times as many. Until the ring has filled, frames still contain
        // the zeros it started with.
        for (int frame = 0; frame < 3; ++frame)
        {
            // ASSERT ends the test at the first early frame instead of reporting a failure for
            // each later sample.
            for (int i = 1; i < hop; ++i)
                ASSERT_FALSE(analyser.pushSample(0.1f)) << rate << " Hz, sample " << i;
            EXPECT_TRUE(analyser.pushSample(0.1f)) << rate << " Hz, frame " << frame;
        }
    }
}

TEST(SongAnalyser, SanitisesSamplesBeforeTheRing)
{
    // Non-finite samples become 0 and finite ones are limited to -4 to 4, with the limits
    // themselves left unchanged. One stored NaN would otherwise spoil each frame whose window
    // still covers it.
    const struct
    {
        float in;
        float stored;
    } cases[] = {
        { std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { std::numeric_limits<float>::infinity(), 0.0f },
        { -std::numeric_limits<float>::infinity(), 0.0f },
        { 10.0f, 4.0f },
        { -10.0f, -4.0f },
        { 4.0f, 4.0f },
        { -0.25f, -0.25f },
        { 3.999f, 3.999f },
    };
    SongAnalyser analyser;
    analyser.create();
    SongAnalyserInspector inspect(analyser);
    for (const auto& c : cases)
        analyser.pushSample(c.in);
    // A fresh analyser writes from index 0 and the eight samples do not wrap, so sample i sits at
    // ring index i.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(inspect.ring()[i], cases[i].stored) << "sample " << i;
}

TEST(SongAnalyser, SilenceGivesEmptyFrames)
{
    SongAnalyser analyser;
    analyser.create();
    int frames = 0;
    // Twenty hops at the default rate, more than the sixteen the ring holds. Silent frames still
    // complete and return true, and normalising must cope with a sum of zero.
    for (int i = 0; i < 20 * 1024; ++i)
        if (analyser.pushSample(0.0f))
        {
            ++frames;
            EXPECT_EQ(chromaSum(analyser.getChroma()), silentSum);
            EXPECT_EQ(SongAnalyserInspector(analyser).peakCount(), 0);
        }
    EXPECT_EQ(frames, 20);
}

TEST(SongAnalyser, ResetAndNewRateClearAllHistory)
{
    SongAnalyser analyser;
    analyser.create();
    SongAnalyserInspector inspect(analyser);
    // The 17 extra samples leave a hop half-counted, so the reset has a running count to clear as
    // well as audio.
    for (int i = 0; i < 3 * 1024 + 17; ++i)
        analyser.pushSample(0.3f * static_cast<float>(std::sin(0.05 * i)));
    // Proves there is something to clear; without it the zero after reset() would show nothing.
    ASSERT_GT(chromaSum(analyser.getChroma()), 0.5f);

    analyser.reset();
    EXPECT_EQ(chromaSum(analyser.getChroma()), silentSum);
    EXPECT_EQ(inspect.peakCount(), 0);
    EXPECT_TRUE(std::all_of(inspect.ring().begin(), inspect.ring().end(), [](float x) { return x == 0.0f; }));
    // A sample count that survived the reset would complete a frame 17 samples early, after 1007
    // instead of 1024.
    for (int i = 1; i < 1024; ++i)
        ASSERT_FALSE(analyser.pushSample(0.0f));
    EXPECT_TRUE(analyser.pushSample(0.0f));

    for (int i = 0; i < 1024 + 5; ++i)
        analyser.pushSample(0.3f);
    // The analyser already runs at this rate, so setting an unchanged rate must clear the history
    // too.
    analyser.setSampleRate(44100.0);
    EXPECT_EQ(chromaSum(analyser.getChroma()), silentSum);
    EXPECT_TRUE(std::all_of(inspect.ring().begin(), inspect.ring().end(), [](float x) { return x == 0.0f; }));
}

TEST(SongAnalyser, PushingAllocatesNothing)
{
    SongAnalyser analyser;
    analyser.create();
    for (const double rate : { 44100.0, 96000.0 })
    {
        analyser.setSampleRate(rate);
        // Made after setSampleRate, since the buffer sizes depend on the rate and setting it may
        // allocate; what is counted is the pushing.
        AllocationCounter counter;
        int frames = 0;
        for (int i = 0; i < 20 * 4096; ++i)
            frames +=
                analyser.pushSample(0.4f * static_cast<float>(std::sin(0.031 * i) + 0.3 * std::sin(0.17 * i))) ? 1 : 0;
        // Without completed frames the test would only cover storing samples. The loop gives 80
        // frames at 44100 Hz and 20 at 96000 Hz, where the hop is 4096.
        EXPECT_GT(frames, 10);
        EXPECT_EQ(counter.allocations(), 0u) << rate << " Hz";
    }
}

// ---------------------------------------------------------------------------------------------
// Peak picking and folding on spectra written by hand. At 25.6 kHz the low band's bins are
// 1.5625 Hz and the high band's 6.25 Hz apart, so every test frequency is a bin centre.

constexpr double exactRate = 25600.0;

class HandWrittenSpectrum : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The bands get their sizes from the rate, so it has to be set before a test computes bins
        // or writes magnitudes.
        analyser.create();
        analyser.setSampleRate(exactRate);
        inspect.clearMagnitudes();
    }

    // Lines below 500 Hz go into the low band, the rest into the high band.
    void writeLine(double hz, float amplitude)
    {
        // 500 Hz itself goes to the high band, matching the split the analyser makes, as
        // Exactly500HzBelongsToTheHighBandOnly shows.
        writeBinCentredLine(hz < 500.0 ? inspect.low() : inspect.high(), exactRate, hz, amplitude);
    }

    // Declared before inspect, which binds a reference to it during construction.
    SongAnalyser analyser;
    SongAnalyserInspector inspect { analyser };
};

struct Line
{
    double hz;
    float amplitude;
};

struct FoldCase
{
    const char* name;
    std::vector<Line> lines;
    std::vector<std::pair<int, double>> expected; // pitch class and weight; every other class is 0
};

TEST_F(HandWrittenSpectrum, SuppressesMisleadingHarmonicsAndWeighsTheBass)
{
    // A peak at 5, 7 or 10 times a lower one is left out of the chroma when the lower is at least
    // as loud; ratios 3 and 9 stay. A ratio may be off by 0.22 semitone but not by 0.43. Bass
    // below 200 Hz that exceeds half the treble is scaled down to that half: bass 3 against treble
    // 2 counts as 1, giving 1 / 3 and 2 / 3. With no treble at all the bass keeps its own
    // proportions.
    const FoldCase cases[] = {
        { "ratio 5, lower louder: dropped", { { 100, 1.0f }, { 500, 0.5f } }, { { G, 1.0 } } },
        { "ratio 5, equally loud: dropped", { { 100, 1.0f }, { 500, 1.0f } }, { { G, 1.0 } } },
        { "ratio 5, lower quieter: kept", { { 100, 0.5f }, { 500, 1.0f } }, { { G, 1 / 3.0 }, { B, 2 / 3.0 } } },
        { "ratio 5, 0.22 semitone flat: dropped", { { 100, 1.0f }, { 493.75, 0.5f } }, { { G, 1.0 } } },
        { "ratio 5, 0.22 semitone sharp: dropped", { { 100, 1.0f }, { 506.25, 0.5f } }, { { G, 1.0 } } },
        { "ratio 5, 0.43 semitone sharp: kept",
          { { 100, 1.0f }, { 512.5, 0.5f } },
          { { G, 1 / 3.0 }, { C, 2 / 3.0 } } },
        { "ratio 7: dropped", { { 100, 1.0f }, { 700, 0.5f } }, { { G, 1.0 } } },
        { "ratio 10: dropped", { { 100, 1.0f }, { 1000, 0.5f } }, { { G, 1.0 } } },
        { "ratio 3: kept", { { 100, 1.0f }, { 300, 0.5f } }, { { G, 1 / 3.0 }, { D, 2 / 3.0 } } },
        { "ratio 9: kept", { { 100, 1.0f }, { 900, 0.5f } }, { { G, 1 / 3.0 }, { A, 2 / 3.0 } } },
        { "a dropped peak still drops its own harmonics",
          { { 43.75, 1.0f }, { 218.75, 0.9f }, { 1531.25, 0.8f } },
          { { F, 1.0 } } },
        { "only bass: unweighted", { { 100, 0.6f }, { 150, 0.2f } }, { { G, 0.75 }, { D, 0.25 } } },
        { "bass 3 and treble 2: bass weight one third",
          { { 100, 3.0f }, { 250, 2.0f } },
          { { G, 1 / 3.0 }, { B, 2 / 3.0 } } },
        { "bass exactly half the treble: unweighted",
          { { 150, 1.0f }, { 250, 2.0f } },
          { { D, 1 / 3.0 }, { B, 2 / 3.0 } } },
        { "200 Hz is treble", { { 150, 1.0f }, { 200, 1.0f } }, { { D, 1 / 3.0 }, { G, 2 / 3.0 } } },
    };
    for (const FoldCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one analyser, so lines of the previous case would otherwise still be
        // there.
        inspect.clearMagnitudes();
        for (const Line& line : c.lines)
            writeLine(line.hz, line.amplitude);
        inspect.analyseMagnitudes();

        // Dropped overtones are still listed as peaks; they are only kept out of the chroma. That
        // is how the 218.75 Hz peak, itself the 5th harmonic of 43.75 Hz, can still remove 1531.25
        // Hz, its own 7th.
        ASSERT_EQ(inspect.peakCount(), static_cast<int>(c.lines.size()));
        // Classes a case does not name stay at 0, so energy that lands in a wrong class fails as
        // well.
        std::array<double, 12> expected {};
        for (const auto& [pitchClass, weight] : c.expected)
            expected[static_cast<size_t>(pitchClass)] = weight;
        for (int k = 0; k < 12; ++k)
            EXPECT_NEAR(analyser.getChroma()[k], expected[static_cast<size_t>(k)], chromaTolerance) << "class " << k;
    }
}

TEST_F(HandWrittenSpectrum, ListsLowBandPeaksFirstEachAscending)
{
    // Written out of order, and with the loudest last, so neither the order of writing nor the
    // level can pass for the order of the list.
    const Line lines[] = { { 1000, 0.3f }, { 300, 0.2f }, { 600, 0.5f }, { 100, 1.0f } };
    for (const Line& line : lines)
        writeLine(line.hz, line.amplitude);
    inspect.analyseMagnitudes();

    const Line expected[] = { { 100, 1.0f }, { 300, 0.2f }, { 600, 0.5f }, { 1000, 0.3f } };
    ASSERT_EQ(inspect.peakCount(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(inspect.peakFreq(i), static_cast<float>(expected[i].hz));
        EXPECT_FLOAT_EQ(inspect.peakMag(i), expected[i].amplitude);
    }
}

TEST_F(HandWrittenSpectrum, Exactly500HzBelongsToTheHighBandOnly)
{
    // 500 Hz is bin 320 of the low band and bin 80 of the high one. As both bands can see such a
    // tone, just one may report it, or it would be counted twice.
    writeBinCentredLine(inspect.low(), exactRate, 500.0, 1.0f);
    inspect.analyseMagnitudes();
    EXPECT_EQ(inspect.peakCount(), 0);
    EXPECT_EQ(chromaSum(analyser.getChroma()), silentSum);

    inspect.clearMagnitudes();
    writeBinCentredLine(inspect.high(), exactRate, 500.0, 1.0f);
    inspect.analyseMagnitudes();
    ASSERT_EQ(inspect.peakCount(), 1);
    EXPECT_EQ(inspect.peakFreq(0), 500.0f);
    EXPECT_NEAR(analyser.getChroma()[B], 1.0, chromaTolerance);
}

TEST_F(HandWrittenSpectrum, FlatTopIsOnePeakMidwayBetweenItsBins)
{
    // Of two equally loud bins only the lower has a quieter left neighbour and a right one no louder.
    auto& magnitude = inspect.low().magnitude;
    // Bin 128 of the low band. Bins 127 to 130 hold 0.5, 1, 1, 0.5, so the peak is expected at bin
    // 128.5, which is about 200.78 Hz.
    const auto k = static_cast<size_t>(binOf(inspect.low(), exactRate, 200.0));
    magnitude[k - 1] = 0.5f;
    magnitude[k] = 1.0f;
    magnitude[k + 1] = 1.0f;
    magnitude[k + 2] = 0.5f;
    inspect.analyseMagnitudes();

    ASSERT_EQ(inspect.peakCount(), 1);
    const double binHz = exactRate / inspect.low().size;
    EXPECT_NEAR(inspect.peakFreq(0), (static_cast<double>(k) + 0.5) * binHz, 1e-3);
}

TEST_F(HandWrittenSpectrum, OneThresholdForBothBands)
{
    // The high band's line is its own band's largest, yet it counts only from a thousandth of the low band's line.
    const struct
    {
        float highAmplitude;
        int peaks;
    } cases[] = { { 0.0009f, 1 }, { 0.001f, 2 }, { 0.002f, 2 } };
    // A threshold taken per band would list the high line in all three rows. With the loudest line
    // at 1.0 the limit is 0.001, and a line exactly at the limit counts.
    for (const auto& c : cases)
    {
        inspect.clearMagnitudes();
        writeLine(100.0, 1.0f);
        writeLine(812.5, c.highAmplitude);
        inspect.analyseMagnitudes();
        EXPECT_EQ(inspect.peakCount(), c.peaks) << c.highAmplitude;
    }
}

// Bins are about 2.69 Hz apart here, so 30 Hz lies at bin 11.15 and 500 Hz at bin 185.76. Bin 11
// needs a pull to the right to get inside, and bin 186 one to the left. Bins 10 and 187 stay
// outside even when moved by half a bin.
TEST(SongAnalyserPeaks, InterpolationDecidesAtTheBandEdges)
{
    // At 44.1 kHz the low band scans bins 11 (29.6 Hz) to 186 (500.7 Hz): one bin past each edge, kept only
    // when the interpolated frequency falls back inside.
    const struct
    {
        int bin;
        float left;
        float right;
        bool kept;
    } cases[] = {
        { 11, 0.1f, 0.9f, true },  { 11, 0.9f, 0.1f, false },  { 10, 0.1f, 0.9f, false },
        { 186, 0.9f, 0.1f, true }, { 186, 0.1f, 0.9f, false }, { 187, 0.9f, 0.1f, false },
    };
    SongAnalyser analyser;
    analyser.create();
    SongAnalyserInspector inspect(analyser);
    for (const auto& c : cases)
    {
        inspect.clearMagnitudes();
        auto& magnitude = inspect.low().magnitude;
        magnitude[static_cast<size_t>(c.bin - 1)] = c.left;
        magnitude[static_cast<size_t>(c.bin)] = 1.0f;
        magnitude[static_cast<size_t>(c.bin + 1)] = c.right;
        inspect.analyseMagnitudes();
        // ASSERT, because the checks below read peak 0 and need it to exist.
        ASSERT_EQ(inspect.peakCount(), c.kept ? 1 : 0) << "bin " << c.bin << " left " << c.left;
        if (c.kept)
        {
            EXPECT_GE(inspect.peakFreq(0), 30.0f);
            EXPECT_LT(inspect.peakFreq(0), 500.0f);
            // Pulled towards the louder neighbour, by less than half a bin.
            const double binHz = 44100.0 / 16384.0;
            // The frequency turned back into bins: positive when the peak moved right, negative
            // when it moved left.
            const double shift = inspect.peakFreq(0) / binHz - c.bin;
            EXPECT_GT(std::abs(shift), 0.1);
            EXPECT_LT(std::abs(shift), 0.5);
            EXPECT_EQ(shift > 0, c.right > c.left);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Real signals through the transform

std::vector<float> sinusoid(double rate, double hz, double amplitude, int samples, double phase = 0.3)
{
    // The phase is computed from n afresh for each sample, so rounding errors do not add up over a
    // long signal.
    std::vector<float> x(static_cast<size_t>(samples));
    for (int n = 0; n < samples; ++n)
        x[static_cast<size_t>(n)] =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * n / rate + phase));
    return x;
}

TEST(SongAnalyserSignal, BinCentredSinusoidGivesOneExactPeak)
{
    // Bin 82 at 44.1 kHz is 220.7 Hz and bin 150 at 48 kHz is 219.7 Hz: both read as A.
    const struct
    {
        double rate;
        int bin;
    } cases[] = { { 44100.0, 82 }, { 48000.0, 150 } };
    for (const auto& c : cases)
    {
        SongAnalyser analyser = analyserAt(c.rate);
        SongAnalyserInspector inspect(analyser);
        // One full ring is pushed, so its last sample completes a frame whose window holds the
        // sinusoid from end to end. A shorter signal would leave zeros in front and spread the
        // peak.
        const int ringSize = 16 * inspect.hop();
        const double hz = c.bin * c.rate / ringSize;
        for (const float x : sinusoid(c.rate, hz, 0.5, ringSize))
            analyser.pushSample(x);

        ASSERT_EQ(inspect.peakCount(), 1) << c.rate;
        EXPECT_NEAR(inspect.peakFreq(0), hz, 1e-3);
        // Magnitudes are scaled so that a sinusoid on a bin centre reads as its own amplitude,
        // which hand-written lines rely on as well.
        EXPECT_NEAR(inspect.peakMag(0), 0.5, 1e-4);
        for (int k = 0; k < 12; ++k)
            EXPECT_NEAR(analyser.getChroma()[k], k == A ? 1.0 : 0.0, chromaTolerance) << c.rate << " Hz, class " << k;
    }
}

TEST(SongAnalyserSignal, OffBinSinusoidIsLocatedWithinATenthOfABin)
{
    const struct
    {
        double rate;
        double hz;
        double amplitude;
    } cases[] = {
        { 44100.0, 137.3, 0.3 },
        { 44100.0, 1234.5, 0.8 },
        { 48000.0, 61.7, 0.5 },
        { 96000.0, 777.7, 0.2 },
    };
    for (const auto& c : cases)
    {
        SongAnalyser analyser = analyserAt(c.rate);
        SongAnalyserInspector inspect(analyser);
        const int ringSize = 16 * inspect.hop();
        // This makes 17.5 hops. The last frame ends at hop 17, and the half hop after it must
        // leave the peaks of that frame readable.
        for (const float x : sinusoid(c.rate, c.hz, c.amplitude, ringSize + 3 * inspect.hop() / 2))
            analyser.pushSample(x);

        ASSERT_GT(inspect.peakCount(), 0);
        // Other peaks are allowed here, so the sinusoid is taken to be the loudest one.
        int loudest = 0;
        for (int i = 1; i < inspect.peakCount(); ++i)
            if (inspect.peakMag(i) > inspect.peakMag(loudest))
                loudest = i;
        const BandSpectrum& band = c.hz < 500.0 ? inspect.low() : inspect.high();
        const double binHz = c.rate / band.size;
        // The tolerance follows the band that holds the tone: about 0.27 Hz for 137.3 Hz in the
        // low band and about 1.08 Hz for 1234.5 Hz in the high band, both at 44100 Hz.
        EXPECT_NEAR(inspect.peakFreq(loudest), c.hz, 0.1 * binHz) << c.hz;
        EXPECT_NEAR(inspect.peakMag(loudest), c.amplitude, 0.02 * c.amplitude) << c.hz;
    }
}

// ---------------------------------------------------------------------------------------------
// Chords of harmonic tones

double midiToHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Adds a tone with harmonics falling off as 1/h, like a bright sustained instrument.
void addHarmonicTone(std::vector<float>& mix, double rate, int note, double amplitude)
{
    constexpr int harmonics = 10;
    const double f0 = midiToHz(note);
    // A phase per note and harmonic keeps the partials from lining up into a pulse.
    const double phase = 0.7 * note;
    // Harmonics stop below 0.45 of the rate, clear of half the rate, where they would fold back as
    // false tones.
    for (int h = 1; h <= harmonics && h * f0 < 0.45 * rate; ++h)
    {
        const double w = 2.0 * std::numbers::pi * h * f0 / rate;
        // Adds to what the mix already holds, so repeated calls stack notes into a chord.
        for (size_t n = 0; n < mix.size(); ++n)
            mix[n] += static_cast<float>(amplitude / h * std::sin(w * static_cast<double>(n) + phase * h));
    }
}

struct Triad
{
    // root is a pitch class from 0 to 11. inversion is 0 to 2, and triadNotes treats any other
    // value as root position.
    int root;
    bool minor;
    int inversion;
    int octave; // of the lowest triad note's octave number, C4 = middle C
};

std::array<int, 3> triadNotes(const Triad& t)
{
    // C in octave 4 gives 12 x 5 + 0 = 60. Its major triad is 60, 64, 67; the first inversion
    // lifts the root to give 64, 67, 72, and the second lifts the third too, giving 67, 72, 76.
    // The notes ascend in each form.
    const int base = 12 * (t.octave + 1) + t.root;
    const int third = base + (t.minor ? 3 : 4);
    const int fifth = base + 7;
    switch (t.inversion)
    {
        case 1:
            return { third, fifth, base + 12 };
        case 2:
            return { fifth, base + 12, third + 12 };
        default:
            return { base, third, fifth };
    }
}

// The triad over its root in the bass octave (C2 to B2). The bass stays below each chord tone: a major
// third two or three octaves above a louder bass sits where the bass's 5th or 10th harmonic would,
// and the analyser takes it for that overtone.
std::vector<float> triadMix(double rate, const Triad& t, int samples)
{
    std::vector<float> mix(static_cast<size_t>(samples), 0.0f);
    // MIDI 36 is C2, so the bass lies between 36 and 47, below the lowest octave 3 chord note at
    // 48. It is also a little quieter than the chord notes.
    addHarmonicTone(mix, rate, 36 + t.root, 0.15);
    for (const int note : triadNotes(t))
        addHarmonicTone(mix, rate, note, 0.2);
    return mix;
}

std::array<int, 3> loudestThreeClasses(const float* chroma)
{
    std::array<int, 12> order {};
    std::iota(order.begin(), order.end(), 0);
    std::partial_sort(order.begin(), order.begin() + 3, order.end(),
                      [&](int a, int b) { return chroma[a] > chroma[b]; });
    std::array<int, 3> three { order[0], order[1], order[2] };
    // Sorting by class number drops the order of loudness, so the result can be compared directly
    // with triadClasses, which sorts the same way.
    std::sort(three.begin(), three.end());
    return three;
}

std::array<int, 3> triadClasses(const Triad& t)
{
    // The remainder wraps classes past B: A minor has 9, 12 and 16, which become 9, 0 and 4 and
    // sort to 0, 4, 9.
    std::array<int, 3> classes { t.root, (t.root + (t.minor ? 3 : 4)) % 12, (t.root + 7) % 12 };
    std::sort(classes.begin(), classes.end());
    return classes;
}

class SongAnalyserTriad : public ::testing::TestWithParam<std::tuple<double, Triad>>
{
};

TEST_P(SongAnalyserTriad, LoudestThreeClassesAreTheTriad)
{
    const auto& [rate, triad] = GetParam();
    SongAnalyser analyser = analyserAt(rate);
    const int hop = SongAnalyserInspector(analyser).hop();
    // Frames past the first sixteen that are checked, all of them taken from a ring filled with
    // the chord alone.
    constexpr int checkedFrames = 6;
    const std::vector<float> mix = triadMix(rate, triad, (16 + checkedFrames) * hop);

    int frame = 0;
    // The frame count rises only when pushSample returns true, because && skips the increment
    // otherwise. Checking starts at frame 17.
    for (const float x : mix)
        if (analyser.pushSample(x) && ++frame > 16)
        {
            const float* chroma = analyser.getChroma();
            EXPECT_NEAR(chromaSum(chroma), 1.0, 1e-5);
            EXPECT_EQ(loudestThreeClasses(chroma), triadClasses(triad)) << "frame " << frame;
        }
    // Confirms that the checks above really ran, since a loop without frames would pass in
    // silence.
    EXPECT_EQ(frame, 16 + checkedFrames);
}

// Each of the ten triads runs at both rates. Between them they cover major and minor, all three
// inversions and octaves 3 to 5.
INSTANTIATE_TEST_SUITE_P(Voicings, SongAnalyserTriad,
                         ::testing::Combine(::testing::Values(44100.0, 48000.0),
                                            ::testing::Values(Triad { C, false, 0, 4 }, Triad { A, true, 1, 3 },
                                                              Triad { Fs, false, 2, 4 }, Triad { Ds, true, 0, 3 },
                                                              Triad { G, false, 1, 5 }, Triad { As, true, 2, 4 },
                                                              Triad { D, false, 0, 3 }, Triad { E, true, 1, 4 },
                                                              Triad { B, false, 2, 3 }, Triad { F, true, 0, 5 })));

// ---------------------------------------------------------------------------------------------
// A cadence through the key and chord finder, as Quillotone Tavelin runs it

struct Cadence
{
    const char* name;
    // The expected key. In each row it is also the root of the first and last chord.
    int tonic;
    bool minor;
    std::array<Triad, 4> chords;
};

TEST(SongAnalyserWithKeyFinder, CadenceGivesItsChordsAndKey)
{
    // I-IV-V-I, and i-iv-V-i in minor, two seconds a chord, with the voicings moving as a player's would.
    const Cadence cadences[] = {
        { "C major",
          C,
          false,
          { Triad { C, false, 0, 4 }, { F, false, 2, 3 }, { G, false, 1, 3 }, { C, false, 0, 4 } } },
        { "G major",
          G,
          false,
          { Triad { G, false, 1, 3 }, { C, false, 0, 4 }, { D, false, 2, 3 }, { G, false, 1, 3 } } },
        { "E flat major",
          Ds,
          false,
          { Triad { Ds, false, 2, 3 }, { Gs, false, 1, 3 }, { As, false, 0, 3 }, { Ds, false, 2, 3 } } },
        { "A minor", A, true, { Triad { A, true, 0, 3 }, { D, true, 2, 3 }, { E, false, 1, 3 }, { A, true, 0, 3 } } },
        { "F sharp minor",
          Fs,
          true,
          { Triad { Fs, true, 1, 3 }, { B, true, 0, 3 }, { Cs, false, 2, 3 }, { Fs, true, 1, 3 } } },
    };
    for (const double rate : { 44100.0, 48000.0 })
        for (const Cadence& cadence : cadences)
        {
            SCOPED_TRACE(::testing::Message() << cadence.name << " at " << rate << " Hz");
            SongAnalyser analyser = analyserAt(rate);
            // A new analyser and finder for each run, so that no key carries over from the cadence
            // before.
            KeyFinder finder;
            // The finder needs the real frame rate, which differs between the runs: about 43.07
            // frames per second at 44100 Hz and 23.4375 at 48000 Hz.
            finder.init(analyser.getFramesPerSecond());

            const int chordSamples = static_cast<int>(2.0 * rate);
            // The analyser is not reset between chords, so for sixteen hops its ring mixes the old
            // chord with the new: about 0.37 s at 44100 Hz and 0.68 s at 48000 Hz. The chord is
            // therefore checked once its two seconds are over.
            for (const Triad& triad : cadence.chords)
            {
                for (const float x : triadMix(rate, triad, chordSamples))
                    if (analyser.pushSample(x))
                    {
                        Chroma frame;
                        std::copy_n(analyser.getChroma(), 12, frame.begin());
                        finder.update(frame);
                    }
                EXPECT_EQ(finder.chord.root, triad.root);
                EXPECT_EQ(finder.chord.minor, triad.minor ? 1 : 0);
            }

            // -1 is not a pitch class and not a valid mode, so a getKey that returned true without
            // writing its results would fail below.
            int32_t root = -1;
            int32_t minor = -1;
            ASSERT_TRUE(finder.getKey(root, minor));
            EXPECT_EQ(root, cadence.tonic);
            EXPECT_EQ(minor, cadence.minor ? 1 : 0);
        }
}
} // namespace
