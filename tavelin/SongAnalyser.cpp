#include "SongAnalyser.h"

#include "NoteNumbers.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double defaultSampleRate = 44100.0;
constexpr int largestHop = 1 << 20;
constexpr double hopSeconds = 0.0232;
constexpr int lowBandHops = 16;
constexpr int highBandHops = 4;
constexpr double lowBandBottomHz = 30.0;
constexpr double bandSplitHz = 500.0;
constexpr double highBandTopHz = 2000.0;
constexpr double highBandTopOfRate = 0.45;
constexpr float sampleLimit = 4.0f;
constexpr float relativePeakThreshold = 0.001f;
constexpr double logFloor = 1e-12;
constexpr double harmonicToleranceSemitones = 0.35;
constexpr float bassTopHz = 200.0f;
constexpr float bassShareOfTreble = 0.5f;
constexpr float smallestChromaSum = 1e-12f;

// A zero frame for an analyser that was never created, so callers need no special case.
constexpr float silentChroma[12] {};

// Harmonics 5, 7 and 10 fall on the major third, the minor seventh and the major third again,
// which would add pitch classes that are not played; 2, 3, 4, 6, 8 and 9 are octaves and fifths.
bool isMisleadingHarmonicNumber(double harmonic) noexcept
{
    return harmonic == 5.0 || harmonic == 7.0 || harmonic == 10.0;
}

int pitchClassOfFrequency(float hz) noexcept { return pitchClassOf(std::lround(midiNoteOf(hz))); }
} // namespace

int nextPowerOfTwo(double x) noexcept
{
    if (!(x > 1.0))
        return 1;
    int power = 1;
    while (power < x && power < largestHop)
        power *= 2;
    return power;
}

SongAnalyser::SongAnalyser() noexcept = default;
SongAnalyser::~SongAnalyser() = default;
SongAnalyser::SongAnalyser(SongAnalyser&&) noexcept = default;
SongAnalyser& SongAnalyser::operator=(SongAnalyser&&) noexcept = default;

void SongAnalyser::create()
{
    state = std::make_unique<State>();
    setSampleRate(defaultSampleRate);
}

void SongAnalyser::setSampleRate(double fs)
{
    if (state == nullptr)
        state = std::make_unique<State>();

    // An infinite rate would ask for the largest ring and spectra and then find no bin inside any band.
    if (!(fs > 0.0) || !std::isfinite(fs))
        fs = defaultSampleRate;
    State& s = *state;
    s.sampleRate = fs;
    s.hop = nextPowerOfTwo(hopSeconds * fs);
    s.low.configure(lowBandHops * s.hop, lowBandBottomHz, bandSplitHz);
    s.high.configure(highBandHops * s.hop, bandSplitHz, std::min(highBandTopOfRate * fs, highBandTopHz));
    s.ring.assign(static_cast<size_t>(lowBandHops * s.hop), 0.0f);
    s.ringMask = lowBandHops * s.hop - 1;
    reset();
}

void SongAnalyser::reset() noexcept
{
    if (state == nullptr)
        return;
    State& s = *state;
    std::fill(s.ring.begin(), s.ring.end(), 0.0f);
    s.writePos = 0;
    s.hopCounter = 0;
    s.peakCount = 0;
    std::fill(std::begin(s.chroma), std::end(s.chroma), 0.0f);
}

bool SongAnalyser::pushSample(float x) noexcept
{
    if (state == nullptr)
        return false;
    State& s = *state;
    // An infinity says nothing about the signal's level, so it is treated like a NaN rather than clamped.
    s.ring[static_cast<size_t>(s.writePos)] = std::isfinite(x) ? std::clamp(x, -sampleLimit, sampleLimit) : 0.0f;
    s.writePos = (s.writePos + 1) & s.ringMask;
    if (++s.hopCounter < s.hop)
        return false;
    s.hopCounter = 0;
    computeFrame();
    return true;
}

const float* SongAnalyser::getChroma() const noexcept { return state != nullptr ? state->chroma : silentChroma; }

double SongAnalyser::getFramesPerSecond() const noexcept
{
    return state != nullptr ? state->sampleRate / state->hop : 0.0;
}

void SongAnalyser::computeFrame() noexcept
{
    const float maxHigh = computeSpectrum(state->high);
    const float maxLow = computeSpectrum(state->low);
    chromaFromSpectra(std::max(maxHigh, maxLow));
}

float SongAnalyser::computeSpectrum(BandSpectrum& band) noexcept
{
    const State& s = *state;
    const int N = band.size;

    // The newest N samples, oldest first.
    const int oldest = (s.writePos - N) & s.ringMask;
    for (int i = 0; i < N; ++i)
        band.frame[static_cast<size_t>(i)] =
            s.ring[static_cast<size_t>((oldest + i) & s.ringMask)] * band.window[static_cast<size_t>(i)];

    band.fft.forward(band.frame.data(), reinterpret_cast<float*>(band.spectrum.data()));

    // 4 / N: 2 / N for a one-sided amplitude, times 2 for the window's mean of 0.5.
    const float scale = 4.0f / static_cast<float>(N);
    float largest = 0.0f;
    band.magnitude[0] = 0.0f;
    for (int k = 1; k < N / 2; ++k)
    {
        const std::complex<float> bin = band.spectrum[static_cast<size_t>(k)];
        float v = scale * std::hypot(bin.real(), bin.imag());
        if (!std::isfinite(v))
            v = 0.0f;
        band.magnitude[static_cast<size_t>(k)] = v;
        largest = std::max(largest, v);
    }
    return largest;
}

void SongAnalyser::chromaFromSpectra(float largestMagnitude) noexcept
{
    State& s = *state;
    s.peakCount = 0;
    std::fill(std::begin(s.chroma), std::end(s.chroma), 0.0f);
    if (!(largestMagnitude > 0.0f))
        return;

    // One threshold for both bands keeps a quiet upper band from contributing its noise floor.
    const float threshold = relativePeakThreshold * largestMagnitude;
    findPeaks(s.low, threshold);
    findPeaks(s.high, threshold);
    foldPeaksIntoChroma();
}

void SongAnalyser::findPeaks(const BandSpectrum& band, float threshold) noexcept
{
    State& s = *state;
    const int N = band.size;
    const double binHz = s.sampleRate / N;

    // One bin beyond each band edge, since interpolation can move a peak across it; clamped in double first
    // so an extreme rate cannot overflow the conversion.
    const double halfSize = N / 2;
    const double firstBin = std::clamp(std::ceil(band.lowHz / binHz) - 1.0, 2.0, halfSize);
    const double lastBin = std::min(std::floor(band.highHz / binHz) + 1.0, halfSize - 2.0);
    const float* magnitude = band.magnitude.data();

    for (int i = static_cast<int>(firstBin); i <= static_cast<int>(lastBin); ++i)
    {
        if (s.peakCount == maxPeaks)
            return;
        const float m = magnitude[i];
        const float a = magnitude[i - 1];
        const float b = magnitude[i + 1];
        if (!(m > a && m >= b && m >= threshold))
            continue;

        // A parabola through the log magnitudes of the three bins places the peak between bins and
        // recovers its height; for the Hann window this is accurate to a fraction of a percent.
        const double la = std::log(std::max(static_cast<double>(a), logFloor));
        const double lb = std::log(std::max(static_cast<double>(b), logFloor));
        const double lm = std::log(static_cast<double>(m));
        const double curvature = la - 2.0 * lm + lb;
        const double offset = curvature < 0.0 ? 0.5 * (la - lb) / curvature : 0.0;
        const double frequency = (i + offset) * binHz;
        if (frequency < band.lowHz || frequency >= band.highHz)
            continue;

        s.peakFreq[s.peakCount] = static_cast<float>(frequency);
        s.peakMag[s.peakCount] = static_cast<float>(std::exp(lm - 0.25 * (la - lb) * offset));
        ++s.peakCount;
    }
}

bool SongAnalyser::isLikelyUpperHarmonic(int peak) const noexcept
{
    const State& s = *state;
    const double fj = s.peakFreq[peak];
    const float mj = s.peakMag[peak];
    for (int k = 0; k < s.peakCount; ++k)
    {
        if (k == peak || !(s.peakFreq[k] < fj) || !(s.peakMag[k] >= mj))
            continue;
        const double ratio = fj / s.peakFreq[k];
        const double harmonic = std::round(ratio);
        if (isMisleadingHarmonicNumber(harmonic) &&
            std::abs(12.0 * std::log2(ratio / harmonic)) <= harmonicToleranceSemitones)
            return true;
    }
    return false;
}

void SongAnalyser::foldPeaksIntoChroma() noexcept
{
    State& s = *state;
    float bass[12] {};
    float treble[12] {};
    float bassSum = 0.0f;
    float trebleSum = 0.0f;

    for (int j = 0; j < s.peakCount; ++j)
    {
        if (isLikelyUpperHarmonic(j))
            continue;
        const int pitchClass = pitchClassOfFrequency(s.peakFreq[j]);
        if (s.peakFreq[j] < bassTopHz)
        {
            bass[pitchClass] += s.peakMag[j];
            bassSum += s.peakMag[j];
        }
        else
        {
            treble[pitchClass] += s.peakMag[j];
            trebleSum += s.peakMag[j];
        }
    }

    // A bass line is louder than the harmony above it in most mixes; capping it at half the treble
    // keeps the chord tones in charge while still letting the root count.
    float bassWeight = 1.0f;
    if (trebleSum > 0.0f && bassSum > bassShareOfTreble * trebleSum)
        bassWeight = bassShareOfTreble * trebleSum / bassSum;

    float sum = 0.0f;
    for (int k = 0; k < 12; ++k)
    {
        s.chroma[k] = bass[k] * bassWeight + treble[k];
        sum += s.chroma[k];
    }

    if (sum > smallestChromaSum && std::isfinite(sum))
        for (float& weight : s.chroma)
            weight /= sum;
    else
        std::fill(std::begin(s.chroma), std::end(s.chroma), 0.0f);
}
