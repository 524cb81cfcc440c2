#include "SpectralKernels.h"

#include "Stft.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>
#include <vector>

namespace
{
using BandState = PitchShifter::BandState;
using BandPrediction = PitchShifter::BandPrediction;
using BinMapEntry = PitchShifter::BinMapEntry;
using SpectralPeak = PitchShifter::SpectralPeak;
using Complex = std::complex<double>;

// The engine's shifter at 44.1 kHz in "Best quality".
constexpr int block = 5292;
constexpr int interval = 1323;
constexpr int fftSize = 6144;
constexpr int bands = fftSize / 2;

// Spectra of the realistic voice as the shifter analyses them, frame after frame.
std::vector<std::vector<std::complex<float>>> voiceSpectra(int frames)
{
    // Start in the first sung note, well past the start of the voice.
    const std::size_t offset = static_cast<std::size_t>(0.5 * 44100.0);
    const auto voice = TestSignals::realisticVoice(44100.0, static_cast<int>(offset) + (frames + 1) * interval);
    Stft stft;
    stft.configure(block, interval);
    stft.setInterval(interval);
    stft.reset(0.1f);
    std::vector<std::vector<std::complex<float>>> spectra;
    std::size_t written = 0;
    stft.writeInput(voice.data() + offset - block, block);
    for (int f = 0; f < frames; ++f)
    {
        stft.writeInput(voice.data() + offset + written, interval);
        written += interval;
        stft.analyse(0);
        spectra.emplace_back(stft.getSpectrum(), stft.getSpectrum() + bands);
    }
    return spectra;
}

// Band records as a block sees them: this frame's input, the previous frame's as prevInput,
// the one before it as the previous output.
std::vector<BandState> bandStatesFrom(const std::vector<std::vector<std::complex<float>>>& spectra, int frame)
{
    std::vector<BandState> states(bands);
    for (int b = 0; b < bands; ++b)
    {
        auto& s = states[static_cast<std::size_t>(b)];
        s.input = spectra[static_cast<std::size_t>(frame)][static_cast<std::size_t>(b)];
        s.prevInput = spectra[static_cast<std::size_t>(frame - 1)][static_cast<std::size_t>(b)];
        s.output = spectra[static_cast<std::size_t>(frame - 2)][static_cast<std::size_t>(b)];
        s.inputEnergy = std::norm(s.input);
    }
    return states;
}

std::vector<float> energiesOf(const std::vector<BandState>& states)
{
    std::vector<float> e;
    for (const auto& s : states)
        e.push_back(s.inputEnergy);
    return e;
}

// The map of a block shifting by factor: peaks of the energies over their smoothed curve.
std::vector<BinMapEntry> mapFor(const std::vector<float>& energy, float factor)
{
    const float slew = 1.0f / (0.5f * (static_cast<float>(fftSize) / interval) + 1.0f);
    std::vector<float> smoothed = energy;
    std::vector<float> powers(static_cast<std::size_t>(smoothingStretch(bands)));
    fillSmoothingPowers(powers.data(), smoothingStretch(bands), slew);
    float carry = 0.0f;
    for (int pass = 0; pass < 2; ++pass)
    {
        carry = smoothEnergies(smoothed.data(), bands, slew, carry, false, powers.data());
        carry = smoothEnergies(smoothed.data(), bands, slew, carry, true, powers.data());
    }
    std::vector<SpectralPeak> peaks(bands / 2 + 1);
    const int count = findSpectralPeaks(energy.data(), smoothed.data(), bands, static_cast<float>(fftSize),
                                        { factor, 1.0f }, peaks.data(), static_cast<int>(peaks.size()));
    std::vector<BinMapEntry> map(bands);
    mapOutputBands(peaks.data(), count, bands, map.data());
    return map;
}

// The band field interpolated at a fractional position, bands outside the spectrum counting 0.
template <typename Field>
auto interpolated(const std::vector<BandState>& states, double position, Field field)
{
    using Value = decltype(field(states[0]));
    const double lower = std::floor(position);
    const int i = static_cast<int>(lower);
    const double t = position - lower;
    const auto at = [&](int k) { return k >= 0 && k < bands ? field(states[static_cast<std::size_t>(k)]) : Value {}; };
    if (!(position > -1.0 && position < bands))
        return Value {};
    return at(i) + (at(i + 1) - at(i)) * t;
}
} // namespace

// The smoother run in stretches side by side gives the sequential pass's values up to rounding.
TEST(SpectralKernels, StretchedSmootherMatchesTheSequentialPassOnARealisticVoice)
{
    const auto spectra = voiceSpectra(4);
    const float slew = 1.0f / (0.5f * (static_cast<float>(fftSize) / interval) + 1.0f);
    std::vector<float> powers(static_cast<std::size_t>(smoothingStretch(bands)));
    fillSmoothingPowers(powers.data(), smoothingStretch(bands), slew);
    for (int count : { bands, 1536, 1001, 7 })
    {
        SCOPED_TRACE(testing::Message() << count << " bands");
        const auto energy = energiesOf(bandStatesFrom(spectra, 3));
        std::vector<float> stretched(energy.begin(), energy.begin() + count);
        std::vector<double> reference(stretched.begin(), stretched.end());
        const float carryIn = 3.0f * *std::max_element(stretched.begin(), stretched.end());

        float carry = smoothEnergies(stretched.data(), count, slew, carryIn, false, powers.data());
        carry = smoothEnergies(stretched.data(), count, slew, carry, true, powers.data());
        double v = carryIn;
        for (int b = count; b-- > 0;)
            reference[static_cast<std::size_t>(b)] = v = v + (reference[static_cast<std::size_t>(b)] - v) * slew;
        for (int b = 0; b < count; ++b)
            reference[static_cast<std::size_t>(b)] = v = v + (reference[static_cast<std::size_t>(b)] - v) * slew;

        for (int b = 0; b < count; ++b)
            ASSERT_NEAR(stretched[static_cast<std::size_t>(b)], reference[static_cast<std::size_t>(b)],
                        2e-6 * reference[static_cast<std::size_t>(b)])
                << "band " << b;
        EXPECT_NEAR(carry, v, 2e-6 * v);
    }
}

// Smoothing from a source array gives exactly the values of copying it first and smoothing in
// place, and leaves the source as it was.
TEST(SpectralKernels, SmootherFromASourceEqualsSmoothingACopy)
{
    const auto spectra = voiceSpectra(4);
    const float slew = 1.0f / (0.5f * (static_cast<float>(fftSize) / interval) + 1.0f);
    std::vector<float> powers(static_cast<std::size_t>(smoothingStretch(bands)));
    fillSmoothingPowers(powers.data(), smoothingStretch(bands), slew);
    for (int count : { bands, 1001, 7 })
        for (const bool upward : { false, true })
        {
            SCOPED_TRACE(testing::Message() << count << " bands" << (upward ? ", upward" : ", downward"));
            auto energy = energiesOf(bandStatesFrom(spectra, 3));
            energy.resize(static_cast<std::size_t>(count));
            const auto original = energy;
            auto copy = energy;
            std::vector<float> smoothed(static_cast<std::size_t>(count), -7.0f);
            const float carryIn = 0.5f * energy[static_cast<std::size_t>(count / 2)];
            const float fromCopy = smoothEnergies(copy.data(), count, slew, carryIn, upward, powers.data());
            const float fromSource =
                smoothEnergies(smoothed.data(), count, slew, carryIn, upward, powers.data(), energy.data());
            EXPECT_EQ(smoothed, copy);
            EXPECT_EQ(fromSource, fromCopy);
            EXPECT_EQ(energy, original);
        }
}

namespace
{
// The envelope's eight passes as written: two rounds of a downward and an upward maximum pass,
// then two rounds of minimum passes with growth 1 / decay, one value carried through all of them.
std::vector<float> envelopeOfEightPasses(std::vector<float> values, float decay)
{
    const int count = static_cast<int>(values.size());
    float v = 0.0f;
    const auto downThenUp = [&](auto combine)
    {
        for (int b = count; b-- > 0;)
            values[static_cast<std::size_t>(b)] = v = combine(v, values[static_cast<std::size_t>(b)]);
        for (int b = 0; b < count; ++b)
            values[static_cast<std::size_t>(b)] = v = combine(v, values[static_cast<std::size_t>(b)]);
    };
    const auto spread = [decay](float carried, float value) { return std::max(carried * decay, value); };
    const float growth = 1.0f / decay;
    const auto keepBelow = [growth](float carried, float value) { return std::min(carried * growth, value); };
    downThenUp(spread);
    downThenUp(spread);
    downThenUp(keepBelow);
    downThenUp(keepBelow);
    return values;
}
} // namespace

// One round of maximum and minimum passes gives exactly the values of the two rounds each that
// define the envelope.
TEST(SpectralKernels, FormantEnvelopeEqualsTwoRoundsOfPassesOnARealisticVoice)
{
    const auto spectra = voiceSpectra(3);
    for (const float freqEstimate : { 27.364f, 8.0f, 0.5f })
    {
        SCOPED_TRACE(testing::Message() << "fundamental of " << freqEstimate << " bands");
        const float decay = formantDecay(freqEstimate);
        auto envelope = energiesOf(bandStatesFrom(spectra, 2));
        const auto reference = envelopeOfEightPasses(envelope, decay);
        spreadFormantEnvelope(envelope.data(), bands, decay);
        EXPECT_EQ(envelope, reference);
    }
}

namespace
{
struct EnvelopeCase
{
    int count;
    float freqEstimate;
};

void PrintTo(const EnvelopeCase& c, std::ostream* os)
{
    *os << c.count << " bands, fundamental of " << c.freqEstimate << " bands";
}

class FormantEnvelopeOnAVoice : public testing::TestWithParam<EnvelopeCase>
{
};
} // namespace

// The stretches run side by side give exactly the eight passes' values, whether the bands fill
// every stretch or leave the last ones short or empty; and, up to the rounding of the products
// chained from a peak, every band holds the largest energy times decay to its distance.
TEST_P(FormantEnvelopeOnAVoice, EqualsTheEightPassesAndTheLargestDecayedEnergy)
{
    // Each rounded product adds up to half an ulp to the chain from a peak (on this voice the
    // maximum passes stay within 5e-7 of the exact curve); the minimum passes, which in exact
    // arithmetic change nothing, then round values down by up to some 30 ulps more.
    constexpr double chainedRounding = 1e-5;
    const auto [count, freqEstimate] = GetParam();
    const auto spectra = voiceSpectra(3);
    auto energy = energiesOf(bandStatesFrom(spectra, 2));
    // Start well inside the voice's harmonics, so short spectra still hold a few of them.
    std::vector<float> envelope(energy.begin() + 40, energy.begin() + 40 + count);
    const float decay = formantDecay(freqEstimate);
    const auto expected = envelopeOfEightPasses(envelope, decay);
    std::vector<double> powers(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k)
        powers[static_cast<std::size_t>(k)] = std::pow(double(decay), k);
    std::vector<double> exact(static_cast<std::size_t>(count), 0.0);
    for (int b = 0; b < count; ++b)
        for (int j = 0; j < count; ++j)
            exact[static_cast<std::size_t>(b)] =
                std::max(exact[static_cast<std::size_t>(b)], double(envelope[static_cast<std::size_t>(j)]) *
                                                                 powers[static_cast<std::size_t>(std::abs(b - j))]);

    spreadFormantEnvelope(envelope.data(), count, decay);
    EXPECT_EQ(envelope, expected);
    for (int b = 0; b < count; ++b)
        ASSERT_NEAR(envelope[static_cast<std::size_t>(b)], exact[static_cast<std::size_t>(b)],
                    chainedRounding * exact[static_cast<std::size_t>(b)])
            << "band " << b;
}

INSTANTIATE_TEST_SUITE_P(SpectralKernels, FormantEnvelopeOnAVoice,
                         testing::Values(EnvelopeCase { bands - 40, 27.364f }, EnvelopeCase { 1536, 8.0f },
                                         EnvelopeCase { 1001, 27.364f }, EnvelopeCase { 60, 0.5f },
                                         EnvelopeCase { 9, 27.364f }, EnvelopeCase { 7, 8.0f },
                                         EnvelopeCase { 1, 8.0f }));

TEST(SpectralKernels, SmallAngleSineAndCosineMatchTheLibrary)
{
    for (float x = 0.0f; x <= smallAngleLimit; x += 1.0f / 4096)
    {
        float cosine = 0.0f;
        float sine = 0.0f;
        sinCosOfSmallAngle(x, cosine, sine);
        ASSERT_NEAR(cosine, std::cos(static_cast<double>(x)), 2e-7) << x;
        ASSERT_NEAR(sine, std::sin(static_cast<double>(x)), 2e-7) << x;
    }
}

// The prediction against a straightforward one in double precision with the library's sine and
// cosine: each band's source interpolated, the previous input brought to the source's own phase,
// the output advanced by the input's phase change over the larger energy.
TEST(SpectralKernels, PredictionMatchesAStraightforwardReferenceOnARealisticVoice)
{
    const auto spectra = voiceSpectra(5);
    const double bandAngle = 2.0 * std::numbers::pi * interval / fftSize;
    std::vector<float> columnValues(bandColumnFloats(bands));
    const BandColumns columns = bandColumnsIn(columnValues.data(), bands);
    for (const bool withColumns : { false, true })
        for (const float factor : { 1.06f, 0.9f, 1.5f })
        {
            SCOPED_TRACE(testing::Message() << "factor " << factor << (withColumns ? ", with columns" : ""));
            auto states = bandStatesFrom(spectra, 4);
            const auto map = mapFor(energiesOf(states), factor);
            std::vector<BandPrediction> predictions(bands);
            for (int b = 0; b < bands; ++b)
                predictions[static_cast<std::size_t>(b)].energy = (b % 3 == 0 ? 2.0f : 0.5f) * states[b].inputEnergy;
            const auto before = states;
            const auto oldPredictions = predictions;
            predictBands(states.data(), map.data(), predictions.data(), bands, static_cast<float>(bandAngle),
                         withColumns ? &columns : nullptr);

            double scale = 0.0;
            for (const auto& s : states)
                scale = std::max(scale, std::abs(Complex(s.output)));
            for (int b = 0; b < bands; ++b)
            {
                const auto index = static_cast<std::size_t>(b);
                const double x = map[index].inputBin;
                const double energy =
                    interpolated(before, x, [](const BandState& s) { return double(s.inputEnergy); }) *
                    std::max(0.0, double(map[index].freqGrad));
                const Complex input = interpolated(before, x, [](const BandState& s) { return Complex(s.input); });
                const double t = x - std::floor(x);
                const Complex forward = std::polar(1.0, bandAngle * t);
                const Complex back = forward * std::polar(1.0, -bandAngle);
                const int i = static_cast<int>(std::floor(x));
                const auto prevAt = [&](int k)
                { return k >= 0 && k < bands ? Complex(before[static_cast<std::size_t>(k)].prevInput) : Complex {}; };
                const Complex prev = x > -1.0 && x < bands
                                         ? prevAt(i) * forward + (prevAt(i + 1) * back - prevAt(i) * forward) * t
                                         : Complex {};
                const double norm = std::max(double(oldPredictions[index].energy), energy) + 1e-15;
                const Complex expected = Complex(before[index].output) * input * std::conj(prev) / norm;
                // Rounding scales with the terms that are added, not with their sum.
                const double terms =
                    std::abs(Complex(before[index].output)) * (std::abs(prevAt(i)) + std::abs(prevAt(i + 1))) *
                    (std::abs(interpolated(before, x, [](const BandState& s) { return Complex(s.input); })) +
                     std::abs(Complex(i >= 0 && i < bands ? before[static_cast<std::size_t>(i)].input
                                                          : std::complex<float> {})) +
                     std::abs(Complex(i + 1 >= 0 && i + 1 < bands ? before[static_cast<std::size_t>(i + 1)].input
                                                                  : std::complex<float> {}))) /
                    norm;

                ASSERT_NEAR(predictions[index].energy, energy, 1e-5 * energy + 1e-30) << "band " << b;
                ASSERT_NEAR(std::abs(Complex(predictions[index].input) - input), 0.0, 1e-5 * std::abs(input) + 1e-12)
                    << "band " << b;
                ASSERT_NEAR(std::abs(Complex(states[index].output) - expected), 0.0, 1e-5 * terms + 1e-12 * scale)
                    << "band " << b;
            }
        }
}

// The prediction from the columns, and with each band's output and previous input advanced by a
// rotation as they are read, gives exactly the values of the plain prediction from records that
// hold the advanced values, and leaves the records' inputs and energies as they were; also with a
// band count that leaves a partial group and sources beyond the last band.
TEST(SpectralKernels, RotatedPredictionFromColumnsEqualsRotatingTheRecordsFirst)
{
    const auto spectra = voiceSpectra(5);
    std::vector<float> columnValues(bandColumnFloats(bands));
    const BandColumns columns = bandColumnsIn(columnValues.data(), bands);
    std::vector<std::complex<float>> rotations(bands);
    std::vector<float> rotationRe(bands);
    std::vector<float> rotationIm(bands);
    for (int b = 0; b < bands; ++b)
    {
        const auto index = static_cast<std::size_t>(b);
        rotations[index] =
            std::polar(1.0f, static_cast<float>(2.0 * std::numbers::pi * interval * (b + 0.5) / fftSize));
        rotationRe[index] = rotations[index].real();
        rotationIm[index] = rotations[index].imag();
    }
    const BandRotations bandRotations { rotationRe.data(), rotationIm.data() };
    const float bandAngle = static_cast<float>(2.0 * std::numbers::pi * interval / fftSize);

    for (const int count : { bands, 1001 })
        for (const float factor : { 1.06f, 0.9f, 0.4f })
            for (const bool rotated : { false, true })
            {
                SCOPED_TRACE(testing::Message()
                             << count << " bands, factor " << factor << (rotated ? ", rotated" : ""));
                auto states = bandStatesFrom(spectra, 4);
                const auto map = mapFor(energiesOf(states), factor);
                std::vector<BandPrediction> predictions(bands);
                for (int b = 0; b < bands; ++b)
                    predictions[static_cast<std::size_t>(b)].energy =
                        (b % 3 == 0 ? 2.0f : 0.5f) * states[static_cast<std::size_t>(b)].inputEnergy;

                auto expectedStates = states;
                auto expectedPredictions = predictions;
                if (rotated)
                    for (int b = 0; b < count; ++b)
                    {
                        auto& s = expectedStates[static_cast<std::size_t>(b)];
                        const auto r = rotations[static_cast<std::size_t>(b)];
                        const auto turn = [r](std::complex<float> z) -> std::complex<float> {
                            return { z.real() * r.real() - z.imag() * r.imag(),
                                     z.real() * r.imag() + z.imag() * r.real() };
                        };
                        s.output = turn(s.output);
                        s.prevInput = turn(s.prevInput);
                    }
                predictBands(expectedStates.data(), map.data(), expectedPredictions.data(), count, bandAngle);

                predictBands(states.data(), map.data(), predictions.data(), count, bandAngle, &columns,
                             rotated ? &bandRotations : nullptr);

                const auto before = bandStatesFrom(spectra, 4);
                for (int b = 0; b < count; ++b)
                {
                    const auto index = static_cast<std::size_t>(b);
                    ASSERT_EQ(predictions[index].energy, expectedPredictions[index].energy) << "band " << b;
                    ASSERT_EQ(predictions[index].input, expectedPredictions[index].input) << "band " << b;
                    ASSERT_EQ(states[index].output, expectedStates[index].output) << "band " << b;
                    ASSERT_EQ(states[index].input, before[index].input) << "band " << b;
                    ASSERT_EQ(states[index].prevInput, before[index].prevInput) << "band " << b;
                    ASSERT_EQ(states[index].inputEnergy, before[index].inputEnergy) << "band " << b;
                    ASSERT_EQ(columns.inputRe[b], before[index].input.real()) << "band " << b;
                    ASSERT_EQ(columns.inputIm[b], before[index].input.imag()) << "band " << b;
                }
                // Bands beyond the count are not touched.
                for (int b = count; b < bands; ++b)
                    ASSERT_EQ(states[static_cast<std::size_t>(b)].output, before[static_cast<std::size_t>(b)].output);
            }
}

TEST(SpectralKernels, NoBandAboveItsSmoothedEnergyGivesTheIdentityMap)
{
    const std::vector<float> flat(64, 2.5f);
    std::vector<SpectralPeak> peaks(33);
    const int count = findSpectralPeaks(flat.data(), flat.data(), 64, 128.0f, { 1.2f, 1.0f }, peaks.data(), 33);
    EXPECT_EQ(count, 0);

    std::vector<BinMapEntry> map(64, { -7.0f, -7.0f });
    mapOutputBands(peaks.data(), count, 64, map.data());
    for (int b = 0; b < 64; ++b)
    {
        EXPECT_EQ(map[static_cast<std::size_t>(b)].inputBin, static_cast<float>(b));
        EXPECT_EQ(map[static_cast<std::size_t>(b)].freqGrad, 1.0f);
    }
}

// Peaks on the realistic voice, and with too few slots for its runs, are those of a loop that
// walks the runs one by one and sums each as it goes.
TEST(SpectralKernels, PeaksMatchARunByRunReferenceOnARealisticVoice)
{
    const auto spectra = voiceSpectra(3);
    const auto energy = energiesOf(bandStatesFrom(spectra, 2));
    const float slew = 1.0f / (0.5f * (static_cast<float>(fftSize) / interval) + 1.0f);
    std::vector<float> smoothed = energy;
    std::vector<float> powers(static_cast<std::size_t>(smoothingStretch(bands)));
    fillSmoothingPowers(powers.data(), smoothingStretch(bands), slew);
    const float carry = smoothEnergies(smoothed.data(), bands, slew, 0.0f, false, powers.data());
    smoothEnergies(smoothed.data(), bands, slew, carry, true, powers.data());
    const FrequencyMapping mapping { 1.0595f, 0.25f };

    const auto referencePeaks = [&](int count, int capacity)
    {
        std::vector<SpectralPeak> found;
        for (int b = 0; b < count;)
        {
            if (!(energy[static_cast<std::size_t>(b)] > smoothed[static_cast<std::size_t>(b)]))
            {
                ++b;
                continue;
            }
            float sum = 0.0f;
            float weightedSum = 0.0f;
            for (; b < count && energy[static_cast<std::size_t>(b)] > smoothed[static_cast<std::size_t>(b)]; ++b)
            {
                sum += energy[static_cast<std::size_t>(b)];
                weightedSum += static_cast<float>(b) * energy[static_cast<std::size_t>(b)];
            }
            const float inputBin = weightedSum / sum;
            const float outputBin = mapping((inputBin + 0.5f) / fftSize) * fftSize - 0.5f;
            if (static_cast<int>(found.size()) < capacity)
                found.push_back({ inputBin, outputBin });
        }
        return found;
    };

    // The whole spectrum; one ending inside a run; and fewer slots than runs.
    const int runs = static_cast<int>(referencePeaks(bands, bands).size());
    ASSERT_GT(runs, 20);
    int endingInRun = bands - 1;
    while (endingInRun > 1 &&
           !(energy[static_cast<std::size_t>(endingInRun - 1)] > smoothed[static_cast<std::size_t>(endingInRun - 1)]))
        --endingInRun;
    // Also: slots for two thirds of the runs; band counts whose middle band lies in a run, and
    // the next; spectra of a few bands; a single slot and none.
    int middleInRun = bands / 2;
    while (middleInRun > 2 &&
           !(energy[static_cast<std::size_t>(middleInRun / 2)] > smoothed[static_cast<std::size_t>(middleInRun / 2)]))
        --middleInRun;
    for (const auto& [count, capacity] :
         { std::pair { bands, bands / 2 + 1 }, std::pair { endingInRun, bands }, std::pair { bands, runs / 3 },
           std::pair { bands, 2 * runs / 3 }, std::pair { middleInRun, bands }, std::pair { middleInRun + 1, bands },
           std::pair { 1, 4 }, std::pair { 2, 4 }, std::pair { 3, 4 }, std::pair { 9, 1 }, std::pair { 9, 0 } })
    {
        SCOPED_TRACE(testing::Message() << count << " bands, " << capacity << " slots");
        const auto expected = referencePeaks(count, capacity);
        std::vector<SpectralPeak> peaks(static_cast<std::size_t>(capacity) + 1, { -7.0f, -7.0f });
        const int found = findSpectralPeaks(energy.data(), smoothed.data(), count, static_cast<float>(fftSize), mapping,
                                            peaks.data(), capacity);
        ASSERT_EQ(found, static_cast<int>(expected.size()));
        for (int p = 0; p < found; ++p)
        {
            EXPECT_EQ(peaks[static_cast<std::size_t>(p)].inputBin, expected[static_cast<std::size_t>(p)].inputBin) << p;
            EXPECT_EQ(peaks[static_cast<std::size_t>(p)].outputBin, expected[static_cast<std::size_t>(p)].outputBin)
                << p;
        }
        // No slot beyond the capacity is written.
        EXPECT_EQ(peaks[static_cast<std::size_t>(capacity)].inputBin, -7.0f);
    }
}

namespace
{
// The output map band by band as its rules read: for each band, the last rule that covers it.
std::vector<BinMapEntry> mapBandByBand(const std::vector<SpectralPeak>& peaks, int count)
{
    std::vector<BinMapEntry> map(static_cast<std::size_t>(count), { -7.0f, -7.0f });
    const auto at = [&](int b) -> BinMapEntry& { return map[static_cast<std::size_t>(b)]; };
    const auto bandLimit = [count](double x) { return static_cast<int>(std::clamp(x, 0.0, double(count))); };
    const auto& first = peaks.front();
    for (int b = 0; b < bandLimit(std::ceil(first.outputBin)); ++b)
        at(b) = { static_cast<float>(b) + (first.inputBin - first.outputBin), 1.0f };
    for (std::size_t p = 0; p + 1 < peaks.size(); ++p)
    {
        const auto& lower = peaks[p];
        const auto& upper = peaks[p + 1];
        const float span = upper.outputBin - lower.outputBin;
        const float offset = lower.inputBin - lower.outputBin;
        const float change = (upper.inputBin - upper.outputBin) - offset;
        for (int b = bandLimit(std::ceil(lower.outputBin)); b < bandLimit(std::ceil(upper.outputBin)); ++b)
        {
            const float x = (static_cast<float>(b) - lower.outputBin) * (1.0f / span);
            at(b) = { static_cast<float>(b) + offset + change * x * x * (3.0f - 2.0f * x),
                      1.0f + x * (1.0f - x) * (6.0f * change / span) };
        }
    }
    const auto& last = peaks.back();
    for (int b = bandLimit(std::trunc(last.outputBin)); b < count; ++b)
        at(b) = { static_cast<float>(b) + (last.inputBin - last.outputBin), 1.0f };
    return map;
}

void expectMapsEqual(const std::vector<SpectralPeak>& peaks, int count)
{
    // Room beyond the bands shows any entry written past the top band.
    std::vector<BinMapEntry> map(static_cast<std::size_t>(count) + 8, { -7.0f, -7.0f });
    mapOutputBands(peaks.data(), static_cast<int>(peaks.size()), count, map.data());
    const auto expected = mapBandByBand(peaks, count);
    for (int b = 0; b < count + 8; ++b)
    {
        const auto& entry = map[static_cast<std::size_t>(b)];
        const BinMapEntry wanted = b < count ? expected[static_cast<std::size_t>(b)] : BinMapEntry { -7.0f, -7.0f };
        ASSERT_EQ(entry.inputBin, wanted.inputBin) << "band " << b;
        ASSERT_EQ(entry.freqGrad, wanted.freqGrad) << "band " << b;
    }
}
} // namespace

// The map of the realistic voice's peaks, whose breath noise makes many stretches between peaks
// only a few bands long, is the one its rules give band by band; so are maps whose stretches
// reach the top band or lie wholly above it, and peaks whose output bands fall.
TEST(SpectralKernels, OutputMapMatchesItsRulesBandByBandOnARealisticVoice)
{
    const auto spectra = voiceSpectra(3);
    const auto energy = energiesOf(bandStatesFrom(spectra, 2));
    const float slew = 1.0f / (0.5f * (static_cast<float>(fftSize) / interval) + 1.0f);
    std::vector<float> smoothed = energy;
    std::vector<float> powers(static_cast<std::size_t>(smoothingStretch(bands)));
    fillSmoothingPowers(powers.data(), smoothingStretch(bands), slew);
    const float carry = smoothEnergies(smoothed.data(), bands, slew, 0.0f, false, powers.data());
    smoothEnergies(smoothed.data(), bands, slew, carry, true, powers.data());
    for (const float factor : { 1.06f, 0.9f, 1.5f, 1.99f, 0.5f })
    {
        SCOPED_TRACE(testing::Message() << "factor " << factor);
        std::vector<SpectralPeak> peaks(bands / 2 + 1);
        peaks.resize(static_cast<std::size_t>(findSpectralPeaks(energy.data(), smoothed.data(), bands,
                                                                static_cast<float>(fftSize), { factor, 1.0f },
                                                                peaks.data(), static_cast<int>(peaks.size()))));
        ASSERT_GT(peaks.size(), 20u);
        expectMapsEqual(peaks, bands);
        // Fewer bands than the peaks reach, and a count that leaves a short last group.
        expectMapsEqual(peaks, 1003);
        expectMapsEqual(peaks, 13);
    }

    // Stretches of no, one and a few bands, a fractional and a whole last peak, a peak past the top.
    expectMapsEqual({ { 2.0f, 2.5f }, { 3.0f, 3.1f }, { 4.0f, 4.2f }, { 7.0f, 9.0f }, { 30.0f, 33.0f } }, 40);
    expectMapsEqual({ { 2.0f, 2.5f }, { 9.0f, 11.0f }, { 36.0f, 45.0f } }, 40);
    expectMapsEqual({ { -3.0f, -2.0f }, { 1.0f, 0.5f } }, 17);
    // Falling output bands (a negative factor): the rules leave bands unset, kept as they were.
    expectMapsEqual({ { 2.0f, 30.0f }, { 5.0f, 20.0f }, { 9.0f, 10.0f }, { 12.0f, 3.0f } }, 40);
}

TEST(SpectralKernels, PeakIsTheEnergyWeightedCentreOfItsRunMovedByTheFactor)
{
    std::vector<float> energy(32, 1.0f);
    const std::vector<float> smoothed(32, 1.0f);
    energy[10] = 2.0f;
    energy[11] = 6.0f;
    energy[20] = 4.0f;
    std::vector<SpectralPeak> peaks(17);
    const int count = findSpectralPeaks(energy.data(), smoothed.data(), 32, 64.0f, { 1.5f, 1.0f }, peaks.data(), 17);
    ASSERT_EQ(count, 2);
    // (10 * 2 + 11 * 6) / 8 = 10.75, centred on (10.75 + 0.5) / 64 cycles, which 1.5 moves to band 16.375.
    EXPECT_FLOAT_EQ(peaks[0].inputBin, 10.75f);
    EXPECT_FLOAT_EQ(peaks[0].outputBin, 16.375f);
    EXPECT_FLOAT_EQ(peaks[1].inputBin, 20.0f);
    EXPECT_FLOAT_EQ(peaks[1].outputBin, 30.25f);
}

TEST(SpectralKernels, OnePeakMapsEveryBandWithItsOffset)
{
    const SpectralPeak peak { 100.25f, 106.5f };
    std::vector<BinMapEntry> map(256);
    mapOutputBands(&peak, 1, 256, map.data());
    for (int b = 0; b < 256; ++b)
    {
        EXPECT_FLOAT_EQ(map[static_cast<std::size_t>(b)].inputBin, static_cast<float>(b) - 6.25f) << b;
        EXPECT_EQ(map[static_cast<std::size_t>(b)].freqGrad, 1.0f) << b;
    }
}

// Between two peaks the offset follows a smoothstep and freqGrad its slope; the last peak's
// constant offset starts at its truncated output band, rewriting the band below a fractional one.
TEST(SpectralKernels, BandsBetweenPeaksFollowTheSmoothstepAndTheLastPeakStartsAtItsTruncatedBand)
{
    const SpectralPeak peaks[] = { { 10.0f, 12.0f }, { 50.0f, 56.4f } };
    std::vector<BinMapEntry> map(128);
    mapOutputBands(peaks, 2, 128, map.data());

    // Below the first peak: offset -2.
    EXPECT_FLOAT_EQ(map[11].inputBin, 9.0f);
    EXPECT_EQ(map[11].freqGrad, 1.0f);
    // Band 34: x = 22 / 44.4, offset -2 + (-4.4) x^2 (3 - 2x), slope 1 + 6 x (1 - x) (-4.4) / 44.4.
    const double x = 22.0 / 44.4;
    EXPECT_NEAR(map[34].inputBin, 34.0 - 2.0 - 4.4 * x * x * (3.0 - 2.0 * x), 1e-4);
    EXPECT_NEAR(map[34].freqGrad, 1.0 + 6.0 * x * (1.0 - x) * -4.4 / 44.4, 1e-5);
    EXPECT_NEAR(map[34].freqGrad, 0.851363, 1e-5);
    // Band 56 lies below the last peak's 56.4, yet takes its constant offset -6.4.
    EXPECT_FLOAT_EQ(map[56].inputBin, 49.6f);
    EXPECT_EQ(map[56].freqGrad, 1.0f);
    EXPECT_FLOAT_EQ(map[100].inputBin, 93.6f);
}

namespace
{
// Local peaks of the given heights at the given bands over a zero floor.
std::vector<float> metricWithPeaks(std::initializer_list<std::pair<int, float>> peaks)
{
    std::vector<float> metric(256 + 2, 0.0f);
    for (const auto& [band, height] : peaks)
        metric[static_cast<std::size_t>(band)] = height;
    return metric;
}

float estimateFromRest(const std::vector<float>& metric)
{
    float weight = 0.0f;
    float weighted = 0.0f;
    return estimateFundamentalBand(metric.data(), 256, weight, weighted);
}
} // namespace

// The strongest peak folds to best mod d with the second (d = 64: 96 mod 64 = 32), then with the
// third from the folded band (d = 12: 32 mod 12 = 8); each fold needs its partner strong enough and
// d strictly between an eighth and seven eighths of the current best.
TEST(SpectralKernels, FrequencyEstimateFoldsHarmonicsDownToTheirSpacing)
{
    EXPECT_FLOAT_EQ(estimateFromRest(metricWithPeaks({ { 96, 1.0f }, { 160, 0.2f }, { 20, 0.05f } })), 8.0f);
    EXPECT_FLOAT_EQ(estimateFromRest(metricWithPeaks({ { 96, 1.0f }, { 160, 0.2f }, { 20, 0.005f } })), 32.0f);
    EXPECT_FLOAT_EQ(estimateFromRest(metricWithPeaks({ { 96, 1.0f }, { 160, 0.09f }, { 20, 0.05f } })), 96.0f);
    // d = 84 is not below seven eighths of 96 (84): no fold.
    EXPECT_FLOAT_EQ(estimateFromRest(metricWithPeaks({ { 96, 1.0f }, { 180, 0.5f } })), 96.0f);
    // d = 13 is above an eighth of 96 (12): 96 mod 13 = 5.
    EXPECT_FLOAT_EQ(estimateFromRest(metricWithPeaks({ { 96, 1.0f }, { 83, 0.5f } })), 5.0f);

    // The estimate is a running average, a quarter per block, weighted by the peak's height.
    float weight = 0.0f;
    float weighted = 0.0f;
    const auto first = metricWithPeaks({ { 40, 1.0f } });
    const auto second = metricWithPeaks({ { 80, 3.0f } });
    estimateFundamentalBand(first.data(), 256, weight, weighted);
    EXPECT_FLOAT_EQ(estimateFundamentalBand(second.data(), 256, weight, weighted),
                    (0.75f * 0.25f * 40.0f + 0.25f * 240.0f) / (0.75f * 0.25f + 0.25f * 3.0f));
}

TEST(SpectralKernels, FormantDecayFollowsTheFundamental)
{
    EXPECT_NEAR(formantDecay(27.364f), 0.93189f, 1e-5f);
    EXPECT_FLOAT_EQ(formantDecay(8.0f), 0.8f);
    EXPECT_EQ(formantDecay(0.0f), 0.0f);
}

// Each band takes the envelope where it lands over the envelope where it is; a band moved past
// the top band lands on the two zero entries beyond it and loses its energy.
TEST(SpectralKernels, FormantCorrectionTakesTheEnvelopeWhereABandLands)
{
    constexpr int count = 64;
    std::vector<float> metric(count + 2, 1.0f);
    metric[count] = metric[count + 1] = 0.0f;
    metric[7] = 4.0f;
    std::vector<BandState> states(count);
    for (auto& s : states)
        s.inputEnergy = 2.0f;

    correctFormantEnergies(states.data(), metric.data(), count, 2.0f * count, { 1.5f, 1.0f });
    // Band b lands on band 1.5 b + 0.25.
    EXPECT_FLOAT_EQ(states[4].inputEnergy, 2.0f * (1.0f + 3.0f * 0.25f));
    EXPECT_FLOAT_EQ(states[7].inputEnergy, 2.0f * 1.0f / 4.0f);
    EXPECT_FLOAT_EQ(states[20].inputEnergy, 2.0f);
    EXPECT_FLOAT_EQ(states[42].inputEnergy, 2.0f * 0.75f);
    for (int b = 43; b < count; ++b)
        EXPECT_EQ(states[static_cast<std::size_t>(b)].inputEnergy, 0.0f) << b;
}

// On the realistic voice's envelope, for factors that land eight neighbouring bands on few or
// many entries and bands past the top, every band is corrected as its rule reads.
TEST(SpectralKernels, FormantCorrectionMatchesItsRuleOnARealisticVoice)
{
    const auto spectra = voiceSpectra(3);
    const auto states = bandStatesFrom(spectra, 2);
    std::vector<float> metric(bands + 2, 0.0f);
    for (int b = 0; b < bands; ++b)
        metric[static_cast<std::size_t>(b)] = states[static_cast<std::size_t>(b)].inputEnergy;
    spreadFormantEnvelope(metric.data(), bands, formantDecay(27.364f));
    std::vector<float> centres(bands);
    fillBandCentres(centres.data(), bands, static_cast<float>(fftSize));
    for (const bool withCentres : { false, true })
        for (const float factor : { 1.06f, 0.94f, 1.0f, 0.5f, 1.5f, 1.99f, 2.5f })
            for (const float limit : { 1.0f, 0.2f })
            {
                SCOPED_TRACE(testing::Message()
                             << "factor " << factor << ", limit " << limit << (withCentres ? ", with centres" : ""));
                const FrequencyMapping mapping { factor, limit };
                auto corrected = states;
                correctFormantEnergies(corrected.data(), metric.data(), bands, static_cast<float>(fftSize), mapping,
                                       withCentres ? centres.data() : nullptr);
                for (int b = 0; b < bands; ++b)
                {
                    const float s = static_cast<float>(fftSize) *
                                        mapping((static_cast<float>(b) + 0.5f) / static_cast<float>(fftSize)) -
                                    0.5f;
                    float e = 0.0f;
                    if (s >= 0.0f)
                    {
                        const float position = std::min(s, static_cast<float>(bands));
                        const int i = static_cast<int>(std::floor(position));
                        const float t = position - static_cast<float>(i);
                        const float lower = metric[static_cast<std::size_t>(i)];
                        e = lower + (metric[static_cast<std::size_t>(i) + 1] - lower) * t;
                    }
                    const float expected = states[static_cast<std::size_t>(b)].inputEnergy * e /
                                           (metric[static_cast<std::size_t>(b)] + 1e-30f);
                    const auto& band = corrected[static_cast<std::size_t>(b)];
                    ASSERT_EQ(band.inputEnergy, expected) << "band " << b;
                    // The rest of the record stays as it was.
                    ASSERT_EQ(band.input, states[static_cast<std::size_t>(b)].input) << "band " << b;
                    ASSERT_EQ(band.prevInput, states[static_cast<std::size_t>(b)].prevInput) << "band " << b;
                    ASSERT_EQ(band.output, states[static_cast<std::size_t>(b)].output) << "band " << b;
                }
            }
}

// The output advances by the input's phase change over the larger of the previous block's and
// this block's predicted energy.
TEST(SpectralKernels, PredictionDividesByTheLargerOfTheOldAndNewEnergy)
{
    constexpr int count = 16;
    std::vector<BandState> states(count);
    std::vector<BinMapEntry> map(count);
    for (int b = 0; b < count; ++b)
    {
        auto& s = states[static_cast<std::size_t>(b)];
        s.input = { 2.0f, 0.0f };
        s.prevInput = { 0.0f, 1.0f };
        s.output = { 1.0f, 0.0f };
        s.inputEnergy = 4.0f;
        map[static_cast<std::size_t>(b)] = { static_cast<float>(b), b == 5 ? 0.5f : 1.0f };
    }
    std::vector<BandPrediction> predictions(count);
    predictions[3].energy = 9.0f;
    predictions[4].energy = 1.0f;
    predictions[5].energy = 1.0f;
    predictBands(states.data(), map.data(), predictions.data(), count, 1.0f);

    // input x conj(prev) = 2 x -i: the output turns by a quarter down, divided by max(9, 4) and max(1, 4).
    EXPECT_NEAR(states[3].output.real(), 0.0f, 1e-7f);
    EXPECT_NEAR(states[3].output.imag(), -2.0f / 9.0f, 1e-7f);
    EXPECT_NEAR(states[4].output.imag(), -0.5f, 1e-7f);
    EXPECT_FLOAT_EQ(predictions[4].energy, 4.0f);
    // freqGrad 0.5 halves the predicted energy (2), so the old energy 1 is not the larger.
    EXPECT_FLOAT_EQ(predictions[5].energy, 2.0f);
    EXPECT_NEAR(states[5].output.imag(), -1.0f, 1e-7f);
}

// The phase turns of the band eighths against the same products in double precision, with the
// inputs taken from the records and from the columns the prediction leaves.
TEST(SpectralKernels, PhaseTurnsMatchAStraightforwardReferenceOnARealisticVoice)
{
    const auto spectra = voiceSpectra(5);
    std::vector<float> columnValues(bandColumnFloats(bands));
    const BandColumns columns = bandColumnsIn(columnValues.data(), bands);
    const int maxStep = static_cast<int>(std::lround(static_cast<float>(fftSize) / interval));
    for (const float factor : { 1.06f, 0.9f })
        for (const float timeFactor : { 1.0f, 0.5f })
        {
            SCOPED_TRACE(testing::Message() << "factor " << factor << ", time factor " << timeFactor);
            auto states = bandStatesFrom(spectra, 4);
            const auto map = mapFor(energiesOf(states), factor);
            std::vector<BandPrediction> predictions(bands);
            predictBands(states.data(), map.data(), predictions.data(), bands, 1.35f, &columns);

            for (const bool withColumns : { false, true })
            {
                std::vector<std::complex<float>> one(bands), far(bands);
                computePhaseTurns(states.data(), map.data(), predictions.data(), bands, 0, bands, timeFactor, maxStep,
                                  one.data(), far.data(), withColumns ? &columns : nullptr);
                for (int b = 0; b < bands; ++b)
                {
                    const auto index = static_cast<std::size_t>(b);
                    const Complex predicted(predictions[index].input);
                    const auto input = [&](double x)
                    { return interpolated(states, x, [](const BandState& s) { return Complex(s.input); }); };
                    const double source = map[index].inputBin;
                    const Complex expectedOne = predicted * std::conj(input(source - timeFactor));
                    const Complex expectedFar = predicted * std::conj(input(source - maxStep * timeFactor));
                    // Rounding scales with the two bands each interpolation blends.
                    const auto roundingScale = [&](double x)
                    {
                        return 1e-5 * std::abs(predicted) *
                                   (std::abs(input(std::floor(x))) + std::abs(input(std::floor(x) + 1.0))) +
                               1e-12;
                    };
                    ASSERT_NEAR(std::abs(Complex(one[index]) - expectedOne), 0.0, roundingScale(source - timeFactor))
                        << "band " << b << (withColumns ? ", with columns" : "");
                    ASSERT_NEAR(std::abs(Complex(far[index]) - expectedFar), 0.0,
                                roundingScale(source - maxStep * timeFactor))
                        << "band " << b << (withColumns ? ", with columns" : "");
                }
            }
        }
}

namespace
{
// The band eighths as written: every band upwards takes the phase of the sum of its neighbours
// one band and maxStep bands away, each corrected by the input's phase difference across the
// distance, and the square root of its predicted energy; in double, one band at a time.
std::vector<Complex> lockedReference(const std::vector<BandState>& states, const std::vector<BinMapEntry>& map,
                                     const std::vector<BandPrediction>& predictions, double timeFactor, int maxStep)
{
    std::vector<Complex> out;
    for (const auto& s : states)
        out.emplace_back(s.output);
    const auto input = [&](double x)
    { return interpolated(states, x, [](const BandState& s) { return Complex(s.input); }); };
    const auto predicted = [&](int b) { return Complex(predictions[static_cast<std::size_t>(b)].input); };
    const auto source = [&](int b) { return double(map[static_cast<std::size_t>(b)].inputBin); };
    for (int b = 0; b < bands; ++b)
    {
        Complex acc;
        const auto at = [](int k) { return static_cast<std::size_t>(k); };
        if (b > 0)
        {
            acc += out[at(b - 1)] * predicted(b) * std::conj(input(source(b) - timeFactor));
            if (b >= maxStep)
                acc += out[at(b - maxStep)] * predicted(b) * std::conj(input(source(b) - maxStep * timeFactor));
        }
        if (b < bands - 1)
        {
            acc += out[at(b + 1)] * std::conj(predicted(b + 1)) * input(source(b + 1) - timeFactor);
            if (b < bands - maxStep)
                acc += out[at(b + maxStep)] * std::conj(predicted(b + maxStep)) *
                       input(source(b + maxStep) - maxStep * timeFactor);
        }
        double n = std::norm(acc);
        if (n <= 1e-15)
        {
            acc = predicted(b);
            n = std::norm(acc) + 1e-15;
        }
        out[at(b)] = acc * std::sqrt(double(predictions[at(b)].energy) / n);
    }
    return out;
}

// Each eighth's phase turns and locking, as a block runs them.
void lockInEighths(std::vector<BandState>& states, const std::vector<BinMapEntry>& map,
                   const std::vector<BandPrediction>& predictions, float timeFactor, int maxStep,
                   const BandColumns* columns)
{
    std::vector<std::complex<float>> one(bands), far(bands);
    for (int e = 0; e < 8; ++e)
    {
        const int begin = bands * e / 8;
        const int end = bands * (e + 1) / 8;
        computePhaseTurns(states.data(), map.data(), predictions.data(), bands, begin,
                          std::min(end + std::max(maxStep, 1), bands), timeFactor, maxStep, one.data(), far.data(),
                          columns);
        lockPhasesToNeighbours(states.data(), predictions.data(), bands, begin, end, maxStep, one.data(), far.data());
    }
}
} // namespace

// The locked outputs against the reference on a realistic voice. Each band's step, from the
// outputs the kernel gave the bands below it, must be the reference's up to rounding: a few ulps
// of every term it sums (each term's rounding scales with the two input bands its interpolation
// blends), carried to the output's phase through the sum's magnitude. Along the whole chain the
// rounding of one band moves the phase the bands above it take, so there the bound only allows
// for it adding up over the 3072 bands.
TEST(SpectralKernels, PhaseLockingMatchesAStraightforwardReferenceOnARealisticVoice)
{
    constexpr double stepTolerance = 1e-6;
    constexpr double chainTolerance = 1e-4;
    const auto spectra = voiceSpectra(5);
    std::vector<float> columnValues(bandColumnFloats(bands));
    const BandColumns columns = bandColumnsIn(columnValues.data(), bands);
    for (const int maxStep : { 5, 4, 1, 0 })
        for (const float factor : { 1.06f, 0.9f, 1.0f })
            for (const float timeFactor : { 1.0f, 0.5f, 2.0f })
            {
                SCOPED_TRACE(testing::Message()
                             << "max step " << maxStep << ", factor " << factor << ", time factor " << timeFactor);
                auto states = bandStatesFrom(spectra, 4);
                const auto map = mapFor(energiesOf(states), factor);
                std::vector<BandPrediction> predictions(bands);
                predictBands(states.data(), map.data(), predictions.data(), bands, 1.35f, &columns);
                const auto expected = lockedReference(states, map, predictions, timeFactor, maxStep);
                const auto predicted = states;

                for (const bool withColumns : { false, true })
                {
                    SCOPED_TRACE(withColumns ? "with columns" : "from the records");
                    states = predicted;
                    lockInEighths(states, map, predictions, timeFactor, maxStep, withColumns ? &columns : nullptr);
                    const auto at = [](int k) { return static_cast<std::size_t>(k); };
                    const auto input = [&](double x)
                    { return interpolated(states, x, [](const BandState& s) { return Complex(s.input); }); };
                    for (int b = 0; b < bands; ++b)
                    {
                        const double magnitude = std::sqrt(double(predictions[at(b)].energy));
                        const Complex result(states[at(b)].output);
                        ASSERT_LE(std::abs(result - expected[at(b)]), chainTolerance * magnitude + 1e-30)
                            << "band " << b;

                        // This band's step alone, from the kernel's own outputs below it.
                        Complex acc;
                        double termScale = 0.0;
                        const auto add = [&](Complex neighbour, int turnBand, double distance, bool upper)
                        {
                            const Complex p(predictions[at(turnBand)].input);
                            const double x = map[at(turnBand)].inputBin - distance;
                            const Complex turn = upper ? std::conj(p) * input(x) : p * std::conj(input(x));
                            acc += neighbour * turn;
                            termScale += std::abs(neighbour) * std::abs(p) *
                                         (std::abs(input(std::floor(x))) + std::abs(input(std::floor(x) + 1.0)));
                        };
                        if (b > 0)
                            add(Complex(states[at(b - 1)].output), b, timeFactor, false);
                        // With maxStep 0 the far neighbour is the band itself, still holding its prediction.
                        if (b > 0 && b >= maxStep)
                            add(Complex((maxStep > 0 ? states : predicted)[at(b - maxStep)].output), b,
                                maxStep * timeFactor, false);
                        if (b < bands - 1)
                            add(Complex(predicted[at(b + 1)].output), b + 1, timeFactor, true);
                        if (b < bands - 1 && b < bands - maxStep)
                            add(Complex(predicted[at(b + maxStep)].output), b + maxStep, maxStep * timeFactor, true);
                        double n = std::norm(acc);
                        if (n <= 1e-15)
                        {
                            acc = Complex(predictions[at(b)].input);
                            n = std::norm(acc) + 1e-15;
                            termScale = std::abs(acc);
                        }
                        const Complex step = acc * std::sqrt(double(predictions[at(b)].energy) / n);
                        ASSERT_LE(std::abs(result - step), stepTolerance * magnitude * termScale / std::sqrt(n) + 1e-30)
                            << "band " << b;
                    }
                }
            }
}

// The eight-band path from the columns does the scalar path's operations in the same order, so
// the two give the same bits; a lane taken from the wrong band or field shows at once.
TEST(SpectralKernels, PhaseTurnsFromTheColumnsEqualThoseFromTheRecords)
{
    const auto spectra = voiceSpectra(5);
    std::vector<float> columnValues(bandColumnFloats(bands));
    const BandColumns columns = bandColumnsIn(columnValues.data(), bands);
    for (const float factor : { 1.06f, 0.9f })
    {
        auto states = bandStatesFrom(spectra, 4);
        const auto map = mapFor(energiesOf(states), factor);
        std::vector<BandPrediction> predictions(bands);
        predictBands(states.data(), map.data(), predictions.data(), bands, 1.35f, &columns);
        for (const auto& [begin, end] : { std::pair { 0, bands }, std::pair { 387, 779 }, std::pair { 3001, bands } })
        {
            std::vector<std::complex<float>> one(bands), far(bands), oneFromColumns(bands), farFromColumns(bands);
            computePhaseTurns(states.data(), map.data(), predictions.data(), bands, begin, end, 1.0f, 5, one.data(),
                              far.data());
            computePhaseTurns(states.data(), map.data(), predictions.data(), bands, begin, end, 1.0f, 5,
                              oneFromColumns.data(), farFromColumns.data(), &columns);
            for (int b = 0; b < bands; ++b)
            {
                const auto index = static_cast<std::size_t>(b);
                ASSERT_EQ(oneFromColumns[index], one[index]) << "factor " << factor << ", band " << b;
                ASSERT_EQ(farFromColumns[index], far[index]) << "factor " << factor << ", band " << b;
            }
        }
    }
}

// Neighbours whose terms cancel (here every phase turn is 0) leave a band no phase to take: it
// keeps its prediction's, 3 + 4i, with the magnitude of its predicted energy (100 over 25 + 1e-15:
// a gain of 2), inside the spectrum and at both edges alike.
TEST(SpectralKernels, PhaseLockingKeepsThePredictionWhereTheNeighboursCancel)
{
    constexpr int count = 64;
    for (const int maxStep : { 5, 4, 1, 0 })
    {
        std::vector<BandState> states(count);
        std::vector<BandPrediction> predictions(count);
        for (int b = 0; b < count; ++b)
        {
            states[static_cast<std::size_t>(b)].output = { 1.0f, -2.0f };
            predictions[static_cast<std::size_t>(b)] = { 100.0f, { 3.0f, 4.0f } };
        }
        const std::vector<std::complex<float>> noTurns(count);
        for (const auto& [begin, end] : { std::pair { 0, 29 }, std::pair { 29, count } })
            lockPhasesToNeighbours(states.data(), predictions.data(), count, begin, end, maxStep, noTurns.data(),
                                   noTurns.data());
        for (int b = 0; b < count; ++b)
        {
            const auto output = states[static_cast<std::size_t>(b)].output;
            EXPECT_NEAR(output.real(), 6.0f, 1e-5f) << "max step " << maxStep << ", band " << b;
            EXPECT_NEAR(output.imag(), 8.0f, 1e-5f) << "max step " << maxStep << ", band " << b;
        }
    }
}
