#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace TestSignals
{
std::vector<Formant> openVowel() { return { { 730.0, 90.0, 1.0 }, { 1090.0, 110.0, 0.5 }, { 2440.0, 170.0, 0.25 } }; }

double envelopeAt(const std::vector<Formant>& formants, double frequencyHz)
{
    double sum = 0.02;
    for (const auto& f : formants)
    {
        const double x = (frequencyHz - f.frequencyHz) / (0.5 * f.bandwidthHz);
        sum += f.gain / (1.0 + x * x);
    }
    return sum;
}

namespace
{
std::vector<float> synthesise(double sampleRate, int samples, const std::function<double(double)>& f0OfSeconds,
                              const std::function<double(int, double)>& partialGain, double amplitude)
{
    std::vector<double> out(static_cast<size_t>(std::max(samples, 0)), 0.0);
    double phase = 0.0; // in cycles of the fundamental
    for (int i = 0; i < samples; ++i)
    {
        const double f0 = f0OfSeconds(i / sampleRate);
        double v = 0.0;
        for (int k = 1; k * f0 < 0.45 * sampleRate && k <= 64; ++k)
            v += partialGain(k, k * f0) * std::sin(2.0 * std::numbers::pi * k * phase);
        out[static_cast<size_t>(i)] = v;
        phase += f0 / sampleRate;
        phase -= std::floor(phase);
    }
    double peak = 0.0;
    for (double v : out)
        peak = std::max(peak, std::abs(v));
    std::vector<float> result(out.size());
    const double scale = peak > 0.0 ? amplitude / peak : 0.0;
    for (size_t i = 0; i < out.size(); ++i)
        result[i] = static_cast<float>(out[i] * scale);
    return result;
}
} // namespace

std::vector<float> harmonicTone(double sampleRate, double f0, int samples, int maxHarmonics, double amplitude)
{
    std::vector<float> out(static_cast<size_t>(std::max(samples, 0)));
    for (int i = 0; i < samples; ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= maxHarmonics && k * f0 < 0.45 * sampleRate; ++k)
            v += amplitude / k * std::sin(2.0 * std::numbers::pi * k * f0 * i / sampleRate);
        out[static_cast<size_t>(i)] = static_cast<float>(v);
    }
    return out;
}

std::vector<float> vowelTone(double sampleRate, double f0, int samples, const std::vector<Formant>& formants,
                             double amplitude)
{
    return vowelGlide(
        sampleRate, [f0](double) { return f0; }, samples, formants, amplitude);
}

std::vector<float> vowelGlide(double sampleRate, const std::function<double(double)>& f0OfSeconds, int samples,
                              const std::vector<Formant>& formants, double amplitude)
{
    return synthesise(
        sampleRate, samples, f0OfSeconds, [&formants](int, double hz) { return envelopeAt(formants, hz); }, amplitude);
}

double noteToHz(double midiNote, double cents)
{
    return 440.0 * std::pow(2.0, (midiNote - 69.0 + cents / 100.0) / 12.0);
}

double centsBetween(double referenceHz, double frequencyHz) { return 1200.0 * std::log2(frequencyHz / referenceHz); }
} // namespace TestSignals
