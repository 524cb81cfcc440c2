/*
 * Checks a real FFT against an independent double-precision sum and against its own properties:
 * round trip, step-by-step use, in-place use and allocation. Helpers build seeded noise, run a
 * transform into a new vector and reduce two vectors to one relative error. The parameterised
 * tests take a size and the half-bin switch from the fixture and build a new RealFft in each body.
 * Comparisons with mathematics allow a tolerance, while comparisons between two ways of running
 * the same transform demand equal floats. The later tests fix the plan's steps, resizing, refused
 * sizes and non-finite input.
 */
#include "RealFft.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// Error of a single-precision transform, as RMS error over the RMS of the exact result.
constexpr double maxRelativeError = 1e-5;
// Offsets of 1, 2 and 3 from this seed give the further signals that must differ from the main
// one.
constexpr unsigned signalSeed = 20240611;

// Equal n and seed give equal samples within a run, so a test can call this again instead of
// keeping a copy. The generator is local, which makes the result independent of test order.
std::vector<float> noise(std::uint64_t n, unsigned seed = signalSeed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = uniform(generator);
    return x;
}

// The spectrum in RealFft's layout by the direct sum in double precision: bin k at frequency
// (k + 0.5) / N or k / N, and without the shift DC and Nyquist packed into bin 0.
std::vector<double> directDft(const std::vector<float>& x, bool halfBinShift)
{
    const std::uint64_t N = x.size(), M = N / 2, period = 2 * N;
    // Tabulating the angles keeps sine and cosine out of the inner loop, which at N = 32768 runs
    // 16384 * 32768 times, about 537 million.
    std::vector<double> cosine(period), sine(period);
    for (std::uint64_t i = 0; i < period; ++i)
    {
        // exp(-i pi i / N): the period 2N covers the half-bin frequencies as well.
        const double angle = -std::numbers::pi * static_cast<double>(i) / static_cast<double>(N);
        cosine[i] = std::cos(angle);
        sine[i] = std::sin(angle);
    }
    std::vector<double> X(N);
    for (std::uint64_t k = 0; k < M; ++k)
    {
        // Table steps per sample for bin k. With N = 4, the shift and k = 1 the step is 3 and the
        // period 8, so the samples use entries 0, 3, 6 and 1; entry 3 is the angle -3 pi / 4,
        // which is -2 pi * 1.5 / 4.
        const std::uint64_t step = (halfBinShift ? 2 * k + 1 : 2 * k) % period;
        double re = 0, im = 0;
        for (std::uint64_t n = 0, index = 0; n < N; ++n)
        {
            re += x[n] * cosine[index];
            im += x[n] * sine[index];
            // Index and step are both below the period, so one subtraction is enough to wrap the
            // sum.
            index += step;
            if (index >= period)
                index -= period;
        }
        X[2 * k] = re;
        X[2 * k + 1] = im;
    }
    // Without the shift, bin 0 has a zero imaginary part for real input, so its slot is free for
    // Nyquist. There the factor exp(-i pi n) is just +1 and -1 in turn. With the shift, bin 0 is a
    // true complex value and must stay as summed.
    if (!halfBinShift)
    {
        double nyquist = 0;
        for (std::uint64_t n = 0; n < N; ++n)
            nyquist += (n % 2 == 0 ? 1.0 : -1.0) * x[n];
        X[1] = nyquist;
    }
    return X;
}

// Root of the error energy over the reference energy, so one limit serves sizes whose outputs
// differ widely in scale. Expected needs at least as many elements as actual, and some nonzero
// value, or the division has no finite result. The element type is free because references come
// both as double sums and as float round trips.
template <typename Expected>
double relativeError(const std::vector<float>& actual, const std::vector<Expected>& expected)
{
    double error = 0, reference = 0;
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        // Widening before the subtraction keeps the measurement from adding single-precision
        // rounding of its own.
        const double d = static_cast<double>(actual[i]) - static_cast<double>(expected[i]);
        error += d * d;
        reference += static_cast<double>(expected[i]) * static_cast<double>(expected[i]);
    }
    return std::sqrt(error / reference);
}

// Takes its vector by value, so the caller's signal stays unscaled.
std::vector<float> scaled(std::vector<float> x, float factor)
{
    for (float& v : x)
        v *= factor;
    return x;
}

// Runs one transform a step at a time, running a whole transform of another object of the same
// kind between the steps, so any state kept outside the object would show.
std::vector<float> forwardInSteps(RealFft& fft, const std::vector<float>& time)
{
    RealFft other(fft.getSize(), fft.hasHalfBinShift());
    // A different seed matters: with equal data, both objects would write equal values into any
    // shared state and the mix-up would not show.
    const std::vector<float> otherTime = noise(time.size(), signalSeed + 1);
    std::vector<float> otherSpectrum(time.size()), spectrum(time.size());
    for (std::uint64_t step = 0; step < fft.stepCount(); ++step)
    {
        // Steps run in ascending order with the same two pointers throughout; the spectrum is read
        // after the last step.
        fft.forwardStep(step, time.data(), spectrum.data());
        other.forward(otherTime.data(), otherSpectrum.data());
    }
    return spectrum;
}

// Mirror of forwardInSteps, with the interfering object running whole inverse transforms.
std::vector<float> inverseInSteps(RealFft& fft, const std::vector<float>& spectrum)
{
    RealFft other(fft.getSize(), fft.hasHalfBinShift());
    const std::vector<float> otherSpectrum = noise(spectrum.size(), signalSeed + 2);
    std::vector<float> otherTime(spectrum.size()), time(spectrum.size());
    for (std::uint64_t step = 0; step < fft.stepCount(); ++step)
    {
        fft.inverseStep(step, spectrum.data(), time.data());
        other.inverse(otherSpectrum.data(), otherTime.data());
    }
    return time;
}

// Time signal and packed spectrum both hold N floats, so the output takes its length from the
// input. The vector's size must equal the transform's size.
std::vector<float> forwardOf(RealFft& fft, const std::vector<float>& time)
{
    std::vector<float> spectrum(time.size());
    fft.forward(time.data(), spectrum.data());
    return spectrum;
}

std::vector<float> inverseOf(RealFft& fft, const std::vector<float>& spectrum)
{
    std::vector<float> time(spectrum.size());
    fft.inverse(spectrum.data(), time.data());
    return time;
}

using SizeAndShift = std::tuple<std::uint64_t, bool>;

// The members read the parameter while the fixture is constructed, and GoogleTest constructs a new
// fixture for each test, so no value carries over between sizes.
class RealFftSizes : public ::testing::TestWithParam<SizeAndShift>
{
protected:
    std::uint64_t N = std::get<0>(GetParam());
    bool shift = std::get<1>(GetParam());
};

// Every size family the system asks for, plus the small shapes the plan can take (inner size 1,
// odd factors with a two-point inner transform, plan sizes 8 and 16).
const std::uint64_t sizes[] = { 2, 4, 6, 8, 10, 12, 16, 20, 24, 32, 40, 48, 3072, 4096, 6144, 16384, 32768 };

// 17 sizes times 2 switch values make 34 runs of each TEST_P.
INSTANTIATE_TEST_SUITE_P(AllSizes, RealFftSizes, ::testing::Combine(::testing::ValuesIn(sizes), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<SizeAndShift>& info)
                         {
                             // Yields names such as N24HalfBin. GoogleTest requires them to be
                             // unique and made of letters, digits and underscores.
                             std::string name = "N";
                             name += std::to_string(std::get<0>(info.param));
                             name += std::get<1>(info.param) ? "HalfBin" : "Plain";
                             return name;
                         });
} // namespace

TEST_P(RealFftSizes, ForwardMatchesDirectDft)
{
    RealFft fft(N, shift);
    const std::vector<float> x = noise(N);
    EXPECT_LT(relativeError(forwardOf(fft, x), directDft(x, shift)), maxRelativeError);
}

// The pair of transforms is unnormalised: at N = 24 a sample of 0.5 comes back as 12. Callers have
// to divide by N themselves.
TEST_P(RealFftSizes, InverseOfForwardIsNTimesInput)
{
    RealFft fft(N, shift);
    const std::vector<float> x = noise(N);
    const std::vector<float> roundTrip = inverseOf(fft, forwardOf(fft, x));
    EXPECT_LT(relativeError(roundTrip, scaled(x, static_cast<float>(N))), maxRelativeError);
}

// Exact equality, not a tolerance: splitting the work into steps must not change a single float.
// Both inverse runs start from the same spectrum, so a forward difference cannot hide in the
// second comparison.
TEST_P(RealFftSizes, StepwiseEqualsWhole)
{
    RealFft fft(N, shift);
    const std::vector<float> x = noise(N);
    const std::vector<float> spectrum = forwardOf(fft, x);
    EXPECT_EQ(forwardInSteps(fft, x), spectrum);
    EXPECT_EQ(inverseInSteps(fft, spectrum), inverseOf(fft, spectrum));
}

TEST_P(RealFftSizes, InPlaceEqualsOutOfPlace)
{
    RealFft fft(N, shift);
    const std::vector<float> x = noise(N);
    std::vector<float> buffer = x;
    fft.forward(buffer.data(), buffer.data());
    EXPECT_EQ(buffer, forwardOf(fft, x));
    // Copied before the inverse overwrites the buffer, so the out-of-place run gets the same
    // input.
    const std::vector<float> spectrum = buffer;
    fft.inverse(buffer.data(), buffer.data());
    EXPECT_EQ(buffer, inverseOf(fft, spectrum));
}

TEST_P(RealFftSizes, NoStepAllocates)
{
    RealFft fft(N, shift);
    const std::vector<float> x = noise(N);
    std::vector<float> spectrum(N), time(N);
    // Created after the RealFft and the vectors, since their own allocations are permitted; the
    // stepwise and whole transforms that follow must need none.
    AllocationCounter counter;
    for (std::uint64_t step = 0; step < fft.stepCount(); ++step)
        fft.forwardStep(step, x.data(), spectrum.data());
    for (std::uint64_t step = 0; step < fft.stepCount(); ++step)
        fft.inverseStep(step, spectrum.data(), time.data());
    fft.forward(x.data(), spectrum.data());
    fft.inverse(spectrum.data(), time.data());
    EXPECT_EQ(counter.allocations(), 0u);
}

// An impulse at sample 0 meets the factor exp(0) = 1 in every bin, with or without the shift, so
// each sum is exactly 1 + 0i.
TEST(RealFft, ImpulseGivesFlatSpectrum)
{
    constexpr float tolerance = 1e-6f;
    for (const std::uint64_t N : { 4, 24, 40, 3072, 4096 })
        for (const bool shift : { false, true })
        {
            SCOPED_TRACE("N " + std::to_string(N) + (shift ? " half-bin" : " plain"));
            RealFft fft(N, shift);
            std::vector<float> impulse(N, 0.0f);
            impulse[0] = 1.0f;
            const std::vector<float> X = forwardOf(fft, impulse);
            for (std::uint64_t k = 0; k < N / 2; ++k)
            {
                // Without the shift, bin 0 holds DC and Nyquist, both 1.
                const float expectedIm = (k == 0 && !shift) ? 1.0f : 0.0f;
                ASSERT_NEAR(X[2 * k], 1.0f, tolerance) << "bin " << k;
                ASSERT_NEAR(X[2 * k + 1], expectedIm, tolerance) << "bin " << k;
            }
        }
}

// Runs without the shift, because at half-bin frequencies a constant does not cancel and would
// spread over the bins.
TEST(RealFft, ConstantHasOnlyDc)
{
    for (const std::uint64_t N : { 4, 24, 40, 6144, 16384 })
    {
        SCOPED_TRACE("N " + std::to_string(N));
        RealFft fft(N, false);
        const std::vector<float> X = forwardOf(fft, std::vector<float>(N, 1.0f));
        // Grows with the DC value: about 0.16 at N = 16384, where DC is 16384.
        const double tolerance = maxRelativeError * static_cast<double>(N);
        EXPECT_NEAR(X[0], static_cast<double>(N), tolerance);
        EXPECT_NEAR(X[1], 0.0, tolerance);
        for (std::uint64_t i = 2; i < N; ++i)
            ASSERT_NEAR(X[i], 0.0, tolerance) << "float " << i;
    }
}

// A unit sine splits into two halves of magnitude N / 2 = 3072. The negative-frequency half lands
// in bin N - 1 - bin, outside the N / 2 stored bins, even for the last bin tested.
TEST(RealFft, SineAtHalfBinCentreFallsInOneBin)
{
    const std::uint64_t N = 6144;
    RealFft fft(N, true);
    for (const std::uint64_t bin :
         { std::uint64_t { 0 }, std::uint64_t { 1 }, std::uint64_t { 100 }, std::uint64_t { 1500 }, N / 2 - 1 })
    {
        SCOPED_TRACE("bin " + std::to_string(bin));
        std::vector<float> x(N);
        for (std::uint64_t n = 0; n < N; ++n)
            x[n] = static_cast<float>(std::sin(2.0 * std::numbers::pi * (static_cast<double>(bin) + 0.5) *
                                               static_cast<double>(n) / static_cast<double>(N)));
        const std::vector<float> X = forwardOf(fft, x);
        double inBin = 0, elsewhere = 0;
        // The conditional picks which sum receives this bin's energy.
        for (std::uint64_t k = 0; k < N / 2; ++k)
            (k == bin ? inBin : elsewhere) += X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1];
        EXPECT_NEAR(std::sqrt(inBin), static_cast<double>(N) / 2, maxRelativeError * static_cast<double>(N));
        EXPECT_LT(std::sqrt(elsewhere / inBin), maxRelativeError);
    }
}

// Inner times outer size is N / 2, as in 4 * 3 = 12 for N = 24. The step count is the plan's list
// plus 2: 6 + 2 for outer size 3, 8 + 2 for outer size 5, and 1 + 2 for a single whole transform.
TEST(RealFft, StepListsFollowTheFactorisation)
{
    struct Case
    {
        std::uint64_t N, inner, outer, stepCount;
    };
    for (const Case c : { Case { 4, 2, 1, 3 }, Case { 4096, 2048, 1, 3 }, Case { 24, 4, 3, 8 }, Case { 40, 4, 5, 10 },
                          Case { 3072, 512, 3, 8 }, Case { 6144, 1024, 3, 8 }, Case { 6, 1, 3, 8 } })
    {
        SCOPED_TRACE("N " + std::to_string(c.N));
        const RealFft fft(c.N, true);
        EXPECT_EQ(fft.getPlan().getInnerSize(), c.inner);
        EXPECT_EQ(fft.getPlan().getOuterSize(), c.outer);
        EXPECT_EQ(fft.stepCount(), c.stepCount);
    }

    // The second field is the block's offset, a multiple of the inner size 4; it is 0 for the
    // other kinds. The comparison fixes the order as well as the set of steps.
    const std::vector<FftStep> steps24 = { { FftStep::stepSplit3, 0 },    { FftStep::stepFirstBlock, 0 },
                                           { FftStep::stepNextBlock, 4 }, { FftStep::stepNextBlock, 8 },
                                           { FftStep::stepTwiddles, 0 },  { FftStep::stepRadix3, 0 } };
    EXPECT_EQ(RealFft(24, true).getPlan().getSteps(), steps24);

    const std::vector<FftStep> steps40 = { { FftStep::stepSplit5, 0 },     { FftStep::stepFirstBlock, 0 },
                                           { FftStep::stepNextBlock, 4 },  { FftStep::stepNextBlock, 8 },
                                           { FftStep::stepNextBlock, 12 }, { FftStep::stepNextBlock, 16 },
                                           { FftStep::stepTwiddles, 0 },   { FftStep::stepRadix5, 0 } };
    EXPECT_EQ(RealFft(40, false).getPlan().getSteps(), steps40);

    const std::vector<FftStep> whole = { { FftStep::stepWhole, 0 } };
    EXPECT_EQ(RealFft(16384, false).getPlan().getSteps(), whole);
}

// The sizes alternate between large and small and between outer sizes 3, 5 and 1, so anything kept
// from the previous size would spoil the accuracy.
TEST(RealFft, ResizeRebuildsForTheNewSize)
{
    RealFft fft(0, true);
    EXPECT_EQ(fft.getSize(), 0u);
    for (const std::uint64_t N : { 6144, 40, 4096, 24 })
    {
        SCOPED_TRACE("N " + std::to_string(N));
        fft.resize(N);
        const std::vector<float> x = noise(N);
        EXPECT_LT(relativeError(forwardOf(fft, x), directDft(x, true)), maxRelativeError);
    }
}

// Size 0 still counts the two steps beyond the plan's list, and they must not read or write
// through the null pointers.
TEST(RealFft, EmptyTransformTouchesNothing)
{
    for (const bool shift : { false, true })
    {
        RealFft fft(0, shift);
        EXPECT_EQ(fft.stepCount(), 2u);
        fft.forward(nullptr, nullptr);
        fft.inverse(nullptr, nullptr);
    }
}

TEST(RealFft, UnsupportedSizesAreRefused)
{
    RealFft fft(24, true);
    // 3 and 25 are odd; 14, 44 and 36 have halves 7, 22 and 18, none of which is a power of two
    // times 1, 3 or 5.
    for (const std::uint64_t N : { 3, 25, 14, 44, 4 * 9 })
        EXPECT_FALSE(fft.resize(N)) << "N " << N;
    // A constructor has no return value, so a refused size shows as size 0.
    EXPECT_EQ(RealFft(25).getSize(), 0u);
    // A refused size leaves the previous one working.
    EXPECT_EQ(fft.getSize(), 24u);
    const std::vector<float> x = noise(24);
    EXPECT_LT(relativeError(forwardOf(fft, x), directDft(x, true)), maxRelativeError);
}

TEST(RealFft, NonFiniteInputLeavesNoTraceInLaterTransforms)
{
    for (const std::uint64_t N : { 24, 40, 4096 })
        for (const bool shift : { false, true })
        {
            SCOPED_TRACE("N " + std::to_string(N) + (shift ? " half-bin" : " plain"));
            RealFft used(N, shift), fresh(N, shift);
            std::vector<float> poisoned = noise(N);
            poisoned[N / 3] = std::numeric_limits<float>::quiet_NaN();
            poisoned[N / 2] = std::numeric_limits<float>::infinity();
            // The results are dropped; the call is there to push NaN and infinity through the
            // object's working memory in both directions.
            inverseOf(used, forwardOf(used, poisoned));

            const std::vector<float> x = noise(N, signalSeed + 3);
            const std::vector<float> spectrum = forwardOf(fresh, x);
            // NaN compares unequal to everything, itself included, so one leftover value would
            // fail the exact comparison.
            EXPECT_EQ(forwardOf(used, x), spectrum);
            EXPECT_EQ(inverseOf(used, spectrum), inverseOf(fresh, spectrum));
        }
}
