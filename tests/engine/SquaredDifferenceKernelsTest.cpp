#include "SquaredDifferenceKernels.h"

#include "CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
// Single-precision sums of about a thousand squares stay within a few hundred ulps of the
// energy they are made of; this bound is far below any difference the detector could act on.
constexpr double relativeTolerance = 2e-5;

struct NamedKernel
{
    std::string name;
    SquaredDifferenceKernel kernel;
};

// Every kernel this machine can run: the baseline always, the AVX2 one where the processor has it.
std::vector<NamedKernel> runnableKernels()
{
    std::vector<NamedKernel> kernels { { "baseline", squaredDifferencesBaseline } };
#if QUILLOTONE_HAS_AVX2_KERNELS
    if (cpuHasAvx2Fma())
        kernels.push_back({ "avx2", squaredDifferencesAvx2 });
#endif
    return kernels;
}

// A periodic voice-like signal with noise, so some lags nearly cancel and others do not.
std::vector<float> testSignal(int length)
{
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        x[static_cast<size_t>(i)] = 0.6f * static_cast<float>(std::sin(2.0 * std::numbers::pi * i / 73.0)) +
                                    0.2f * static_cast<float>(std::sin(2.0 * std::numbers::pi * i / 24.333)) +
                                    noise(random);
    return x;
}

struct KernelCase
{
    int count;
    int firstLag;
    int lagCount;
};

// Span lengths with and without a partial vector at the end, lag counts with and without a
// partial group of lags, and a single lag.
const KernelCase kernelCases[] = {
    { 1152, 1, 679 }, { 1152, 1, 552 }, { 1000, 3, 101 }, { 257, 1, 250 }, { 24, 5, 7 },
    { 8, 1, 4 },      { 3, 2, 1 },      { 17, 40, 6 },    { 128, 1, 32 },  { 100, 17, 19 },
};

// Runs check(kernel, case, newest) for every runnable kernel and case, newest pointing at a test
// signal with the history the case's lags reach back into.
template <typename Check>
void forEveryKernelCase(Check check)
{
    for (const auto& [name, kernel] : runnableKernels())
        for (const auto& c : kernelCases)
        {
            SCOPED_TRACE(name + " count " + std::to_string(c.count) + " lags " + std::to_string(c.firstLag) + " + " +
                         std::to_string(c.lagCount));
            const int history = c.firstLag + c.lagCount - 1;
            const auto x = testSignal(history + c.count);
            check(kernel, c, x.data() + history);
        }
}
} // namespace

TEST(SquaredDifferenceKernels, EveryKernelMatchesADoublePrecisionReference)
{
    forEveryKernelCase(
        [](SquaredDifferenceKernel kernel, const KernelCase& c, const float* newest)
        {
            std::vector<float> out(static_cast<size_t>(c.lagCount), -1.0f);
            kernel(newest, c.count, c.firstLag, c.lagCount, out.data());

            for (int i = 0; i < c.lagCount; ++i)
            {
                const int tau = c.firstLag + i;
                double reference = 0.0;
                double energy = 0.0;
                for (int j = 0; j < c.count; ++j)
                {
                    const double a = newest[j];
                    const double b = newest[j - tau];
                    reference += (a - b) * (a - b);
                    energy += a * a + b * b;
                }
                ASSERT_NEAR(out[static_cast<size_t>(i)], reference, relativeTolerance * energy) << "lag " << tau;
            }
        });
}

// A lag's sum must not depend on which lags share its pass: summed alone it is the same number,
// so the blocks, groups and single lags of a call all reduce each lag the same way.
TEST(SquaredDifferenceKernels, EachLagIsTheSameWhicheverLagsShareItsCall)
{
    forEveryKernelCase(
        [](SquaredDifferenceKernel kernel, const KernelCase& c, const float* newest)
        {
            std::vector<float> together(static_cast<size_t>(c.lagCount), -1.0f);
            kernel(newest, c.count, c.firstLag, c.lagCount, together.data());
            for (int i = 0; i < c.lagCount; ++i)
            {
                float alone = -1.0f;
                kernel(newest, c.count, c.firstLag + i, 1, &alone);
                ASSERT_EQ(together[static_cast<size_t>(i)], alone) << "lag " << c.firstLag + i;
            }
        });
}

TEST(SquaredDifferenceKernels, DispatchTakesTheWidestKernelTheProcessorRuns)
{
#if QUILLOTONE_HAS_AVX2_KERNELS
    const SquaredDifferenceKernel expected = cpuHasAvx2Fma() ? squaredDifferencesAvx2 : squaredDifferencesBaseline;
#else
    const SquaredDifferenceKernel expected = squaredDifferencesBaseline;
#endif
    EXPECT_EQ(fastestSquaredDifferenceKernel(), expected);
}
