#include "SumOfSquares.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
// The lanes' sum differs from the exact sum by rounding only: each lane adds about count / 8
// squares, then three levels combine them, so the relative error stays within that many units
// of single-precision rounding.
double laneSumTolerance(std::size_t count) { return (static_cast<double>(count) / 8.0 + 4.0) * FLT_EPSILON; }

class SumOfSquaresTest : public ::testing::TestWithParam<int>
{
};

// Every length from empty to past several lanes' worth, so each tail length is covered.
TEST_P(SumOfSquaresTest, EveryLengthSumsEverySquareOnce)
{
    const int count = GetParam();
    // Distinct small integers, whose squares and sums are exact in single precision: a square
    // left out, added twice or taken from the wrong index changes the sum.
    std::vector<float> x(static_cast<std::size_t>(count));
    double exact = 0.0;
    for (int i = 0; i < count; ++i)
    {
        x[static_cast<std::size_t>(i)] = static_cast<float>((i % 2 == 0 ? 1 : -1) * (i + 1));
        exact += static_cast<double>(i + 1) * static_cast<double>(i + 1);
    }
    EXPECT_EQ(static_cast<double>(sumOfSquares(x.data(), static_cast<std::uint64_t>(count))), exact);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SumOfSquaresTest, ::testing::Range(0, 41));

TEST(SumOfSquares, RealisticVoiceWithinRoundingOfTheExactSum)
{
    const auto voice = TestSignals::realisticVoice(44100.0, 44100);
    for (std::size_t count : { 1u, 7u, 64u, 255u, 256u, 512u, 1323u })
        for (std::size_t start = 0; start + count <= voice.size(); start += 4999)
        {
            double exact = 0.0;
            for (std::size_t i = start; i < start + count; ++i)
                exact += static_cast<double>(voice[i]) * static_cast<double>(voice[i]);
            const double sum = sumOfSquares(voice.data() + start, count);
            EXPECT_NEAR(sum, exact, laneSumTolerance(count) * exact) << "count " << count << " at " << start;
        }
}

TEST(SumOfSquares, NonFiniteSampleAnywhereMakesTheSumNonFinite)
{
    for (std::size_t at : { 0u, 5u, 8u, 100u, 254u })
    {
        std::vector<float> x(255, 0.25f);
        x[at] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_TRUE(std::isnan(sumOfSquares(x.data(), x.size()))) << at;
        x[at] = -std::numeric_limits<float>::infinity();
        EXPECT_EQ(sumOfSquares(x.data(), x.size()), std::numeric_limits<float>::infinity()) << at;
    }
}
} // namespace
