// The engine's whole pitch shifter against the plain reference shifter (tests/support) on a
// realistic voice, sample by sample, so that a faster rewrite of any of its loops shows up as soon
// as it changes more than the rounding.
//
// Why the figures are what they are: the shifter feeds every block's output phases into the next,
// and its peak runs start wherever a band's energy exceeds its smoothed energy, so a difference of
// one rounding can move a run's edge in a weak band and send that band (and, through the phase
// locking, its neighbours) down a slightly different path from then on. Such a difference never
// heals, and over a long run it accumulates: on 6 s of continuous voice the two shifters drift from
// about 2e-5 of the signal's RMS in the first quarter second to 1e-2..5e-2 after 3 to 6 s, in
// jumps. The reference itself shows the same growth when one input sample changes by one ulp. So
// the voice is cut into stretches with silence between them, after which the shifter starts
// afresh, and two figures are checked: the median over all blocks of each block's RMS difference,
// which stays at the rounding in steady state and moves as soon as a step computes something else,
// and the largest difference of any sample, which must stay below what a diverging weak band can
// give but catches a fault that touches only a few blocks.

#include "PitchShifter.h"
#include "RealFft.h"

#include "ReferencePitchShifter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace
{
constexpr std::uint32_t fixedSeed = 12345;

// The shifter sizes the engine configures, and the sub-block it calls the shifter with.
struct Configuration
{
    const char* name;
    double sampleRate;
    int block;
    int interval;
    int callSize;
};

const Configuration best44 { "44k1_best", 44100.0, 5292, 1323, 256 };
const Configuration low44 { "44k1_low", 44100.0, 2646, 661, 256 };
const Configuration best48 { "48k_best", 48000.0, 5760, 1440, 279 };
const Configuration low48 { "48k_low", 48000.0, 2880, 720, 279 };

enum class Formants
{
    off,
    explicitBase,
    estimated
};

// Which transform the reference analyses and synthesises with: the engine's RealFft, which leaves
// only the shifter's own steps to compare, or the reference's own in double precision, which also
// checks the engine's transform inside the shifter.
enum class Transform
{
    engine,
    independent
};

// The limits, as fractions of the RMS of the reference's output over each stretch. Measured on the
// engine as of this test (median per block / largest sample, worst case of the table): with the
// engine's transform 7.5e-7 / 7.7e-3, with the independent one 8.9e-5 / 2.3e-2. A fault in a step
// moves the median by 1e-3 to 1, far above either limit; the largest-sample limits leave room for
// the weak bands that happen to part ways, which the rounding of a rewrite will move elsewhere.
struct Tolerance
{
    double medianBlock;
    double largestSample;
};

constexpr Tolerance engineTransformTolerance { 1e-5, 5e-2 };
constexpr Tolerance independentTransformTolerance { 1e-3, 1e-1 };

// A factor held for the whole run, or (0 here) one that changes from call to call.
struct Case
{
    Configuration configuration;
    Formants formants;
    float factor;
    Transform transform;
};

std::string nameOf(const testing::TestParamInfo<Case>& info)
{
    const auto& c = info.param;
    std::string name = c.configuration.name;
    name += c.formants == Formants::off ? "_formantsOff" : c.formants == Formants::explicitBase ? "_base" : "_estimate";
    name += c.factor == 0.0f ? "_changing" : "_factor";
    if (c.factor != 0.0f)
        name.append(std::to_string(static_cast<int>(std::lround(c.factor * 1000.0f))));
    name += c.transform == Transform::engine ? "_engineFft" : "_ownFft";
    return name;
}

// The factor for call k: held, or moving around a correction a few percent either side, now and
// then exactly 1 so that blocks without the mapping steps come in between.
float factorForCall(float held, int k)
{
    if (held != 0.0f)
        return held;
    if (k % 23 == 7)
        return 1.0f;
    return static_cast<float>(1.0 + 0.035 * std::sin(2.0 * std::numbers::pi * k / 41.0));
}

// Stretches of the voice (start and length in seconds): held notes, glides, vibrato, and the
// breath after the first phrase (from 3.45 s).
struct Stretch
{
    double start;
    double seconds;
};
constexpr Stretch stretches[] = { { 0.0, 0.7 }, { 1.0, 0.7 }, { 2.1, 0.7 }, { 3.1, 0.7 } };

// The input: the stretches, faded in and out like phrases, each followed by three blocks of exact
// zeros (two to reach the pass-through, one passed through). starts receives where each begins.
std::vector<float> stretchesOfVoice(const Configuration& c, std::vector<int>& starts)
{
    const auto voice = TestSignals::realisticVoice(c.sampleRate, static_cast<int>(4.0 * c.sampleRate));
    const auto fade = static_cast<std::ptrdiff_t>(0.04 * c.sampleRate);
    std::vector<float> input;
    for (const auto& s : stretches)
    {
        starts.push_back(static_cast<int>(input.size()));
        const auto first = voice.begin() + static_cast<std::ptrdiff_t>(s.start * c.sampleRate);
        const auto length = static_cast<std::ptrdiff_t>(s.seconds * c.sampleRate);
        input.insert(input.end(), first, first + length);
        for (std::ptrdiff_t i = 0; i < fade; ++i)
        {
            const auto gain =
                static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / fade));
            *(input.end() - length + i) *= gain;
            *(input.end() - 1 - i) *= gain;
        }
        input.insert(input.end(), static_cast<std::size_t>(3 * c.block), 0.0f);
    }
    return input;
}

// The engine's transform for the reference.
class EngineTransform : public ReferencePitchShifter::Transform
{
public:
    void resize(std::size_t size) override
    {
        fft.resize(size);
        values.resize(size);
    }

    void forward(const float* frame, ReferencePitchShifter::Complex* spectrum) override
    {
        fft.forward(frame, values.data());
        for (std::size_t k = 0; k < values.size() / 2; ++k)
            spectrum[k] = { values[2 * k], values[2 * k + 1] };
    }

    void inverse(const ReferencePitchShifter::Complex* spectrum, float* frame) override
    {
        for (std::size_t k = 0; k < values.size() / 2; ++k)
        {
            values[2 * k] = spectrum[k].re;
            values[2 * k + 1] = spectrum[k].im;
        }
        fft.inverse(values.data(), frame);
    }

private:
    RealFft fft { 0, true };
    std::vector<float> values;
};

// How far one output lies from the other, relative to the RMS of the reference over each stretch.
struct Differences
{
    double medianBlock = 0.0;
    double largestSample = 0.0;
};

Differences compare(const std::vector<float>& output, const std::vector<float>& expected,
                    const std::vector<int>& starts, int blockLength)
{
    const auto at = [](int n) { return static_cast<std::size_t>(n); };
    const int samples = static_cast<int>(expected.size());
    Differences result;
    std::vector<double> blockDifferences;
    for (std::size_t s = 0; s < starts.size(); ++s)
    {
        const int begin = starts[s];
        const int end = s + 1 < starts.size() ? starts[s + 1] : samples;
        double power = 0.0;
        double largest = 0.0;
        for (int n = begin; n < end; ++n)
        {
            power += static_cast<double>(expected[at(n)]) * expected[at(n)];
            largest = std::max(largest, std::abs(static_cast<double>(output[at(n)]) - expected[at(n)]));
        }
        const double rms = std::sqrt(power / (end - begin));
        result.largestSample = std::max(result.largestSample, largest / rms);
        for (int b = begin; b + blockLength <= end; b += blockLength)
        {
            double squares = 0.0;
            for (int n = b; n < b + blockLength; ++n)
            {
                const double d = static_cast<double>(output[at(n)]) - expected[at(n)];
                squares += d * d;
            }
            blockDifferences.push_back(std::sqrt(squares / blockLength) / rms);
        }
    }
    std::sort(blockDifferences.begin(), blockDifferences.end());
    result.medianBlock = blockDifferences[blockDifferences.size() / 2];
    return result;
}

class PitchShifterAgainstReference : public testing::TestWithParam<Case>
{
};

TEST_P(PitchShifterAgainstReference, MatchesTheReferenceOnARealisticVoice)
{
    const auto& c = GetParam();
    const auto& conf = c.configuration;
    std::vector<int> starts;
    const auto input = stretchesOfVoice(conf, starts);
    const int samples = static_cast<int>(input.size());

    PitchShifter engine(fixedSeed);
    ReferencePitchShifter reference(fixedSeed);
    EngineTransform engineTransform;
    if (c.transform == Transform::engine)
        reference.useTransform(&engineTransform);
    engine.configure(conf.block, conf.interval);
    engine.reset();
    reference.configure(conf.block, conf.interval);
    reference.reset();
    const bool formants = c.formants != Formants::off;
    engine.setFormantCompensation(formants);
    reference.setFormantCompensation(formants);
    const float base = c.formants == Formants::explicitBase ? static_cast<float>(220.0 / conf.sampleRate) : 0.0f;

    std::vector<float> engineOutput(input.size());
    std::vector<float> referenceOutput(input.size());
    for (int start = 0, k = 0; start < samples; start += conf.callSize, ++k)
    {
        const int count = std::min(conf.callSize, samples - start);
        const float factor = factorForCall(c.factor, k);
        engine.setTransposeFactor(factor, 1.0f);
        reference.setTransposeFactor(factor, 1.0f);
        if (formants)
        {
            engine.setFormantBase(base);
            reference.setFormantBase(base);
        }
        const auto at = static_cast<std::size_t>(start);
        engine.process(input.data() + at, engineOutput.data() + at, count);
        reference.process(input.data() + at, referenceOutput.data() + at, count);
    }

    const auto differences = compare(engineOutput, referenceOutput, starts, conf.interval);
    const auto& tolerance = c.transform == Transform::engine ? engineTransformTolerance : independentTransformTolerance;
    std::printf("median block difference %.2e, largest sample difference %.2e\n", differences.medianBlock,
                differences.largestSample);
    EXPECT_LT(differences.medianBlock, tolerance.medianBlock);
    EXPECT_LT(differences.largestSample, tolerance.largestSample);
}

// The framework's sizes and window, before any signal: the same transform size, window peak and
// latency, and the same window values up to the last bit's rounding.
TEST(PitchShifterAgainstReferenceWindow, SizesAndWindowAreTheReferences)
{
    for (const auto& conf : { best44, low44, best48, low48 })
    {
        SCOPED_TRACE(conf.name);
        PitchShifter engine(fixedSeed);
        engine.configure(conf.block, conf.interval);
        ReferencePitchShifter reference(fixedSeed);
        reference.configure(conf.block, conf.interval);
        EXPECT_EQ(engine.getStft().getFftSize(), static_cast<std::uint64_t>(reference.fftSize()));
        EXPECT_EQ(engine.getStft().getWindowPeak(), reference.windowPeakIndex());
        EXPECT_EQ(engine.inputLatency(), reference.inputLatency());
        EXPECT_EQ(engine.outputLatency(), reference.outputLatency());
        const auto& window = engine.getStft().getWindow();
        ASSERT_EQ(window.size(), reference.window().size());
        for (std::size_t i = 0; i < window.size(); ++i)
            ASSERT_NEAR(window[i], reference.window()[i], 2e-7 * reference.window()[i]) << "index " << i;
    }
}

// Every configuration with every formant mode and all three factors, against the reference on the
// engine's transform; one case per configuration on the reference's own.
INSTANTIATE_TEST_SUITE_P(EngineConfigurations, PitchShifterAgainstReference,
                         testing::Values(Case { best44, Formants::off, 1.018f, Transform::engine },
                                         Case { best44, Formants::off, 0.97f, Transform::engine },
                                         Case { best44, Formants::explicitBase, 1.018f, Transform::engine },
                                         Case { best44, Formants::estimated, 0.97f, Transform::engine },
                                         Case { best44, Formants::estimated, 0.0f, Transform::engine },
                                         Case { low44, Formants::off, 0.0f, Transform::engine },
                                         Case { low44, Formants::explicitBase, 0.97f, Transform::engine },
                                         Case { low44, Formants::estimated, 1.018f, Transform::engine },
                                         Case { best48, Formants::off, 1.018f, Transform::engine },
                                         Case { best48, Formants::explicitBase, 0.0f, Transform::engine },
                                         Case { best48, Formants::estimated, 0.97f, Transform::engine },
                                         Case { low48, Formants::explicitBase, 1.018f, Transform::engine },
                                         Case { low48, Formants::estimated, 0.0f, Transform::engine },
                                         Case { low48, Formants::off, 0.97f, Transform::engine },
                                         Case { best44, Formants::estimated, 1.018f, Transform::independent },
                                         Case { low44, Formants::explicitBase, 0.0f, Transform::independent },
                                         Case { best48, Formants::off, 0.97f, Transform::independent },
                                         Case { low48, Formants::estimated, 0.97f, Transform::independent }),
                         nameOf);
} // namespace
