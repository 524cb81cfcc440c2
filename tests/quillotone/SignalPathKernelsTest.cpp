#include "SignalPathKernels.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

std::uint32_t bitsOf(float x)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Safe for the signal path: clamped to +-4, 0 when not finite.
float referenceSanitised(float x) { return std::isfinite(x) ? std::clamp(x, -4.0f, 4.0f) : 0.0f; }

// Host samples at every edge of the sanitising, among ordinary voice samples, at odd and even
// positions so that every vector lane meets each of them.
std::vector<float> edgySamples(std::uint32_t seed)
{
    auto x = TestSignals::realisticVoice(44100.0, 517, seed);
    const float edges[] = { nan,
                            -nan,
                            inf,
                            -inf,
                            4.0f,
                            -4.0f,
                            4.0000005f,
                            -4.0000005f,
                            3.9999998f,
                            1e30f,
                            -1e30f,
                            0.0f,
                            -0.0f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            8.0f,
                            -7.5f };
    for (std::size_t i = 0; i < x.size(); ++i)
        if (i % 3 == seed % 3)
            x[i] = edges[(i / 3) % std::size(edges)];
    return x;
}

void checkMixDown(const std::vector<float>& left, const std::vector<float>& right, bool stereo)
{
    const int n = static_cast<int>(left.size());
    std::vector<float> mono(left.size(), 123.0f);
    const float peak = mixDownToMono(left.data(), stereo ? right.data() : nullptr, mono.data(), n);
    float expectedPeak = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        float sum = 0.0f;
        sum += left[i];
        if (stereo)
            sum += right[i];
        const float expected = referenceSanitised(sum / (stereo ? 2.0f : 1.0f));
        ASSERT_EQ(bitsOf(mono[i]), bitsOf(expected)) << "sample " << i << (stereo ? " stereo" : " mono");
        expectedPeak = std::max(expectedPeak, std::abs(expected));
    }
    EXPECT_EQ(peak, expectedPeak);
}

TEST(SignalPathKernels, MixDownGivesTheSanitisedMeanOfEachSample)
{
    // With the edges the peak is the clamp's; the voice alone (at odd lengths, so the vector tails
    // count) peaks at one of its own samples.
    for (const bool edges : { true, false })
        for (const bool stereo : { false, true })
            checkMixDown(edges ? edgySamples(1) : TestSignals::realisticVoice(44100.0, 1001, 7),
                         edges ? edgySamples(2) : TestSignals::realisticVoice(44100.0, 1001, 8), stereo);
}

struct MixCase
{
    SteadyMix mix;
    float r;
};

class SteadyMixTest : public ::testing::TestWithParam<MixCase>
{
};

float referenceMix(SteadyMix mix, float r, float w, float d)
{
    switch (mix)
    {
        case SteadyMix::dry:
            return d;
        case SteadyMix::wet:
            return w;
        case SteadyMix::blend:
            break;
    }
    return (1.0f - r) * w + r * d;
}

// A run of the delay ring, sample by sample: the delayed sample comes out mixed, the new one goes in.
TEST_P(SteadyMixTest, ExchangeRunsMatchTheSampleLoop)
{
    const auto [mix, r] = GetParam();
    const auto host = edgySamples(4);
    const auto wet = TestSignals::realisticVoice(44100.0, static_cast<int>(host.size()), 5);
    const auto delayed = TestSignals::realisticVoice(44100.0, static_cast<int>(host.size()), 6);
    const int n = static_cast<int>(host.size());

    auto channel = host;
    auto ring = delayed;
    exchangeChannelRun(channel.data(), ring.data(), wet.data(), mix, r, n);
    for (std::size_t i = 0; i < host.size(); ++i)
    {
        ASSERT_EQ(bitsOf(channel[i]), bitsOf(referenceMix(mix, r, wet[i], delayed[i]))) << "channel sample " << i;
        ASSERT_EQ(bitsOf(ring[i]), bitsOf(referenceSanitised(host[i]))) << "channel ring " << i;
    }

    std::vector<float> mono(host.size());
    mixDownToMono(host.data(), nullptr, mono.data(), n);
    std::vector<float> out(host.size(), 0.0f);
    ring = delayed;
    exchangeMonoRun(out.data(), ring.data(), mono.data(), wet.data(), mix, r, n);
    for (std::size_t i = 0; i < host.size(); ++i)
    {
        ASSERT_EQ(bitsOf(out[i]), bitsOf(referenceMix(mix, r, wet[i], delayed[i]))) << "mono sample " << i;
        ASSERT_EQ(bitsOf(ring[i]), bitsOf(mono[i])) << "mono ring " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Mixes, SteadyMixTest,
                         ::testing::Values(MixCase { SteadyMix::dry, 1.0f }, MixCase { SteadyMix::wet, 0.0f },
                                           MixCase { SteadyMix::blend, 0.3f }, MixCase { SteadyMix::blend, 0.999f }));
} // namespace

namespace
{
// Rounding of the lanes' sum against a running sum: each lane adds about n / 8 squares, then three
// levels combine them, each addition within one unit of double-precision rounding.
double gateSumTolerance(int n) { return (n / 8.0 + 4.0) * std::numeric_limits<double>::epsilon(); }

TEST(SignalPathKernels, GateSumAddsEverySquareOnce)
{
    // Integer samples, whose squares and sums are exact: a square left out or added twice shows.
    for (int n = 0; n <= 40; ++n)
    {
        std::vector<float> mono(static_cast<std::size_t>(n));
        double exact = 0.0;
        for (int i = 0; i < n; ++i)
        {
            mono[static_cast<std::size_t>(i)] = static_cast<float>(i % 2 == 0 ? i + 1 : -(i + 1));
            exact += static_cast<double>(i + 1) * (i + 1);
        }
        EXPECT_EQ(sumOfSquaresInDouble(mono.data(), n), exact) << n;
    }
}

TEST(SignalPathKernels, GateSumOfTheVoiceWithinRoundingOfARunningSum)
{
    const auto voice = TestSignals::realisticVoice(44100.0, 44100);
    for (int n : { 1, 13, 512, 733, 4096 })
        for (std::size_t start = 0; start + static_cast<std::size_t>(n) <= voice.size(); start += 7919)
        {
            double running = 0.0;
            for (std::size_t i = start; i < start + static_cast<std::size_t>(n); ++i)
                running += static_cast<double>(voice[i]) * static_cast<double>(voice[i]);
            EXPECT_NEAR(sumOfSquaresInDouble(voice.data() + start, n), running, gateSumTolerance(n) * running)
                << n << " at " << start;
        }
}
} // namespace
