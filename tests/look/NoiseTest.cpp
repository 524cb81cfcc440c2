// The look's integer noise against values worked out by hand from its five steps, and the value
// noise built on it.

#include "Noise.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
// The last step: the 16-bit value v as a float in [-1, 1].
float fromHashValue(std::uint32_t v) { return static_cast<float>(v) / 32767.5f - 1.0f; }

struct HashCase
{
    std::uint32_t seed;
    std::int32_t index;
    std::uint32_t v; // low 16 bits of the final mix, worked out with 32-bit wrapping arithmetic
};

class HashNoiseCases : public testing::TestWithParam<HashCase>
{
};

// seed 1, index 0 step by step: h = 374761393; h ^ (h >> 13) = 374789378;
// times 1274126177 (mod 2^32) = 2182411202; (h ^ (h >> 16)) & 0xffff = 29142.
// seed 19, index -1: 19 x 374761393 + 4294967295 x 668265263 wraps to 2157233908 before the mixing.
INSTANTIATE_TEST_SUITE_P(WorkedByHand, HashNoiseCases,
                         testing::Values(HashCase { 0, 0, 0 }, HashCase { 1, 0, 29142 }, HashCase { 0, 1, 42021 },
                                         HashCase { 7, 3, 27015 }, HashCase { 19, -1, 7086 }, HashCase { 19, 0, 12646 },
                                         HashCase { 19, 1, 44469 }, HashCase { 0xffffffffu, 123456, 60654 },
                                         HashCase { 12345, -7, 56851 }, HashCase { 900, 5, 40461 },
                                         HashCase { 0, 152110, 65535 }, HashCase { 1, 90088, 65535 },
                                         HashCase { 1, 96084, 0 }));

TEST_P(HashNoiseCases, FollowsTheFiveSteps)
{
    const auto& c = GetParam();
    EXPECT_EQ(hashNoise(c.seed, c.index), fromHashValue(c.v)) << "seed " << c.seed << " index " << c.index;
}

TEST(HashNoise, ReachesBothEndsExactly)
{
    EXPECT_EQ(hashNoise(0, 0), -1.0f);
    EXPECT_EQ(hashNoise(1, 96084), -1.0f);
    EXPECT_EQ(hashNoise(0, 152110), 1.0f);
    EXPECT_EQ(hashNoise(1, 90088), 1.0f);
}

TEST(HashNoise, StaysWithinRangeAndRepeats)
{
    for (std::int32_t i = -5000; i < 5000; ++i)
    {
        const float value = hashNoise(0xc0ffeeu, i);
        ASSERT_GE(value, -1.0f);
        ASSERT_LE(value, 1.0f);
        ASSERT_EQ(value, hashNoise(0xc0ffeeu, i));
    }
}

TEST(ValueNoise, EqualsTheHashAtIntegers)
{
    for (int x = -3; x <= 8; ++x)
        EXPECT_EQ(valueNoise(19, static_cast<float>(x)), hashNoise(19, x)) << "x " << x;
}

TEST(ValueNoise, InterpolatesWithSmoothstep)
{
    // Seed 5: v = 43452 at -1, 26481 at 0, 51895 at 1.
    const float atMinusOne = fromHashValue(43452);
    const float atZero = fromHashValue(26481);
    const float atOne = fromHashValue(51895);

    // Halfway the smoothstep is 1/2: the mean of the two hashes.
    EXPECT_NEAR(valueNoise(5, 0.5f), 0.5f * (atZero + atOne), 1e-6f);
    EXPECT_NEAR(valueNoise(5, 0.5f), 0.195941f, 1e-5f);
    // At a quarter: 0.25^2 x (3 - 0.5) = 0.15625.
    EXPECT_NEAR(valueNoise(5, 0.25f), atZero + 0.15625f * (atOne - atZero), 1e-6f);
    EXPECT_NEAR(valueNoise(5, 0.25f), -0.0706664f, 1e-5f);
    // Negative x uses floor: -0.5 lies between -1 and 0, not between 0 and 1.
    EXPECT_NEAR(valueNoise(5, -0.5f), 0.5f * (atMinusOne + atZero), 1e-6f);
    EXPECT_NEAR(valueNoise(5, -0.5f), 0.0671092f, 1e-5f);
}

TEST(ValueNoise, IsContinuousAcrossIntegers)
{
    for (int x = -4; x <= 4; ++x)
    {
        const float below = valueNoise(77, static_cast<float>(x) - 1e-4f);
        const float above = valueNoise(77, static_cast<float>(x) + 1e-4f);
        EXPECT_NEAR(below, above, 1e-3f) << "x " << x;
    }
}
} // namespace
