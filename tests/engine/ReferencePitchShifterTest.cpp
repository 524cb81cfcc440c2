// The reference shifter's own checks: a reference is only worth what it gets right by itself.

#include "ReferenceFourier.h"
#include "ReferencePitchShifter.h"

#include "PitchMeasure.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace
{
using Complex = std::complex<double>;

// The transform sums in double, so it agrees with the sum written out to about 1e-15 relative.
constexpr double transformTolerance = 1e-12;

// Unscaled in both directions, with the sign choosing the direction of rotation. Taking j * k
// modulo n keeps the angle within one turn, where it rounds least: for n = 12, j = 5 and k = 7 the
// product 35 becomes 11.
std::vector<Complex> directTransform(const std::vector<Complex>& x, int sign)
{
    const std::size_t n = x.size();
    std::vector<Complex> out(n);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j)
            out[k] += x[j] * std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>((j * k) % n) /
                                                 static_cast<double>(n));
    return out;
}

// A fixed formula instead of a random generator, so a failing bin can be recalculated by hand;
// element 0 is (sin 1, 0.8). Real and imaginary parts follow different laws, so swapping them or
// flipping a sign changes the result.
std::vector<Complex> testSequence(std::size_t n)
{
    std::vector<Complex> x(n);
    for (std::size_t j = 0; j < n; ++j)
        x[j] = { std::sin(0.37 * static_cast<double>(j * j) + 1.0), std::cos(1.3 * static_cast<double>(j)) - 0.2 };
    return x;
}
} // namespace

TEST(ReferenceFourier, TransformEqualsTheSumWrittenOut)
{
    // Covers the trivial size 1, and sizes with the factors 3, 5 and 7 besides powers of two.
    for (const std::size_t n : { 1u, 2u, 12u, 24u, 40u, 96u, 210u })
        for (const int sign : { -1, 1 })
        {
            SCOPED_TRACE(testing::Message() << "size " << n << ", sign " << sign);
            const auto x = testSequence(n);
            const auto expected = directTransform(x, sign);
            std::vector<Complex> out(n);
            ReferenceFourier fourier(n);
            fourier.transform(x.data(), out.data(), sign);
            // The allowed error grows with n because each output is a sum of n terms.
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_NEAR(std::abs(out[k] - expected[k]), 0.0, transformTolerance * static_cast<double>(n))
                    << "bin " << k;
        }
}

// The frame is real, so bin n - 1 - k is the conjugate of bin k and half the bins describe it
// completely. This test fixes both the frequency (k + 0.5) / n and the missing scale factor.
TEST(ReferenceFourier, HalfBinSpectrumAndItsInverseFollowTheirSums)
{
    const std::size_t n = 48;
    std::vector<double> frame(n);
    for (std::size_t j = 0; j < n; ++j)
        frame[j] = std::sin(0.7 * static_cast<double>(j)) + 0.3 * std::cos(2.9 * static_cast<double>(j * j));
    ReferenceFourier fourier(n);
    std::vector<Complex> spectrum(n / 2);
    fourier.forwardHalfBin(frame.data(), spectrum.data());
    for (std::size_t k = 0; k < n / 2; ++k)
    {
        Complex expected;
        for (std::size_t j = 0; j < n; ++j)
            expected += frame[j] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(j) *
                                                       (static_cast<double>(k) + 0.5) / static_cast<double>(n));
        ASSERT_NEAR(std::abs(spectrum[k] - expected), 0.0, transformTolerance * static_cast<double>(n)) << "bin " << k;
    }

    // The inverse is fed the spectrum just checked against its sum, so a failure below points to
    // the inverse.
    std::vector<double> back(n);
    fourier.inverseHalfBin(spectrum.data(), back.data());
    // Forward and inverse together multiply by n = 48. The values are n times larger, so the
    // tolerance takes n twice, giving about 2.3e-9.
    for (std::size_t j = 0; j < n; ++j)
        ASSERT_NEAR(back[j], static_cast<double>(n) * frame[j], transformTolerance * static_cast<double>(n * n))
            << "sample " << j;
}

namespace
{
constexpr std::uint32_t fixedSeed = 12345;

// Block and interval go into configure; fftSize and windowPeak are what it must produce from them.
// The interval is a quarter of the block rounded down, as in 2646 / 4 = 661.5 giving 661. The peak
// is not simply half the block: the second row has 1324, not 1323.
struct Sizes
{
    double sampleRate;
    int block;
    int interval;
    int fftSize;
    int windowPeak;
};

// The engine's four configurations at 44.1 and 48 kHz, with the transform sizes and window peaks
// their rules give.
constexpr Sizes engineSizes[] = {
    { 44100.0, 5292, 1323, 6144, 2646 },
    { 44100.0, 2646, 661, 3072, 1324 },
    { 48000.0, 5760, 1440, 6144, 2880 },
    { 48000.0, 2880, 720, 3072, 1440 },
};

// Feeds the signal through one shifter in consecutive calls, as a stream, so state carries over
// from call to call. callSize must be positive or the loop does not advance.
std::vector<float> run(ReferencePitchShifter& shifter, const std::vector<float>& input, int callSize)
{
    std::vector<float> output(input.size());
    const int total = static_cast<int>(input.size());
    for (int start = 0; start < total; start += callSize)
        shifter.process(input.data() + start, output.data() + start, std::min(callSize, total - start));
    return output;
}
} // namespace

TEST(ReferencePitchShifter, SizesAndWindowFollowTheirRules)
{
    for (const auto& s : engineSizes)
    {
        SCOPED_TRACE(testing::Message() << "block " << s.block);
        ReferencePitchShifter shifter(fixedSeed);
        shifter.configure(s.block, s.interval);
        EXPECT_EQ(shifter.fftSize(), s.fftSize);
        EXPECT_EQ(shifter.windowPeakIndex(), static_cast<std::uint64_t>(s.windowPeak));
        // The two latencies may divide the delay between them in any way, but their sum must be
        // one block. The factor-one test relies on that delay.
        EXPECT_EQ(shifter.inputLatency() + shifter.outputLatency(), s.block);

        // Squares of the window one interval apart sum to 1 at every position.
        const auto& window = shifter.window();
        // Stepping by 37 samples the positions instead of testing each one: 36 residues for an
        // interval of 1323.
        for (int residue = 0; residue < s.interval; residue += 37)
        {
            double sum = 0.0;
            for (auto i = static_cast<std::size_t>(residue); i < window.size();
                 i += static_cast<std::size_t>(s.interval))
                sum += static_cast<double>(window[i]) * window[i];
            EXPECT_NEAR(sum, 1.0, 1e-6) << "residue " << residue;
        }
    }
    // A block outside the table: its quarter is 2880, and 12288 / 4 = 3072 is 3 * 1024.
    EXPECT_EQ(ReferencePitchShifter::fftSizeFor(11520), 12288u);
    // Block 24: a quarter of 6, f doubles to 8 and m = 1. Block 100: a quarter of 25, f stops at 16, m = 2.
    EXPECT_EQ(ReferencePitchShifter::fftSizeFor(24), 32u);
    EXPECT_EQ(ReferencePitchShifter::fftSizeFor(100), 128u);

    ReferencePitchShifter best(fixedSeed);
    best.configure(5292, 1323);
    // The peak's square is about 0.666, so the other samples at multiples of the interval from it
    // share the remaining 0.334. Sample 0 is small but not zero.
    EXPECT_NEAR(best.window()[2646], 0.816129, 2e-6);
    EXPECT_NEAR(best.window()[0], 0.015441, 2e-6);
    // I0(1) = 1.2660658777; the series stops at the first term of at most 1e-4.
    EXPECT_NEAR(ReferencePitchShifter::besselI0(1.0), 1.2660658777, 1e-4);
}

// No transpose factor is set, so the shifter runs on the one it has after configure and reset.
TEST(ReferencePitchShifter, FactorOneGivesTheInputDelayedByOneBlock)
{
    for (const auto& s : engineSizes)
    {
        SCOPED_TRACE(testing::Message() << "block " << s.block);
        const int length = 4 * s.block + static_cast<int>(s.sampleRate / 4);
        const auto input = TestSignals::realisticVoice(s.sampleRate, length);
        ReferencePitchShifter shifter(fixedSeed);
        shifter.configure(s.block, s.interval);
        // Tests that process audio configure first, then reset, then apply their settings.
        shifter.reset();
        shifter.setFormantCompensation(true); // no effect at factor 1
        const auto output = run(shifter, input, 256);

        double error = 0.0;
        double signal = 0.0;
        // Three blocks are skipped so that the start-up after the reset stays out of the
        // measurement. It also keeps the index n - block at two blocks or more, never negative.
        for (int n = 3 * s.block; n < length; ++n)
        {
            const double expected = input[static_cast<std::size_t>(n - s.block)];
            const double difference = output[static_cast<std::size_t>(n)] - expected;
            error += difference * difference;
            signal += expected * expected;
        }
        // Single-precision rounding of the windowing and the overlap-add, about -130 dB.
        EXPECT_LT(10.0 * std::log10(error / signal), -110.0);
    }
}

TEST(ReferencePitchShifter, MovesAToneByTheFactor)
{
    const double toneHz = 220.0;
    // Indices into engineSizes: the long and the short block at 44.1 kHz.
    for (const int sizes : { 0, 1 })
        for (const float factor : { 0.9f, 1.06f })
        {
            const auto& s = engineSizes[sizes];
            SCOPED_TRACE(testing::Message() << "block " << s.block << ", factor " << factor);
            const int settle = 3 * s.block;
            const int measured = static_cast<int>(s.sampleRate / 2);
            const auto input = TestSignals::harmonicTone(s.sampleRate, toneHz, settle + measured);
            ReferencePitchShifter shifter(fixedSeed);
            shifter.configure(s.block, s.interval);
            shifter.reset();
            shifter.setTransposeFactor(factor, 1.0f);
            const auto output = run(shifter, input, 256);
            const double expectedHz = toneHz * factor;
            // The search range excludes octave errors: for factor 0.9 the target is 198 Hz and the
            // range 138.6 to 277.2 Hz, without 99 or 396 Hz. The measurement begins after the
            // settling part.
            const double hz =
                PitchMeasure::fundamental(output, settle, measured, s.sampleRate, 0.7 * expectedHz, 1.4 * expectedHz);
            // Two cents are about 0.12 percent, or 0.23 Hz at 198 Hz.
            EXPECT_NEAR(TestSignals::centsBetween(expectedHz, hz), 0.0, 2.0);
        }
}

// The rows separate the costs: shifting adds 4 steps to the 16, and formant compensation 3 more,
// but none at factor 1 even when switched on.
TEST(ReferencePitchShifter, BlocksRunTheStepsTheirSwitchesCall)
{
    struct Row
    {
        float factor;
        bool formants;
        int steps;
    };
    // Analysis and copy, the spectral steps, copy and synthesis; 2 more where the previous frame
    // is analysed again (the first block after a reset).
    const Row rows[] = { { 1.0f, true, 16 }, { 1.05f, false, 20 }, { 1.05f, true, 23 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "factor " << row.factor << ", formants " << row.formants);
        ReferencePitchShifter shifter(fixedSeed);
        shifter.configure(2646, 661);
        shifter.reset();
        shifter.setTransposeFactor(row.factor, 1.0f);
        shifter.setFormantCompensation(row.formants);
        const auto input = TestSignals::harmonicTone(44100.0, 220.0, 661);
        std::vector<float> output(input.size());
        // One sample is enough to start a block, so the step count can be read straight after it.
        shifter.process(input.data(), output.data(), 1);
        EXPECT_EQ(shifter.lastBlockSteps(), row.steps + 2);
        // 1 + 660 samples complete the interval of 661, so the single sample in the next call
        // starts a new block, this time with a previous frame already analysed.
        shifter.process(input.data() + 1, output.data() + 1, 660);
        shifter.process(input.data(), output.data(), 1);
        EXPECT_EQ(shifter.lastBlockSteps(), row.steps);
    }
}

TEST(ReferencePitchShifter, QuietCallsPassThroughOnceTwoBlocksAreCounted)
{
    const int block = 2646;
    ReferencePitchShifter shifter(fixedSeed);
    shifter.configure(block, 661);
    shifter.reset();
    shifter.setTransposeFactor(1.05f, 1.0f);
    // 256 samples of at most 1e-9 hold an energy far below the threshold of 1e-15.
    std::vector<float> quiet(256);
    // The phase of 0.3 keeps the first sample away from zero. The signal must be nonzero, or
    // silent output would equal it and the checks in the loop could not tell processing from
    // passing through.
    for (std::size_t i = 0; i < quiet.size(); ++i)
        quiet[i] = 1e-9f * static_cast<float>(std::sin(0.1 * static_cast<double>(i) + 0.3));
    std::vector<float> output(quiet.size());
    int counted = 0;
    // Two blocks are 5292 samples, so the loop makes 21 calls and stops at 5376. The last of them
    // begins with 5120 counted, still short of the limit, and must not pass the input through.
    while (counted < 2 * block)
    {
        shifter.process(quiet.data(), output.data(), 256);
        EXPECT_NE(output, quiet) << "after " << counted << " quiet samples";
        counted += 256;
    }
    shifter.process(quiet.data(), output.data(), 256);
    // Bit-exact and undelayed, unlike processed output, which lags by one block.
    EXPECT_EQ(output, quiet);
}
