/*
 * Measures the pitch and level of a tone by correlating it with complex sinusoids at freely chosen
 * frequencies under a Hann window. The pitch search narrows in stages: a scan over a short window
 * picks a candidate, a check moves it off sub-multiples, and a dense grid with a golden-section
 * search over the whole signal refines it. Both scores go through harmonicSum, which adds
 * windowedAmplitude at multiples of the candidate. No state is kept between calls.
 */
#include "PitchMeasure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace PitchMeasure
{
namespace
{
// The half-sample offset makes the window symmetric with no zero at either end: 4 samples give
// about 0.15, 0.85, 0.85, 0.15.
std::vector<double> hannWindow(int samples)
{
    std::vector<double> w(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        w[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / samples);
    return w;
}

double windowedAmplitude(const float* signal, const std::vector<double>& window, double sampleRate, double hz)
{
    // Rotating phasor in double precision: exact enough over a few hundred thousand samples.
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * hz / sampleRate);
    std::complex<double> phasor = 1.0, sum = 0.0;
    double windowSum = 0.0;
    for (size_t i = 0; i < window.size(); ++i)
    {
        sum += window[i] * static_cast<double>(signal[i]) * phasor;
        windowSum += window[i];
        phasor *= step;
        // Rounding makes the phasor's length drift from 1, which would weight later samples
        // differently, so it is restored every 1024 samples.
        if ((i & 1023) == 1023)
            phasor /= std::abs(phasor);
    }
    // A real sinusoid has half its amplitude at the positive frequency, hence the factor 2.
    return windowSum > 0.0 ? 2.0 * std::abs(sum) / windowSum : 0.0;
}

double harmonicSum(const float* signal, const std::vector<double>& window, double sampleRate, double f0, int harmonics,
                   double maxHz)
{
    double sum = 0.0;
    for (int k = 1; k <= harmonics && k * f0 < std::min(maxHz, 0.48 * sampleRate); ++k)
        sum += windowedAmplitude(signal, window, sampleRate, k * f0);
    return sum;
}

// Half a DFT bin in cents at hz, within the limits. A bin of 10.77 Hz gives about 7.7 cents at
// 1200 Hz; at 60 Hz it would give about 149, which the coarse scan holds to 25.
double centsStep(double binHz, double hz, double lowest, double highest)
{
    return std::clamp(1200.0 * std::log2(1.0 + binHz / (2.0 * hz)), lowest, highest);
}
} // namespace

double amplitudeAt(const float* signal, int samples, double sampleRate, double frequencyHz)
{
    return windowedAmplitude(signal, hannWindow(samples), sampleRate, frequencyHz);
}

double fundamental(const float* signal, int samples, double sampleRate, double minHz, double maxHz, int harmonics)
{
    if (samples <= 0)
        return 0.0;
    double energy = 0.0;
    for (int i = 0; i < samples; ++i)
        energy += static_cast<double>(signal[i]) * signal[i];
    if (energy / samples < 1e-12)
        return 0.0;

    // Coarse: a short window and every harmonic below 4 kHz, so that a weak fundamental or a strong
    // formant cannot pull the answer to a multiple.
    const int coarseSamples = std::min(samples, static_cast<int>(4096 * sampleRate / 44100.0));
    const auto coarseWindow = hannWindow(coarseSamples);
    const double coarseBin = sampleRate / coarseSamples;
    auto coarseScore = [&](double hz) { return harmonicSum(signal, coarseWindow, sampleRate, hz, 64, 4000.0); };
    double bestHz = minHz, bestScore = -1.0;
    for (double hz = minHz; hz <= maxHz; hz *= std::pow(2.0, centsStep(coarseBin, hz, 1.0, 25.0) / 1200.0))
    {
        const double score = coarseScore(hz);
        if (score > bestScore)
        {
            bestScore = score;
            bestHz = hz;
        }
    }
    // Every sub-multiple of f0 collects the same harmonics, so prefer the highest candidate that scores as well.
    for (bool moved = true; moved;)
    {
        moved = false;
        for (int m : { 2, 3 })
            if (bestHz * m <= maxHz && coarseScore(bestHz * m) >= 0.85 * bestScore)
            {
                // A 220 Hz tone first found as 110 moves up here, since the even harmonics of 110
                // are those of 220.
                bestHz *= m;
                bestScore = std::max(bestScore, coarseScore(bestHz));
                moved = true;
                break;
            }
    }

    // Fine: the whole signal and the first harmonics, a dense grid around the coarse answer, then golden section.
    const auto window = hannWindow(samples);
    auto fineScore = [&](double hz) { return harmonicSum(signal, window, sampleRate, hz, harmonics, 1.0e9); };
    const double span = 1.5 * centsStep(coarseBin, bestHz, 1.0, 25.0);
    // The highest harmonic moves harmonics times as fast as the candidate, so the peak is narrower
    // and needs a finer step.
    const double fineStep = centsStep(sampleRate / samples / harmonics, bestHz, 0.02, 5.0);
    double centre = bestHz, centreScore = -1.0;
    for (double c = -span; c <= span; c += fineStep)
    {
        const double hz = bestHz * std::pow(2.0, c / 1200.0);
        const double score = fineScore(hz);
        if (score > centreScore)
        {
            centreScore = score;
            centre = hz;
        }
    }
    double lo = centre * std::pow(2.0, -fineStep / 1200.0), hi = centre * std::pow(2.0, fineStep / 1200.0);
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    double fa = fineScore(a), fb = fineScore(b);
    // Because g squared equals 1 - g, one inner point carries over to the new bracket and each
    // round costs a single new score. The final bracket is about 0.002 cents wide.
    while (hi - lo > 1e-6 * centre)
    {
        if (fa > fb)
        {
            hi = b;
            b = a;
            fb = fa;
            a = hi - g * (hi - lo);
            fa = fineScore(a);
        }
        else
        {
            lo = a;
            a = b;
            fa = fb;
            b = lo + g * (hi - lo);
            fb = fineScore(b);
        }
    }
    return 0.5 * (lo + hi);
}

double fundamental(const std::vector<float>& signal, int start, int samples, double sampleRate, double minHz,
                   double maxHz, int harmonics)
{
    // No bounds are checked: start + samples must stay within the vector.
    return fundamental(signal.data() + start, samples, sampleRate, minHz, maxHz, harmonics);
}

// Unlike harmonicSum, this leaves out no harmonic near half the sample rate; beyond it the aliased
// frequency is read.
std::vector<double> harmonicAmplitudes(const float* signal, int samples, double sampleRate, double f0, int count)
{
    const auto window = hannWindow(samples);
    std::vector<double> result;
    for (int k = 1; k <= count; ++k)
        result.push_back(windowedAmplitude(signal, window, sampleRate, k * f0));
    return result;
}
} // namespace PitchMeasure
