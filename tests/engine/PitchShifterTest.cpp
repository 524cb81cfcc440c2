/*
 * Drives a PitchShifter through tests of its set-up, block schedule, sound, silence handling and
 * behaviour in real-time use. Most of them take a row of the configuration table, let prepare()
 * configure and reset a shifter, set factor and formant options, and pass a synthetic signal
 * through run(). They then judge either the output samples or the schedule state read from
 * getBlockProgress(). The silence tests share a fixture instead, and there every call moves the
 * shifter's quiet count on, so the order and number of calls matter.
 */
#include "PitchShifter.h"

#include "AllocationCounter.h"
#include "KaiserWindow.h"
#include "PitchMeasure.h"
#include "SpectralKernels.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace
{
// Every shifter here gets the same seed, so two of them fed alike can be compared sample for
// sample.
constexpr std::uint32_t fixedSeed = 12345;
// At factor 1 the output equals the delayed input up to f32 rounding (about -130 dB).
constexpr double identityErrorLimitDb = -110.0;
// Two cents are a ratio of about 1.00116, so a tone expected at 233.2 Hz may lie about 0.27 Hz
// off.
constexpr double pitchToleranceCents = 2.0;
// Harmonics weaker than this below the strongest one are left out of the envelope comparison: the
// window's side lobes and the neighbours' leakage dominate them.
constexpr double envelopeFloorDb = -30.0;
// The shifter's envelope is a peak-hold over the harmonics, so it ripples by a few decibels between them.
constexpr double compensatedEnvelopeLimitDb = 3.0;
// Applies with compensation off, where each harmonic should carry its own level along to its new
// frequency.
constexpr double movedHarmonicsLimitDb = 1.0;
// Moving this vowel by 3 semitones changes its harmonics' levels by about 6 dB RMS.
constexpr double envelopeChangeMinimumDb = 4.0;
// An absolute limit for window values quoted to six decimals: half a unit in the last place is
// 5e-7, and the rest is room for f32 rounding.
constexpr double referenceTolerance = 2e-6;

// One of the engine's shifter configurations.
struct Configuration
{
    double sampleRate;
    bool lowLatency;
    int block;
    // Samples between block starts, about a quarter of a block. At 44.1 kHz low latency 2646 / 4
    // is 661.5, and the table holds 661.
    int interval;
    int fftSize;
    int bands;
    // Also the expected output latency. It is half the block in every row but 44.1 kHz low
    // latency, where it is 1324 and not 1323, so it can't be derived by halving.
    int windowPeak;
};

// The table is a function-local static, so references to its rows stay valid for the rest of the
// run. Tests and the silence fixture hold such references instead of copies.
const std::vector<Configuration>& engineConfigurations()
{
    static const std::vector<Configuration> table {
        { 44100.0, false, 5292, 1323, 6144, 3072, 2646 },   { 44100.0, true, 2646, 661, 3072, 1536, 1324 },
        { 48000.0, false, 5760, 1440, 6144, 3072, 2880 },   { 48000.0, true, 2880, 720, 3072, 1536, 1440 },
        { 96000.0, false, 11520, 2880, 12288, 6144, 5760 }, { 96000.0, true, 5760, 1440, 6144, 3072, 2880 },
    };
    return table;
}

// Rates are compared exactly, which works because callers pass the same whole-number literals as
// the table.
const Configuration& configurationFor(double sampleRate, bool lowLatency)
{
    for (const auto& c : engineConfigurations())
        if (c.sampleRate == sampleRate && c.lowLatency == lowLatency)
            return c;
    // A pair that is not in the table gets the first row, 44.1 kHz with blocks of 5292, without
    // any message, so a new caller needs a matching row.
    return engineConfigurations().front();
}

// Callers set the factor and the formant options after this, so a test's settings are made on a
// freshly reset shifter.
void prepare(PitchShifter& shifter, const Configuration& c)
{
    shifter.configure(c.block, c.interval);
    shifter.reset();
}

// Runs the whole input through the shifter in calls of callSize samples.
std::vector<float> run(PitchShifter& shifter, const std::vector<float>& input, int callSize)
{
    // Output is as long as the input and nothing is flushed: because of the latency, the last
    // block of input never appears in it. The shifter keeps its state, so a second run() continues
    // where the first ended unless reset() comes between.
    std::vector<float> output(input.size());
    const int total = static_cast<int>(input.size());
    for (int start = 0; start < total; start += callSize)
    {
        // The last call takes what is left: 1000 samples in calls of 256 give 256, 256, 256 and
        // 232. callSize must be positive, or start would never reach total.
        const int count = std::min(callSize, total - start);
        shifter.process(input.data() + start, output.data() + start, count);
    }
    return output;
}

// Takes a ratio of energies, hence the factor 10 and not 20. A ratio of 0 gives minus infinity,
// which still passes an upper limit.
double decibels(double ratio) { return 10.0 * std::log10(ratio); }

TEST(PitchShifterConfiguration, MatchesTheEngineTable)
{
    for (const auto& c : engineConfigurations())
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, low latency " << c.lowLatency);
        PitchShifter shifter(fixedSeed);
        prepare(shifter, c);
        const auto& stft = shifter.getStft();
        // The static size rule is checked next to the configured object's own size, so a
        // disagreement between the two shows up as well.
        EXPECT_EQ(Stft::fftSizeFor(static_cast<std::uint64_t>(c.block)), static_cast<std::uint64_t>(c.fftSize));
        EXPECT_EQ(stft.getBlockSamples(), static_cast<std::uint64_t>(c.block));
        EXPECT_EQ(stft.getInterval(), static_cast<std::uint64_t>(c.interval));
        EXPECT_EQ(stft.getFftSize(), static_cast<std::uint64_t>(c.fftSize));
        EXPECT_EQ(shifter.getBands(), c.bands);
        EXPECT_EQ(stft.getWindowPeak(), static_cast<std::uint64_t>(c.windowPeak));
        EXPECT_EQ(shifter.outputLatency(), c.windowPeak);
        // Together the two latencies make one block: 2646 + 2646 at 44.1 kHz best, 1322 + 1324 at
        // low latency. The factor-one test relies on this when it looks for the input one block
        // back.
        EXPECT_EQ(shifter.inputLatency() + shifter.outputLatency(), c.block);
    }
}

TEST(PitchShifterConfiguration, WindowMatchesReferenceValuesAndReconstructsPerfectly)
{
    // The overlap is 5292 / 1323 = 4 here and 2646 / 661 = 4.003 in the next line, which is why
    // the second beta is slightly larger.
    EXPECT_NEAR(kaiserBetaFor(5292, 1323), 5.735618, 1e-6);
    EXPECT_NEAR(kaiserBetaFor(2646, 661), 5.740784, 1e-6);

    PitchShifter best(fixedSeed);
    prepare(best, configurationFor(44100.0, false));
    const auto& window = best.getStft().getWindow();
    EXPECT_EQ(best.getStft().getWindowPeak(), 2646u);
    EXPECT_NEAR(window[2646], 0.816129, referenceTolerance);
    EXPECT_NEAR(window[0], 0.015441, referenceTolerance);

    PitchShifter low(fixedSeed);
    prepare(low, configurationFor(44100.0, true));
    EXPECT_EQ(low.getStft().getWindowPeak(), 1324u);

    // Squares of window values one interval apart sum to 1 at every position.
    for (int residue = 0; residue < 1323; residue += 97)
    {
        // A window applied both before and after the transform weights a sample by its square, so
        // overlapping blocks give the signal back only if these squares sum to 1. With 5292 values
        // each sum has four terms, at residue, residue + 1323, residue + 2646 and residue + 3969.
        // The step of 97 tries 14 residues spread over the interval.
        double sum = 0.0;
        for (std::size_t i = static_cast<std::size_t>(residue); i < window.size(); i += 1323)
            sum += static_cast<double>(window[i]) * window[i];
        EXPECT_NEAR(sum, 1.0, 1e-6) << "residue " << residue;
    }
}

TEST(PitchShifterConfiguration, BesselSeriesMatchesKnownValues)
{
    // At 0 every term after the leading 1 vanishes, so the result is exact and needs no tolerance
    // for the cut-off series.
    EXPECT_DOUBLE_EQ(besselI0(0.0), 1.0);
    // I0(1) = 1.2660658777...; the series stops once a term is at most 1e-4.
    EXPECT_NEAR(besselI0(1.0), 1.2660658777, 1e-4);
    // A larger argument needs more terms, as they first grow, from 1 over 6.25 to about 9.8,
    // before they fall below the stopping limit.
    EXPECT_NEAR(besselI0(5.0), 27.239871823604, 1e-3);
}

TEST(PitchShifterSchedule, BlockStepCountsFollowTheSwitches)
{
    struct Case
    {
        float factor;
        bool formants;
        // Steps of a block that starts one full interval after the last one. Re-analysing the
        // previous block adds two more.
        std::uint64_t steadySteps;
    };
    // Sixteen steps are the base. A factor other than 1 adds four, and formant compensation three
    // more, but only together with such a factor: the second case has compensation on and stays at
    // 16.
    const Case cases[] = { { 1.0f, false, 16 }, { 1.0f, true, 16 }, { 1.06f, false, 20 }, { 0.9f, true, 23 } };
    const auto& c = configurationFor(44100.0, false);
    const auto tone = TestSignals::harmonicTone(c.sampleRate, 220.0, 2 * c.interval);
    for (const auto& k : cases)
    {
        SCOPED_TRACE(testing::Message() << "factor " << k.factor << " formants " << k.formants);
        PitchShifter shifter(fixedSeed);
        prepare(shifter, c);
        shifter.setTransposeFactor(k.factor, 1.0f);
        shifter.setFormantCompensation(k.formants);
        std::vector<float> out(tone.size());

        // The first block after a reset is one sample away from its predecessor: it re-analyses.
        shifter.process(tone.data(), out.data(), 1);
        EXPECT_TRUE(shifter.getBlockProgress().reanalysePrev);
        EXPECT_EQ(shifter.getBlockProgress().steps, k.steadySteps + 2);
        // step equal to steps means the block's work is already complete after its single sample.
        EXPECT_EQ(shifter.getBlockProgress().step, k.steadySteps + 2);
        // The time factor is the interval divided by the distance to the previous block: 1323 / 1
        // here, and 1323 / 1323 = 1 for the next block.
        EXPECT_FLOAT_EQ(shifter.getBlockProgress().timeFactor, static_cast<float>(c.interval));

        // This call takes samples 1 to 1323. The next block starts at sample 1323, the last of the
        // call, which is why samplesSinceLast is 1 afterwards and the progress read is that of the
        // new block.
        shifter.process(tone.data() + 1, out.data() + 1, c.interval);
        EXPECT_FALSE(shifter.getBlockProgress().reanalysePrev);
        EXPECT_EQ(shifter.getBlockProgress().steps, k.steadySteps);
        EXPECT_EQ(shifter.getBlockProgress().samplesSinceLast, 1u);
        EXPECT_FLOAT_EQ(shifter.getBlockProgress().timeFactor, 1.0f);
    }
}

TEST(PitchShifterSignal, FactorOneReturnsTheInputDelayedByOneBlock)
{
    for (const auto& c : engineConfigurations())
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, low latency " << c.lowLatency);
        const int length = 4 * c.block + static_cast<int>(c.sampleRate / 2);
        auto input = TestSignals::vowelGlide(
            c.sampleRate, [](double t) { return 180.0 * (1.0 + 0.03 * std::sin(2.0 * std::numbers::pi * 5.0 * t)); },
            length);
        PitchShifter shifter(fixedSeed);
        prepare(shifter, c);
        shifter.setFormantCompensation(true); // no effect at factor 1
        const auto output = run(shifter, input, 256);

        double error = 0.0;
        double signal = 0.0;
        // The first three blocks are left out so that the start after the reset doesn't count. At
        // 44.1 kHz best the comparison covers samples 15876 to 43217.
        for (int n = 3 * c.block; n < length; ++n)
        {
            const double expected = input[static_cast<std::size_t>(n - c.block)];
            const double difference = output[static_cast<std::size_t>(n)] - expected;
            error += difference * difference;
            signal += expected * expected;
        }
        // The limit of -110 dB allows an error energy of 1e-11 of the signal's, or about 3e-6 in
        // amplitude.
        EXPECT_LT(decibels(error / signal), identityErrorLimitDb);
    }
}

TEST(PitchShifterSignal, TransposesTheFundamentalByTheFactor)
{
    const double toneHz = 220.0;
    const float factors[] = { 0.8f, 0.9f, 1.06f, 1.125f, 1.25f };
    // A lone partial is the hardest case: no other harmonic averages out its phase advance.
    const int harmonicCounts[] = { 12, 1 };
    for (const auto& c : engineConfigurations())
    {
        // Leaves the four configurations at 44.1 and 48 kHz, which with two harmonic counts and
        // five factors make 40 runs.
        if (c.sampleRate > 48000.0)
            continue;
        const int settle = 3 * c.block;
        const int measured = static_cast<int>(c.sampleRate);
        for (const int harmonics : harmonicCounts)
        {
            const auto input = TestSignals::harmonicTone(c.sampleRate, toneHz, settle + measured, harmonics);
            for (const float factor : factors)
            {
                SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, low latency " << c.lowLatency << ", "
                                                << harmonics << " harmonics, factor " << factor);
                PitchShifter shifter(fixedSeed);
                prepare(shifter, c);
                shifter.setTransposeFactor(factor, 1.0f);
                const auto output = run(shifter, input, 256);
                const double expectedHz = toneHz * factor;
                // The search range excludes the octaves above and below the expected pitch but
                // includes the untransposed 220 Hz for every factor used. A shifter that leaves
                // the pitch alone is therefore measured at 220 Hz and fails.
                const double hz = PitchMeasure::fundamental(output, settle, measured, c.sampleRate, 0.7 * expectedHz,
                                                            1.4 * expectedHz);
                EXPECT_NEAR(TestSignals::centsBetween(expectedHz, hz), 0.0, pitchToleranceCents);
            }
        }
    }
}

// How far the output's harmonics lie from the input's envelope left in place, and from the input's
// own harmonics moved with the factor, in RMS decibels.
struct EnvelopeErrors
{
    double keptDb;
    double movedDb;
};

// Harmonic j is read at j * f0 in the input and at j * f0 * factor in the output, both at index j
// - 1. The buffers must hold start + samples values, and f0 must leave at least two harmonics
// below 4 kHz, since the envelope joins neighbouring pairs.
EnvelopeErrors measureEnvelope(const std::vector<float>& input, const std::vector<float>& output, int start,
                               int samples, double rate, double f0, double factor)
{
    const double topHz = 4000.0;
    const int count = static_cast<int>(topHz / f0);
    const auto in = PitchMeasure::harmonicAmplitudes(input.data() + start, samples, rate, f0, count);
    const auto out = PitchMeasure::harmonicAmplitudes(output.data() + start, samples, rate, f0 * factor, count);
    // The floor of 1e-12, or -240 dB, keeps a vanished harmonic from giving the logarithm of 0.
    auto db = [](double a) { return 20.0 * std::log10(std::max(a, 1e-12)); };

    // The input's envelope: its harmonic levels joined linearly in decibels over frequency.
    auto inputEnvelopeDb = [&](double hz)
    {
        // k is a fractional index into the harmonics, 0 at f0. With f0 = 220 and three semitones
        // down, the second output harmonic lies at 370 Hz, so k = 0.68 and the level is taken 68 %
        // of the way from the first input harmonic to the second.
        const double k = hz / f0 - 1.0;
        const int i = std::clamp(static_cast<int>(std::floor(k)), 0, count - 2);
        // Clamping holds the last level above the top harmonic instead of extrapolating: for 220
        // Hz that is harmonic 18 at 3960 Hz, and 4000 Hz would otherwise give t = 1.18.
        const double t = std::clamp(k - i, 0.0, 1.0);
        return db(in[static_cast<std::size_t>(i)]) +
               (db(in[static_cast<std::size_t>(i + 1)]) - db(in[static_cast<std::size_t>(i)])) * t;
    };
    const double strongest = db(*std::max_element(in.begin(), in.end()));

    double kept = 0.0;
    double moved = 0.0;
    int used = 0;
    for (int j = 1; j <= count; ++j)
    {
        const double hz = j * f0 * factor;
        // Below f0 the input has no harmonic to define an envelope. Three semitones down this
        // drops the first output harmonic, at 185 Hz.
        if (hz > topHz || hz < f0)
            continue;
        const double keptReference = inputEnvelopeDb(hz);
        const double movedReference = db(in[static_cast<std::size_t>(j - 1)]);
        // Both references must clear the floor, so the two errors are always averaged over the
        // same harmonics.
        if (std::min(keptReference, movedReference) < strongest + envelopeFloorDb)
            continue;
        const double level = db(out[static_cast<std::size_t>(j - 1)]);
        kept += (level - keptReference) * (level - keptReference);
        moved += (level - movedReference) * (level - movedReference);
        ++used;
    }
    // If no harmonic was used, both figures are NaN, and every EXPECT_LT or EXPECT_GT on them
    // fails.
    return { std::sqrt(kept / used), std::sqrt(moved / used) };
}

// A close back vowel (as in "boot") sung at 220 Hz: its first formant lies near the fundamental, so
// the fundamental is the strongest partial, and its resonances are broad enough that the partials
// sample the envelope densely.
std::vector<TestSignals::Formant> closeBackVowel()
{
    return { { 300.0, 250.0, 1.0 }, { 900.0, 300.0, 0.5 }, { 2300.0, 400.0, 0.25 } };
}

TEST(PitchShifterSignal, FormantCompensationKeepsTheEnvelopeInPlace)
{
    const double f0 = 220.0;
    for (const bool lowLatency : { false, true })
    {
        const auto& c = configurationFor(44100.0, lowLatency);
        const int settle = 3 * c.block;
        const int measured = static_cast<int>(c.sampleRate);
        const auto input = TestSignals::vowelTone(c.sampleRate, f0, settle + measured, closeBackVowel());
        for (const int semitones : { -3, 3 })
        {
            // Three semitones are a factor of 1.1892 up and 0.8409 down.
            const double factor = std::pow(2.0, semitones / 12.0);
            struct Mode
            {
                const char* name;
                bool compensation;
                float base;
            };
            // The base is the fundamental in cycles per sample, 220 / 44100 = 0.00499. A base of 0
            // asks the shifter to estimate it. It is also passed with compensation off.
            const Mode modes[] = { { "off", false, 0.0f },
                                   { "base given", true, static_cast<float>(f0 / c.sampleRate) },
                                   { "base estimated", true, 0.0f } };
            for (const auto& mode : modes)
            {
                SCOPED_TRACE(testing::Message() << "low latency " << lowLatency << ", " << semitones
                                                << " semitones, compensation " << mode.name);
                PitchShifter shifter(fixedSeed);
                prepare(shifter, c);
                shifter.setTransposeFactor(static_cast<float>(factor), 1.0f);
                shifter.setFormantCompensation(mode.compensation);
                shifter.setFormantBase(mode.base);
                const auto output = run(shifter, input, 256);
                const auto errors = measureEnvelope(input, output, settle, measured, c.sampleRate, f0, factor);
                std::printf("[ envelope ] low latency %d, %+d semitones, %-14s kept %.2f dB, moved %.2f dB\n",
                            lowLatency, semitones, mode.name, errors.keptDb, errors.movedDb);
                // Each mode is held to both limits: close to the one envelope and clearly away
                // from the other. A shifter that ignored the switch would fail one side even if
                // its output were a plausible transposition.
                if (mode.compensation)
                {
                    EXPECT_LT(errors.keptDb, compensatedEnvelopeLimitDb);
                    EXPECT_GT(errors.movedDb, envelopeChangeMinimumDb);
                }
                else
                {
                    EXPECT_LT(errors.movedDb, movedHarmonicsLimitDb);
                    EXPECT_GT(errors.keptDb, envelopeChangeMinimumDb);
                }
            }
        }
    }
}

TEST(PitchShifterSignal, EstimatedFormantBaseStaysFiniteFromTheFirstBlock)
{
    // The first block after a reset sees only zeros, so the estimated base is 0 and the envelope
    // has no gaps to bridge; that block must not poison the band state with NaN.
    const auto& c = configurationFor(44100.0, false);
    const auto input = TestSignals::vowelTone(c.sampleRate, 150.0, 4 * c.block);
    PitchShifter shifter(fixedSeed);
    prepare(shifter, c);
    shifter.setTransposeFactor(1.1f, 1.0f);
    shifter.setFormantCompensation(true);
    shifter.setFormantBase(0.0f);
    const auto output = run(shifter, input, 256);
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float v) { return std::isfinite(v); }));
    double energy = 0.0;
    // Counting starts after three blocks, past the start-up. All-zero output would be finite too,
    // so the finite check alone would accept a shifter that had gone silent.
    for (std::size_t n = 3 * static_cast<std::size_t>(c.block); n < output.size(); ++n)
        energy += static_cast<double>(output[n]) * output[n];
    EXPECT_GT(energy, 0.0);
}

TEST(PitchShifterSignal, ResetRecoversFromNonFiniteInput)
{
    const auto& c = configurationFor(44100.0, true);
    auto input = TestSignals::vowelTone(c.sampleRate, 200.0, 3 * c.block);
    // Copied before the NaN goes in, so the second run gets the same voice without it.
    const auto clean = input;
    input[static_cast<std::size_t>(c.block)] = std::numeric_limits<float>::quiet_NaN();
    PitchShifter shifter(fixedSeed);
    prepare(shifter, c);
    shifter.setTransposeFactor(1.08f, 1.0f);
    shifter.setFormantCompensation(true);
    const auto spoiled = run(shifter, input, 256);
    // Shows that the NaN really reached the output. Otherwise the finite output after the reset
    // would prove nothing about recovery.
    ASSERT_FALSE(std::all_of(spoiled.begin(), spoiled.end(), [](float v) { return std::isfinite(v); }));

    shifter.reset();
    const auto output = run(shifter, clean, 256);
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float v) { return std::isfinite(v); }));
}

TEST(PitchShifterSignal, InputFarAboveFullScaleStaysFinite)
{
    // 80 dB above full scale: the band sums' squares come near the top of single precision, which
    // the phase locking must not turn into NaN.
    const auto& c = configurationFor(44100.0, false);
    auto input = TestSignals::realisticVoice(c.sampleRate, 6 * c.block);
    for (auto& v : input)
        v *= 1e4f;
    PitchShifter shifter(fixedSeed);
    prepare(shifter, c);
    shifter.setTransposeFactor(1.03f, 1.0f);
    shifter.setFormantCompensation(true);
    const auto output = run(shifter, input, 256);
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float v) { return std::isfinite(v); }));
}

TEST(PitchShifterSchedule, OutputDoesNotDependOnCallSizes)
{
    const auto& c = configurationFor(44100.0, false);
    const auto input = TestSignals::vowelGlide(
        c.sampleRate, [](double t) { return 200.0 + 40.0 * t; }, 5 * c.block);
    // Each run builds a new shifter from the same seed, so the call size is the only thing that
    // differs. A changed factor, compensation and an estimated base select the longest steady
    // schedule, 23 steps.
    auto runWith = [&](int callSize)
    {
        PitchShifter shifter(fixedSeed);
        prepare(shifter, c);
        shifter.setTransposeFactor(1.06f, 1.0f);
        shifter.setFormantCompensation(true);
        shifter.setFormantBase(0.0f);
        return run(shifter, input, callSize);
    };
    const auto reference = runWith(256);
    // One sample per call, a size that does not divide the interval of 1323, and exactly one
    // interval, all against calls of 256.
    for (const int callSize : { 1, 97, 1323 })
    {
        const auto output = runWith(callSize);
        int differences = 0;
        // The comparison is exact, with no tolerance, and a NaN would count as a difference
        // because it is unequal to itself. Counting first gives one message per call size instead
        // of one per sample.
        for (std::size_t n = 0; n < output.size(); ++n)
            differences += output[n] != reference[n];
        EXPECT_EQ(differences, 0) << "calls of " << callSize;
    }
}

TEST(PitchShifterSchedule, InPlaceProcessingMatchesSeparateBuffers)
{
    const auto& c = configurationFor(48000.0, true);
    const auto input = TestSignals::vowelTone(c.sampleRate, 210.0, 4 * c.block);
    PitchShifter separate(fixedSeed);
    PitchShifter inPlace(fixedSeed);
    for (auto* shifter : { &separate, &inPlace })
    {
        prepare(*shifter, c);
        shifter->setTransposeFactor(0.94f, 1.0f);
    }
    const auto reference = run(separate, input, 300);
    auto buffer = input;
    // Input and output are the same memory here, so any sample written before its input was read
    // would change the result. The buffer of 11520 samples ends with a shorter call of 120.
    for (std::size_t start = 0; start < buffer.size(); start += 300)
        inPlace.process(buffer.data() + start, buffer.data() + start,
                        static_cast<int>(std::min<std::size_t>(300, buffer.size() - start)));
    EXPECT_EQ(buffer, reference);
}

class PitchShifterSilence : public testing::Test
{
protected:
    static constexpr int callSize = 256;
    const Configuration& c = configurationFor(44100.0, false);
    // GoogleTest builds a new fixture for each test, so no quiet count or block state carries over
    // from one to the next.
    PitchShifter shifter { fixedSeed };
    std::vector<float> out = std::vector<float>(callSize);

    void SetUp() override { prepare(shifter, c); }

    // A call of callSize samples whose energy lies below the silence threshold but is not zero.
    std::vector<float> quietCall(int index) const
    {
        // The energy is at most 256 * 1e-18 = 2.6e-16, below the threshold of 1e-15. The samples
        // must not all be zero, because silence processed to silence would look just like a
        // pass-through. The index keeps the sine's phase running from call to call.
        std::vector<float> call(callSize);
        for (int i = 0; i < callSize; ++i)
            call[static_cast<std::size_t>(i)] = 1e-9f * static_cast<float>(std::sin(0.05 * (index * callSize + i)));
        return call;
    }

    // This is not a mere query: it processes the call and so advances the shifter's state and
    // quiet count. The call may hold at most callSize samples, the size of out.
    bool passesThrough(const std::vector<float>& call)
    {
        shifter.process(call.data(), out.data(), static_cast<int>(call.size()));
        return std::equal(call.begin(), call.end(), out.begin());
    }

    // Loud input long enough to fill the output ring, then quiet calls up to the pass-through.
    void enterPassThrough()
    {
        const auto loud = TestSignals::harmonicTone(c.sampleRate, 220.0, 2 * c.block);
        run(shifter, loud, callSize);
        // Calls until one comes back unchanged, so on return the shifter has already passed one
        // quiet call through. The limit of 100 ends the loop if that never happens; 42 calls are
        // expected to be processed first.
        for (int k = 0; !passesThrough(quietCall(k)); ++k)
            ASSERT_LT(k, 100);
    }
};

TEST_F(PitchShifterSilence, QuietCallsPassThroughOnlyAfterTwoBlocks)
{
    const auto loud = TestSignals::harmonicTone(c.sampleRate, 220.0, 2 * c.block);
    run(shifter, loud, callSize);
    // Pass-through starts with the first quiet call that finds 2 x blockSamples already counted.
    const int firstPassed = (2 * c.block + callSize - 1) / callSize;
    for (int k = 0; k < firstPassed; ++k)
        EXPECT_FALSE(passesThrough(quietCall(k))) << "quiet call " << k;
    for (int k = firstPassed; k < firstPassed + 5; ++k)
        EXPECT_TRUE(passesThrough(quietCall(k))) << "quiet call " << k;
}

TEST_F(PitchShifterSilence, LoudCallRestartsABlockAtItsFirstSample)
{
    enterPassThrough();
    const auto loud = TestSignals::harmonicTone(c.sampleRate, 220.0, callSize);
    EXPECT_FALSE(passesThrough(loud));
    const auto& block = shifter.getBlockProgress();
    // The count equals the whole call, so the block began at the call's first sample. The call is
    // shorter than the interval of 1323, so no second block has started yet.
    EXPECT_EQ(block.samplesSinceLast, static_cast<std::uint64_t>(callSize));
    EXPECT_TRUE(block.reanalysePrev);
    // The 16 steps of a block at factor 1, plus two for re-analysing the previous one.
    EXPECT_EQ(block.steps, 18u);
}

TEST_F(PitchShifterSilence, EnergyEqualToTheThresholdCountsAsLoud)
{
    // Two samples whose f32 energy sum is exactly the threshold, and the first alone just below it.
    const float threshold = 1e-15f;
    float below = std::sqrt(threshold);
    // Steps down one float at a time until the rounded square lies strictly below the threshold,
    // which may already hold for the rounded root.
    while (below * below >= threshold)
        below = std::nextafter(below, 0.0f);
    const float rest = std::sqrt(threshold - below * below);
    const std::vector<float> atThreshold { below, rest };
    // The test depends on f32 rounding landing exactly on the threshold, so this is checked before
    // the shifter is involved.
    ASSERT_EQ(below * below + rest * rest, threshold);
    ASSERT_LT(below * below, threshold);

    enterPassThrough();
    // Just below the threshold is still quiet. This call has to come first, while the shifter is
    // passing through, because the next one ends that state.
    EXPECT_TRUE(passesThrough({ below }));
    EXPECT_FALSE(passesThrough(atThreshold));
    // The loud call cleared the quiet count, so quiet calls are processed again.
    EXPECT_FALSE(passesThrough(quietCall(0)));
}

TEST_F(PitchShifterSilence, ZerosFromResetAreProcessedThenPassedThrough)
{
    const std::vector<float> zeros(callSize, 0.0f);
    const int firstPassed = (2 * c.block + callSize - 1) / callSize;
    // Zeros come out as zeros whether processed or passed through, so comparing samples can't tell
    // the two apart here. The block progress does: a step count now, and the none mark once a call
    // has passed through.
    for (int k = 0; k < firstPassed; ++k)
        shifter.process(zeros.data(), out.data(), callSize);
    EXPECT_EQ(shifter.getBlockProgress().steps, 16u);
    EXPECT_TRUE(passesThrough(zeros));
    EXPECT_EQ(shifter.getBlockProgress().samplesSinceLast, PitchShifter::BlockProgress::none);
}

TEST(PitchShifterRealTime, ProcessAllocatesNothing)
{
    const auto& c = configurationFor(48000.0, false);
    const auto tone = TestSignals::vowelTone(c.sampleRate, 190.0, 3 * c.block);
    const std::vector<float> zeros(3 * static_cast<std::size_t>(c.block), 0.0f);
    std::vector<float> out(tone.size());
    PitchShifter shifter(fixedSeed);
    prepare(shifter, c);

    // Counting starts here, so the buffers and everything configure() needs must be set up above
    // this line.
    AllocationCounter counter;
    shifter.setTransposeFactor(1.12f, 1.0f);
    shifter.setFormantCompensation(true);
    shifter.setFormantBase(0.0f);
    for (std::size_t start = 0; start < tone.size(); start += 256)
        shifter.process(tone.data() + start, out.data() + start,
                        static_cast<int>(std::min<std::size_t>(256, tone.size() - start)));
    // Switches from the estimated to a given base between calls. The 17280 zeros that follow make
    // 36 calls: 24 fill the two blocks of 11520 samples, and the remaining 12 take the
    // pass-through path.
    shifter.setFormantBase(190.0f / 48000.0f);
    for (std::size_t start = 0; start < zeros.size(); start += 480)
        shifter.process(zeros.data() + start, out.data() + start, 480);
    shifter.reset();
    // A single call of two intervals, right after the reset, makes the shifter start more than one
    // block within one call.
    shifter.process(tone.data(), out.data(), 2 * c.interval);
    EXPECT_EQ(counter.allocations(), 0u);
}

TEST(PitchShifterRealTime, UnconfiguredShifterAndEmptyCallsAreHarmless)
{
    PitchShifter shifter(fixedSeed);
    const std::vector<float> input { 0.1f, -0.2f, 0.3f };
    std::vector<float> output(3, 9.0f);
    // Before configure() the shifter hands the input through unchanged, where the filler value 9
    // would remain if nothing were written.
    shifter.process(input.data(), output.data(), 3);
    EXPECT_EQ(output, input);

    shifter.configure(5292, 1323);
    shifter.reset();
    // The filler shows that calls with a count of 0 or below leave the output untouched.
    std::fill(output.begin(), output.end(), 9.0f);
    shifter.process(input.data(), output.data(), 0);
    shifter.process(input.data(), output.data(), -5);
    EXPECT_EQ(output, std::vector<float>(3, 9.0f));
}
// Used directly, the shifter may be given an interval above twice the FFT size, which rounds the
// phase-locking distance (fftSize / interval) to 0 bands: the edge bands must still find no
// neighbour outside the spectrum (an AddressSanitizer build reports the read otherwise).
TEST(PitchShifterSignal, IntervalAboveTwiceTheFftSizeStaysInsideTheBands)
{
    constexpr int block = 256;
    // 256 / 600 is 0.43, which rounds to 0. At exactly twice the size, 512, the quotient 0.5 would
    // round to 1. Blocks of 256 samples every 600 don't overlap either, so the test checks only
    // for finite samples and some energy.
    constexpr int interval = 600;
    ASSERT_EQ(Stft::fftSizeFor(block), 256u);
    ASSERT_EQ(std::lround(256.0f / static_cast<float>(interval)), 0);

    const auto tone = TestSignals::vowelTone(44100.0, 220.0, 12 * interval);
    for (const bool formants : { false, true })
    {
        SCOPED_TRACE(testing::Message() << "formants " << formants);
        PitchShifter shifter(fixedSeed);
        shifter.configure(block, interval);
        shifter.reset();
        shifter.setTransposeFactor(1.06f, 1.0f);
        shifter.setFormantCompensation(formants);
        const auto output = run(shifter, tone, 256);
        double energy = 0.0;
        for (const float v : output)
        {
            ASSERT_TRUE(std::isfinite(v));
            energy += static_cast<double>(v) * v;
        }
        EXPECT_GT(energy, 0.0);
    }
}

// The engine at 44.1 kHz in "Best quality" hands a detected 200 Hz to the shifter as the formant
// base: the envelope is scaled for a fundamental of 27.364 bands, and falls by 0.93189 per band.
TEST(PitchShifterSignal, FormantBaseOf200HzGivesItsBandsAndDecay)
{
    const auto& c = configurationFor(44100.0, false);
    const auto tone = TestSignals::vowelTone(c.sampleRate, 200.0, 2 * c.interval);
    PitchShifter shifter(fixedSeed);
    prepare(shifter, c);
    shifter.setTransposeFactor(1.05f, 1.0f);
    shifter.setFormantCompensation(true);
    // In transform bins the base is 200 / 44100 * 6144 = 27.864; the estimate expected below is
    // half a bin less.
    shifter.setFormantBase(200.0f / 44100.0f);
    // The estimate is read after processing, so at least one block must run with these settings
    // first. The factor must differ from 1, as the formant steps are left out otherwise.
    run(shifter, tone, 256);
    EXPECT_TRUE(shifter.getBlockProgress().processFormants);
    EXPECT_NEAR(shifter.getFreqEstimate(), 27.364f, 5e-4f);
    // Over one harmonic spacing of about 27 bands this decay leaves roughly 0.145 of the starting
    // value.
    EXPECT_NEAR(formantDecay(shifter.getFreqEstimate()), 0.93189f, 1e-5f);
}
} // namespace
