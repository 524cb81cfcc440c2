#include "Stft.h"

#include "RealFft.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

namespace
{
struct StftCase
{
    std::uint64_t block;
    std::uint64_t interval;
    // Input samples per write and output samples per take, both cycling, so that the rings wrap
    // at every kind of offset.
    std::vector<std::uint64_t> writes;
    std::vector<std::uint64_t> takes;
};

void PrintTo(const StftCase& c, std::ostream* os) { *os << "block " << c.block << ", interval " << c.interval; }

class StftRingTest : public ::testing::TestWithParam<StftCase>
{
};

bool sameBits(float a, float b)
{
    std::uint32_t x = 0, y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// The frame, the overlap-add and the normalised output of a transform laid out sample by sample
// with every ring index taken modulo its length, beside the Stft under test: both must give the
// same bits, frame after frame, wherever the rings wrap.
TEST_P(StftRingTest, AnalysisAndSynthesisMatchSampleBySampleLayout)
{
    const auto& c = GetParam();
    const std::uint64_t B = c.block, I = c.interval;
    Stft stft;
    stft.configure(B, I);
    stft.setInterval(I);
    stft.reset(0.1f);
    const std::uint64_t N = stft.getFftSize();
    const std::uint64_t P = stft.getWindowPeak();
    const auto& window = stft.getWindow();
    RealFft fft(N, true);

    // The reference output ring, starting from the reset's normaliser as defined: one frame's
    // products at 0 folded with the frames one, two, ... intervals before, weighted, then the
    // first interval moved past.
    std::vector<float> ring(B, 0.0f), products(B, 0.0f);
    for (std::uint64_t i = 0; i < B; ++i)
        products[i] += static_cast<float>(N) * window[i] * window[i];
    for (std::uint64_t i = B > I ? B - I : 0; i-- > 0;)
        products[i] += products[i + I];
    for (auto& p : products)
        p = 0.1f * p + 1e-30f;
    for (std::uint64_t i = 0; i < I; ++i)
        ring[i] = 0.0f, products[i] = 1e-30f;
    std::uint64_t outPos = I % B;

    const auto voice = TestSignals::realisticVoice(44100.0, static_cast<int>(12 * B + 40 * I));
    std::vector<float> history(B + I + 1, 0.0f);
    std::vector<float> frame(N), spectrum(N), timeOut(N);
    std::size_t read = 0, writeIndex = 0, takeIndex = 0;
    int mismatches = 0;
    for (int f = 0; f < 30; ++f)
    {
        // One interval of input in uneven writes.
        for (std::uint64_t left = I; left > 0;)
        {
            const std::uint64_t n = std::min(left, c.writes[writeIndex++ % c.writes.size()]);
            stft.writeInput(voice.data() + read, n);
            history.insert(history.end(), voice.begin() + static_cast<std::ptrdiff_t>(read),
                           voice.begin() + static_cast<std::ptrdiff_t>(read + n));
            read += n, left -= n;
        }

        for (std::uint64_t past : { I, std::uint64_t { 0 } })
        {
            const float* x = history.data() + history.size() - past - B;
            std::fill(frame.begin(), frame.end(), 0.0f);
            for (std::uint64_t j = P; j < B; ++j)
                frame[j - P] = window[j] * x[j];
            for (std::uint64_t j = 0; j < P; ++j)
                frame[N - P + j] = -window[j] * x[j];
            fft.forward(frame.data(), spectrum.data());
            stft.analyse(past);
            const auto* got = reinterpret_cast<const float*>(stft.getSpectrum());
            for (std::uint64_t k = 0; k < N; ++k)
                mismatches += sameBits(got[k], spectrum[k]) ? 0 : 1;
        }
        ASSERT_EQ(mismatches, 0) << "analysis, frame " << f;

        fft.inverse(spectrum.data(), timeOut.data());
        for (std::uint64_t j = 0; j < B; ++j)
        {
            const float sample = j < P ? -timeOut[N - P + j] : timeOut[j - P];
            products[(outPos + j) % B] += static_cast<float>(N) * window[j] * window[j];
            ring[(outPos + j) % B] += window[j] * sample;
        }
        stft.synthesise();

        // One interval of output in uneven takes.
        std::vector<float> got(I);
        for (std::uint64_t done = 0; done < I;)
        {
            const std::uint64_t n = std::min(I - done, c.takes[takeIndex++ % c.takes.size()]);
            stft.takeOutput(got.data() + done, n);
            done += n;
        }
        for (std::uint64_t i = 0; i < I; ++i)
        {
            const float expected = ring[outPos] / products[outPos];
            ring[outPos] = 0.0f, products[outPos] = 1e-30f;
            outPos = (outPos + 1) % B;
            mismatches += sameBits(got[i], expected) ? 0 : 1;
        }
        ASSERT_EQ(mismatches, 0) << "synthesis, frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, StftRingTest,
                         ::testing::Values(StftCase { 5292, 1323, { 1323 }, { 1323 } },
                                           StftCase { 2646, 661, { 256, 97, 1 }, { 300, 1, 17 } },
                                           StftCase { 5760, 1440, { 512 }, { 1440 } },
                                           StftCase { 40, 7, { 3, 1, 5 }, { 2, 5 } },
                                           StftCase { 41, 13, { 13 }, { 1 } }));
} // namespace
