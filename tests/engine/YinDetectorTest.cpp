#include "YinDetector.h"

#include "AllocationCounter.h"
#include "CpuFeatures.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double pi = std::numbers::pi;
constexpr float pitchToleranceHz = 0.1f;
// Parabolic refinement of the normalised difference is biased by a fraction of a lag, which
// grows to over a hertz near 2 kHz; 0.1 Hz holds up to this frequency, 2 cents above it.
constexpr double exactPitchLimitHz = 700.0;
constexpr double highPitchToleranceCents = 2.0;
constexpr float minimumToneConfidence = 0.95f;
// An octave error would be off by half or by double, so one percent rules it out while leaving
// room for the bias caused by strong upper partials.
constexpr double octaveSafeRelativeError = 0.01;

// Window the engine hands the detector: twice the length that sees 40 Hz.
int engineWindowFor(double rate) { return 2 * YinDetector::windowSizeFor(rate, 40.0); }

// Sum of harmonics k = 1.. of f0 with the given amplitudes, each with its own fixed phase.
std::vector<float> harmonicSignal(double rate, double f0, const std::vector<double>& amplitudes, int length,
                                  unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * pi);
    std::vector<double> phases;
    for (size_t k = 0; k < amplitudes.size(); ++k)
        phases.push_back(phase(random));

    std::vector<float> signal(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
    {
        double value = 0.0;
        for (size_t k = 0; k < amplitudes.size(); ++k)
            value += amplitudes[k] * std::sin(2.0 * pi * f0 * static_cast<double>(k + 1) * i / rate + phases[k]);
        signal[static_cast<size_t>(i)] = static_cast<float>(value);
    }
    return signal;
}

// A tone made with the default seed starts at the same phase whatever its frequency.
std::vector<float> sine(double rate, double hz, double amplitude, int length, unsigned seed = 1)
{
    return harmonicSignal(rate, hz, { amplitude }, length, seed);
}

// Harmonic amplitudes of a vowel-like voice: partials shaped by two resonances near 700 and
// 1200 Hz, so the fundamental is not the strongest partial.
std::vector<double> vowelAmplitudes(double f0, double fundamentalGain)
{
    auto resonance = [](double hz, double centre, double width)
    {
        const double x = (hz - centre) / width;
        return 1.0 / (1.0 + x * x);
    };

    std::vector<double> amplitudes;
    for (int k = 1; k * f0 < 4000.0; ++k)
    {
        const double hz = k * f0;
        amplitudes.push_back(0.25 * (resonance(hz, 700.0, 120.0) + 0.6 * resonance(hz, 1200.0, 150.0) + 0.03));
    }
    amplitudes[0] *= fundamentalGain;
    return amplitudes;
}

// Above the limit the tolerance grows with frequency: two cents at 1140 Hz are about 1.3 Hz.
double toneToleranceHz(double hz)
{
    if (hz <= exactPitchLimitHz)
        return pitchToleranceHz;
    return hz * (std::exp2(highPitchToleranceCents / 1200.0) - 1.0);
}

// Lag limits depend on rate, range and window together, so they are final only once both calls
// have been made.
YinDetector preparedDetector(double rate, double minHz, double maxHz, int window)
{
    YinDetector detector;
    detector.prepare(rate, window);
    detector.setRange(minHz, maxHz);
    return detector;
}
} // namespace

TEST(YinDetectorTest, WindowSizeForCoversLowestFrequencyInBlocksOf64)
{
    // One period of 40 Hz at 44100 Hz is 1102.5 samples, which rounds up to 18 blocks of 64, or
    // 1152. At 22050 Hz the period would need only 576, but the size doesn't go below 1024.
    EXPECT_EQ(YinDetector::windowSizeFor(44100.0, 40.0), 1152);
    EXPECT_EQ(YinDetector::windowSizeFor(48000.0, 40.0), 1216);
    EXPECT_EQ(YinDetector::windowSizeFor(22050.0, 40.0), 1024);
    // Zero, negative and NaN arguments end at the size that 44100 Hz and 40 Hz give.
    EXPECT_EQ(YinDetector::windowSizeFor(0.0, 0.0), 1152);
    EXPECT_EQ(YinDetector::windowSizeFor(-1.0, 1.0), 1152);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(YinDetector::windowSizeFor(nan, nan), 1152);
    EXPECT_EQ(YinDetector::windowSizeFor(96000.0, 40.0), 2432);
}

TEST(YinDetectorTest, LagsFollowRateRangeAndWindow)
{
    struct Case
    {
        double minHz, maxHz;
        int minLag, maxLag;
    };
    const Case cases[] = {
        { 40.0, 400.0, 110, 1103 }, { 80.0, 1000.0, 44, 552 },  { 80.0, 2000.0, 22, 552 },
        { 65.0, 1200.0, 36, 679 },  { 1000.0, 1100.0, 40, 45 }, // wide enough to keep its own maxLag
        { 1050.0, 1100.0, 40, 43 },                             // too narrow: widened to minLag + 3
        { 20.0, 400.0, 110, 1150 },                             // maxLag stops two below halfWindow
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.minHz << " to " << c.maxHz << " Hz");
        const auto detector = preparedDetector(44100.0, c.minHz, c.maxHz, 2304);
        EXPECT_EQ(detector.getMinLag(), c.minLag);
        EXPECT_EQ(detector.getMaxLag(), c.maxLag);
    }
}

TEST(YinDetectorTest, PrepareSanitisesArgumentsAndKeepsTheRange)
{
    YinDetector detector;
    // An unusable rate falls back to 44100 and a window that is too short is raised to 256. Before
    // any detection the delay is half of the half window, here 64.
    detector.prepare(0.0, 100);
    EXPECT_EQ(detector.getSampleRate(), 44100.0);
    EXPECT_EQ(detector.getWindowSize(), 256);
    EXPECT_EQ(detector.getHalfWindow(), 128);
    EXPECT_EQ(detector.analysisDelay(), 64.0f);

    detector.prepare(44100.0, 2304);
    // No range has been set yet, so these are the defaults, and the unusable first prepare hasn't
    // disturbed them.
    EXPECT_EQ(detector.getMinHz(), 65.0);
    EXPECT_EQ(detector.getMaxHz(), 1200.0);
    EXPECT_EQ(detector.getMinLag(), 36);
    EXPECT_EQ(detector.getMaxLag(), 679);
    EXPECT_EQ(detector.analysisDelay(), 576.0f);

    // The range is stored in hertz, so preparing at a new rate works out the lags again: 48000 /
    // 1000 = 48 and 48000 / 80 = 600.
    detector.setRange(80.0, 1000.0);
    detector.prepare(48000.0, 2432);
    EXPECT_EQ(detector.getMinHz(), 80.0);
    EXPECT_EQ(detector.getMinLag(), 48);
    EXPECT_EQ(detector.getMaxLag(), 600);
}

TEST(YinDetectorTest, FindsTonesAcrossEveryEngineRange)
{
    struct Range
    {
        double minHz, maxHz;
    };
    const Range ranges[] = { { 40.0, 400.0 }, { 80.0, 1000.0 }, { 80.0, 2000.0 }, { 65.0, 1200.0 } };

    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& range : ranges)
        {
            const int window = engineWindowFor(rate);
            auto detector = preparedDetector(rate, range.minHz, range.maxHz, window);

            // Low edge, geometric middle, the top of the 0.1 Hz region and the high edge of the range.
            const double middle = std::sqrt(range.minHz * range.maxHz);
            const double topOfExactRegion = std::min(exactPitchLimitHz, range.maxHz * 0.9);
            for (const double hz : { range.minHz * 1.05, middle, topOfExactRegion, range.maxHz * 0.95 })
            {
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz rate, range " << range.minHz << " to " << range.maxHz << ", tone " << hz);
                const auto tone = sine(rate, hz, 0.5, window);
                float confidence = 0.0f;
                const float found = detector.detect(tone.data(), window, &confidence);
                EXPECT_NEAR(found, hz, toneToleranceHz(hz));
                EXPECT_GT(confidence, minimumToneConfidence);
                EXPECT_LE(confidence, 1.0f);
            }
        }
}

TEST(YinDetectorTest, A220HzSineGivesItsPitchAndDatesTheDetection)
{
    auto detector = preparedDetector(44100.0, 80.0, 1000.0, 2304);
    const auto tone = sine(44100.0, 220.0, 0.5, 2304);

    float confidence = 0.0f;
    EXPECT_NEAR(detector.detect(tone.data(), 2304, &confidence), 220.0f, pitchToleranceHz);
    EXPECT_GT(confidence, minimumToneConfidence);

    // Centre between the newest half window and the span one period earlier.
    const float period = 44100.0f / 220.0f;
    // With a period of 200.45 samples the delay comes to about 676.2, compared with 576 before any
    // detection.
    EXPECT_NEAR(detector.analysisDelay(), (1152.0f + period) * 0.5f, 0.05f);

    // A rejected window keeps the delay of the last accepted one.
    const std::vector<float> silence(2304, 0.0f);
    EXPECT_EQ(detector.detect(silence.data(), 2304, &confidence), 0.0f);
    EXPECT_NEAR(detector.analysisDelay(), (1152.0f + period) * 0.5f, 0.05f);

    // Reset drops the remembered period, so the delay returns to half of the half window.
    detector.reset();
    EXPECT_EQ(detector.analysisDelay(), 576.0f);
}

TEST(YinDetectorTest, AnalysesOnlyTheNewestWindow)
{
    auto detector = preparedDetector(44100.0, 80.0, 1000.0, 2304);

    // An older 500 Hz tone precedes the newest 2304 samples of 220 Hz.
    auto buffer = sine(44100.0, 500.0, 0.5, 1500, 3);
    const auto newest = sine(44100.0, 220.0, 0.5, 2304, 4);
    // The buffer now holds 3804 samples, and only those from index 1500 on may count. Reading from
    // the front would mix in the 500 Hz tone.
    buffer.insert(buffer.end(), newest.begin(), newest.end());

    // A null confidence pointer is allowed for callers that need only the pitch.
    EXPECT_NEAR(detector.detect(buffer.data(), static_cast<int>(buffer.size()), nullptr), 220.0f, pitchToleranceHz);
}

TEST(YinDetectorTest, QuietWindowsAreSilentEvenWhenPeriodic)
{
    auto detector = preparedDetector(44100.0, 80.0, 1000.0, 2304);

    // A sine's RMS is its amplitude over sqrt 2.
    const auto belowGate = sine(44100.0, 220.0, 0.00009 * std::sqrt(2.0), 2304);
    // Starting at 1 shows that a rejected window overwrites the confidence and doesn't merely
    // leave it alone.
    float confidence = 1.0f;
    EXPECT_EQ(detector.detect(belowGate.data(), 2304, &confidence), 0.0f);
    EXPECT_EQ(confidence, 0.0f);

    const auto aboveGate = sine(44100.0, 220.0, 0.00012 * std::sqrt(2.0), 2304);
    EXPECT_NEAR(detector.detect(aboveGate.data(), 2304, &confidence), 220.0f, pitchToleranceHz);
}

TEST(YinDetectorTest, AcceptsThreePercentBeyondTheRangeAndNoMore)
{
    auto detector = preparedDetector(44100.0, 80.0, 1000.0, 2304);
    float confidence = 0.0f;

    // 1025 Hz lies at lag 43, one below minLag, where the threshold search starts.
    const auto justAbove = sine(44100.0, 1025.0, 0.5, 2304);
    EXPECT_NEAR(detector.detect(justAbove.data(), 2304, &confidence), 1025.0f, toneToleranceHz(1025.0));
    EXPECT_GT(confidence, minimumToneConfidence);

    // Three percent above 1000 Hz is 1030 Hz, so 1025 passes and 1040 doesn't.
    const auto beyond = sine(44100.0, 1040.0, 0.5, 2304);
    EXPECT_EQ(detector.detect(beyond.data(), 2304, &confidence), 0.0f);
    EXPECT_EQ(confidence, 0.0f);

    // A range of 1090 to 1100 Hz is widened to lags 40 to 43, so a dip of a tone below
    // 0.97 x 1090 = 1057.3 Hz is found and must still be rejected.
    detector.setRange(1090.0, 1100.0);
    ASSERT_EQ(detector.getMaxLag(), 43);

    const auto insideLowMargin = sine(44100.0, 1065.0, 0.5, 2304);
    EXPECT_NEAR(detector.detect(insideLowMargin.data(), 2304, &confidence), 1065.0f, 1.0f);

    // The period is 42.2 samples, inside the widened lags, so only the check on the resulting
    // frequency can turn this tone down.
    const auto belowLowMargin = sine(44100.0, 1045.0, 0.5, 2304);
    EXPECT_EQ(detector.detect(belowLowMargin.data(), 2304, &confidence), 0.0f);
    EXPECT_EQ(confidence, 0.0f);
}

TEST(YinDetectorTest, VowelWithWeakOrMissingFundamentalGivesTheFundamental)
{
    struct Case
    {
        double rate, minHz, maxHz, f0, fundamentalGain;
    };
    const Case cases[] = {
        { 44100.0, 80.0, 1000.0, 110.0, 0.0 }, // missing fundamental, formant on harmonics 6 and 11
        { 44100.0, 80.0, 1000.0, 146.8, 0.1 },  { 44100.0, 80.0, 1000.0, 233.1, 0.0 },
        { 48000.0, 65.0, 1200.0, 196.0, 0.05 }, { 48000.0, 40.0, 400.0, 87.3, 0.0 },
        { 44100.0, 80.0, 2000.0, 349.2, 0.1 },
    };

    unsigned seed = 10;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.f0 << " Hz at " << c.rate << ", fundamental gain " << c.fundamentalGain);
        const int window = engineWindowFor(c.rate);
        auto detector = preparedDetector(c.rate, c.minHz, c.maxHz, window);
        const auto voice = harmonicSignal(c.rate, c.f0, vowelAmplitudes(c.f0, c.fundamentalGain), window, ++seed);

        float confidence = 0.0f;
        const float found = detector.detect(voice.data(), window, &confidence);
        EXPECT_NEAR(found, c.f0, c.f0 * octaveSafeRelativeError);
        EXPECT_GT(confidence, 0.5f);
    }
}

TEST(YinDetectorTest, RejectsUnusableInput)
{
    auto detector = preparedDetector(44100.0, 80.0, 1000.0, 2304);
    auto tone = sine(44100.0, 220.0, 0.5, 2304);
    // Set back to 1 before the short-buffer call too, so that each zero is known to come from the
    // call just made.
    float confidence = 1.0f;

    EXPECT_EQ(detector.detect(nullptr, 2304, &confidence), 0.0f);
    EXPECT_EQ(confidence, 0.0f);
    confidence = 1.0f;
    // One sample short of the window is already too few; the detector doesn't analyse a partial
    // window.
    EXPECT_EQ(detector.detect(tone.data(), 2303, &confidence), 0.0f);
    EXPECT_EQ(confidence, 0.0f);
    EXPECT_EQ(detector.detect(tone.data(), -5, nullptr), 0.0f);

    // The newest half starts at sample 1152 and the longest lag is 552, so the comparison reaches
    // back to sample 600 and index 1000 lies within it.
    tone[1000] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(detector.detect(tone.data(), 2304, &confidence), 0.0f);
    tone[1000] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(detector.detect(tone.data(), 2304, &confidence), 0.0f);
    EXPECT_EQ(confidence, 0.0f);

    // Before prepare there are no work buffers to analyse into.
    YinDetector unprepared;
    const auto longTone = sine(44100.0, 220.0, 0.5, 4096);
    EXPECT_EQ(unprepared.detect(longTone.data(), 4096, &confidence), 0.0f);
}

TEST(YinDetectorTest, DegenerateRangesKeepLagsInsideTheWindow)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Range
    {
        double minHz, maxHz;
    };
    const Range ranges[] = { { 0.0, 0.0 },      { -10.0, -1.0 },  { nan, nan },
                             { 1.0e-300, inf }, { 5.0e5, 1.0e6 }, { 500.0, 1.0e-300 } };

    const auto tone = sine(44100.0, 220.0, 0.5, 2304);
    for (const auto& range : ranges)
    {
        SCOPED_TRACE(testing::Message() << range.minHz << " to " << range.maxHz);
        auto detector = preparedDetector(44100.0, range.minHz, range.maxHz, 2304);
        EXPECT_GE(detector.getMinLag(), 2);
        EXPECT_LE(detector.getMaxLag(), detector.getHalfWindow() - 2);

        float confidence = 0.0f;
        const float found = detector.detect(tone.data(), 2304, &confidence);
        EXPECT_TRUE(std::isfinite(found));
        EXPECT_GE(confidence, 0.0f);
        EXPECT_LE(confidence, 1.0f);
    }
}

TEST(YinDetectorTest, DetectDoesNotAllocate)
{
    auto detector = preparedDetector(44100.0, 40.0, 400.0, 2304);
    const auto voice = harmonicSignal(44100.0, 110.0, vowelAmplitudes(110.0, 0.3), 2304, 7);
    const std::vector<float> silence(2304, 0.0f);

    // Counting starts after the detector and signals are built, since those do allocate.
    AllocationCounter counter;
    float confidence = 0.0f;
    const float found = detector.detect(voice.data(), 2304, &confidence);
    // Silence takes the early rejection path, so both outcomes of detect are counted.
    detector.detect(silence.data(), 2304, &confidence);
    EXPECT_EQ(counter.allocations(), 0u);
    // A pitch above zero proves that the voiced window went through the whole analysis; an early
    // exit would make the count meaningless.
    EXPECT_GT(found, 0.0f);
}

namespace
{
// One way of walking a stream: its rate and hop, the range, and what disturbs the even steps.
struct StreamCase
{
    const char* what;
    double rate;
    int hop;
    double minHz;
    double maxHz;
    // Every this many analyses the range widens (maxLag grows) or the walk skips a hop; 0 never.
    int widenEvery;
    int skipEvery;
};

// 44.1 and 48 kHz leave a partial span (128 and 100 samples) at the window's start, hop 64 none.
const StreamCase streamCases[] = {
    { "44.1 kHz, vocal range", 44100.0, 256, 80.0, 1000.0, 0, 0 },
    { "48 kHz, bass range", 48000.0, 279, 40.0, 400.0, 0, 0 },
    { "hop dividing the half window", 44100.0, 64, 80.0, 2000.0, 0, 0 },
    { "hop longer than the half window", 22050.0, 1100, 80.0, 1000.0, 0, 0 },
    { "range widening mid-stream", 44100.0, 256, 80.0, 1000.0, 7, 0 },
    { "analyses skipped", 44100.0, 256, 80.0, 1000.0, 0, 5 },
};

// d(tau) summed term by term in double precision, as the difference function defines it.
double referenceDifference(const float* window, int windowSize, int tau)
{
    const int half = windowSize / 2;
    const float* newest = window + (windowSize - half);
    double sum = 0.0;
    for (int j = 0; j < half; ++j)
    {
        const double e = static_cast<double>(newest[j]) - static_cast<double>(newest[j - tau]);
        sum += e * e;
    }
    return sum;
}

class YinDetectorStream : public testing::TestWithParam<StreamCase>
{
};
} // namespace

// Walking the realistic voice hop by hop, the streamed difference function equals the directly
// summed one up to single-precision rounding at every lag, and so do the pitch and confidence.
TEST_P(YinDetectorStream, DifferenceMatchesTheDirectSumOnARealisticVoice)
{
    const auto& c = GetParam();
    const int window = engineWindowFor(c.rate);
    const auto voice = TestSignals::realisticVoice(c.rate, static_cast<int>(1.5 * c.rate));
    auto streamed = preparedDetector(c.rate, c.minHz, c.maxHz, window);
    auto direct = preparedDetector(c.rate, c.minHz, c.maxHz, window);
    streamed.prepareStream(c.hop);

    int analyses = 0;
    int voiced = 0;
    double worst = 0.0;
    for (std::int64_t end = window; end <= static_cast<std::int64_t>(voice.size()); end += c.hop)
    {
        ++analyses;
        if (c.skipEvery > 0 && analyses % c.skipEvery == 0)
            continue;
        if (c.widenEvery > 0 && analyses % c.widenEvery == 0)
        {
            const double lowHz = analyses % (2 * c.widenEvery) == 0 ? c.minHz : 40.0;
            streamed.setRange(lowHz, c.maxHz);
            direct.setRange(lowHz, c.maxHz);
        }
        // Each window in a buffer of its own, so a read outside the window is a read outside the
        // buffer, which the sanitizer build reports.
        const std::vector<float> own(voice.data() + (end - window), voice.data() + end);
        const float* x = own.data();
        float streamedConfidence = 0.0f;
        float directConfidence = 0.0f;
        const float streamedHz = streamed.detectInStream(x, window, end, &streamedConfidence);
        const float directHz = direct.detect(x, window, &directConfidence);
        ASSERT_NEAR(streamedHz, directHz, 1e-3f * directHz) << "window ending at " << end;
        EXPECT_NEAR(streamedConfidence, directConfidence, 1e-4f) << "window ending at " << end;
        if (directHz > 0.0f)
            ++voiced;

        const auto& d = streamed.getDifference();
        ASSERT_GE(streamed.getDifferenceLags(), 2);
        for (int tau = 1; tau <= streamed.getDifferenceLags(); ++tau)
        {
            const double expected = referenceDifference(x, window, tau);
            const double error = std::abs(static_cast<double>(d[static_cast<std::size_t>(tau)]) - expected);
            worst = std::max(worst, error / (expected + 1e-30));
            ASSERT_LE(error, 2e-5 * expected + 1e-12) << "lag " << tau << ", window ending at " << end;
        }
    }
    EXPECT_GT(voiced, analyses / 2) << "the voice should be voiced most of the time";
    RecordProperty("worstRelativeError", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Walks, YinDetectorStream, testing::ValuesIn(streamCases),
                         [](const testing::TestParamInfo<StreamCase>& info)
                         {
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// A stream that starts again (the engine's reset) must not reuse the sums of the old one, whose
// samples sat at the same positions.
TEST(YinDetectorTest, ClearedStreamForgetsTheSpansOfTheOldOne)
{
    const double rate = 44100.0;
    const int window = engineWindowFor(rate);
    const auto first = sine(rate, 220.0, 0.5, 3 * window);
    const auto second = sine(rate, 330.0, 0.5, 3 * window, 9);
    auto detector = preparedDetector(rate, 80.0, 1000.0, window);
    detector.prepareStream(256);
    float confidence = 0.0f;
    for (std::int64_t end = window; end <= 2 * window; end += 256)
        detector.detectInStream(first.data() + (end - window), window, end, &confidence);

    detector.clearStream();
    const std::int64_t end = 2 * window;
    const float hz = detector.detectInStream(second.data() + (end - window), window, end, &confidence);
    EXPECT_NEAR(hz, 330.0f, 0.1f);
}

// A tone fading in through the silence gate, walked as a stream: each window's energy is made of
// the hops earlier windows summed, and every window is gated as when it is summed directly.
TEST(YinDetectorTest, StreamedSilenceGateDecidesAsTheDirectOne)
{
    for (const auto& [rate, hop] : { std::pair { 44100.0, 256 }, std::pair { 48000.0, 279 } })
    {
        SCOPED_TRACE(rate);
        const int window = engineWindowFor(rate);
        const int length = static_cast<int>(1.5 * rate);
        // Peak amplitude from half to twice the gate's RMS times the square root of two.
        std::vector<float> tone(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i)
        {
            const double peak = YinDetector::silenceRms * std::sqrt(2.0) * std::exp2(2.0 * i / length - 1.0);
            tone[static_cast<size_t>(i)] = static_cast<float>(peak * std::sin(2.0 * pi * 220.0 * i / rate));
        }
        auto streamed = preparedDetector(rate, 80.0, 1000.0, window);
        auto direct = preparedDetector(rate, 80.0, 1000.0, window);
        streamed.prepareStream(hop);

        int silent = 0;
        int voiced = 0;
        for (std::int64_t end = window; end <= length; end += hop)
        {
            const std::vector<float> own(tone.data() + (end - window), tone.data() + end);
            const float directHz = direct.detect(own.data(), window, nullptr);
            const float streamedHz = streamed.detectInStream(own.data(), window, end, nullptr);
            ASSERT_EQ(streamedHz > 0.0f, directHz > 0.0f) << "window ending at " << end;
            ++(directHz > 0.0f ? voiced : silent);
        }
        EXPECT_GT(silent, 10);
        EXPECT_GT(voiced, 10);
    }
}

// Nor the energies of its hops: a quiet tone after a loud one at the same positions is silent.
TEST(YinDetectorTest, ClearedStreamForgetsTheEnergiesOfTheOldOne)
{
    const double rate = 44100.0;
    const int window = engineWindowFor(rate);
    const auto loud = sine(rate, 220.0, 0.5, 3 * window);
    const auto quiet = sine(rate, 330.0, 0.5 * YinDetector::silenceRms, 3 * window, 9);
    auto detector = preparedDetector(rate, 80.0, 1000.0, window);
    detector.prepareStream(256);
    for (std::int64_t end = window; end <= 2 * window; end += 256)
        detector.detectInStream(loud.data() + (end - window), window, end, nullptr);

    detector.clearStream();
    const std::int64_t end = 2 * window;
    EXPECT_EQ(detector.detectInStream(quiet.data() + (end - window), window, end, nullptr), 0.0f);
    EXPECT_EQ(detector.detect(quiet.data() + (end - window), window, nullptr), 0.0f);
}

TEST(YinDetectorTest, DetectInStreamDoesNotAllocate)
{
    const double rate = 44100.0;
    const int window = engineWindowFor(rate);
    const auto voice = TestSignals::realisticVoice(rate, 4 * window);
    auto detector = preparedDetector(rate, 80.0, 1000.0, window);
    detector.prepareStream(256);

    AllocationCounter counter;
    float confidence = 0.0f;
    for (std::int64_t end = window; end <= 4 * window; end += 256)
        detector.detectInStream(voice.data() + (end - window), window, end, &confidence);
    detector.setRange(40.0, 1000.0);
    detector.detectInStream(voice.data() + 2 * window, window, 3 * window, &confidence);
    EXPECT_EQ(counter.allocations(), 0u);
}

// The window energy behind the silence gate: every kernel this machine runs against the sum of
// the same exact squares in extended precision, over windows of the realistic voice. Grouping
// the additions of a few thousand positive terms differently moves a double sum by a few ulps.
TEST(YinDetectorTest, WindowEnergyKernelsMatchAnExtendedPrecisionSum)
{
    constexpr double relativeTolerance = 1e-13;
    std::vector<std::pair<const char*, SumOfSquaresKernel>> kernels { { "baseline", sumOfSquaresBaseline } };
#if QUILLOTONE_HAS_AVX2_KERNELS
    if (cpuHasAvx2Fma())
        kernels.push_back({ "avx2", sumOfSquaresAvx2 });
#endif
    EXPECT_EQ(fastestSumOfSquaresKernel(), kernels.back().second);

    const auto voice = TestSignals::realisticVoice(44100.0, 44100);
    for (const auto& [name, kernel] : kernels)
        for (const int length : { 0, 1, 15, 16, 17, 2304, 2311, 2432 })
            for (size_t start = 0; start + static_cast<size_t>(length) <= voice.size(); start += 4099)
            {
                long double exact = 0.0L;
                for (int i = 0; i < length; ++i)
                {
                    const double sample = voice[start + static_cast<size_t>(i)];
                    exact += static_cast<long double>(sample * sample);
                }
                const double sum = kernel(voice.data() + start, length);
                ASSERT_NEAR(sum, static_cast<double>(exact), relativeTolerance * static_cast<double>(exact))
                    << name << ", " << length << " samples from " << start;
            }
}
