#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace TestSignals
{
std::vector<Formant> openVowel() { return { { 730.0, 90.0, 1.0 }, { 1090.0, 110.0, 0.5 }, { 2440.0, 170.0, 0.25 } }; }

double envelopeAt(const std::vector<Formant>& formants, double frequencyHz)
{
    double sum = 0.02;
    for (const auto& f : formants)
    {
        // Distance from the centre in half bandwidths: at 775 Hz the 730 Hz resonance with
        // bandwidth 90 has x = 1 and adds half its gain.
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
        // Dropping whole cycles changes no partial, since k is an integer, and keeps the sine
        // arguments small on long signals.
        phase -= std::floor(phase);
    }
    double peak = 0.0;
    for (double v : out)
        peak = std::max(peak, std::abs(v));
    std::vector<float> result(out.size());
    // A tone without any partial has peak zero and stays silent instead of being divided by zero.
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

std::vector<Formant> sungAh()
{
    return { { 800.0, 80.0, 1.0 },
             { 1150.0, 90.0, 0.5 },
             { 2900.0, 120.0, 0.25 },
             { 3900.0, 130.0, 0.2 },
             { 4950.0, 140.0, 0.1 } };
}

namespace
{
// One sung note of the melody: the note aimed at, how far off the singer lands, and how long it lasts.
struct SungNote
{
    int midiNote;
    double centsOff;
    double seconds;
};

// Two phrases in C major, each followed by a breath; the melody repeats when more samples are asked for.
const SungNote melody[] = {
    { 60, 28.0, 0.45 },  { 62, -22.0, 0.30 }, { 64, 35.0, 0.45 },  { 65, -30.0, 0.30 }, { 67, 18.0, 0.60 },
    { 69, -38.0, 0.30 }, { 67, 25.0, 0.45 },  { 64, -15.0, 0.60 }, { 0, 0.0, 0.35 },    { 67, -26.0, 0.45 },
    { 65, 31.0, 0.30 },  { 64, -12.0, 0.45 }, { 62, 40.0, 0.30 },  { 60, -33.0, 0.60 }, { 59, 22.0, 0.30 },
    { 55, -18.0, 0.45 }, { 60, 12.0, 0.60 },  { 0, 0.0, 0.35 },
};

constexpr double highestHarmonicHz = 11000.0;
constexpr double jitter = 0.006;   // relative standard deviation of each cycle's period
constexpr double shimmer = 0.05;   // relative standard deviation of each cycle's level
constexpr double breathRms = 1e-3; // -60 dBFS
constexpr double voicePeak = 0.5;
constexpr double glideSeconds = 0.07;
constexpr double fadeSeconds = 0.03;
constexpr double vibratoHz = 5.5;
constexpr double vibratoCents = 35.0;
constexpr double vibratoDelaySeconds = 0.2;
constexpr double vibratoRiseSeconds = 0.15;

// The magnitude of a set of resonances at a frequency, each falling as one over the distance from
// its centre like a real vocal-tract resonance, over a small floor.
double resonanceLevel(const std::vector<Formant>& formants, double frequencyHz)
{
    double sum = 0.02;
    for (const auto& f : formants)
    {
        const double x = (frequencyHz - f.frequencyHz) / (0.5 * f.bandwidthHz);
        sum += f.gain / std::sqrt(1.0 + x * x);
    }
    return sum;
}

// Gaussian values from the engine's raw 32-bit outputs, so the sequence is the same everywhere
// (the standard distributions are free to differ between libraries).
class Gaussian
{
public:
    explicit Gaussian(std::uint32_t seed) : engine(seed) {}

    double next()
    {
        const double u1 = (static_cast<double>(engine()) + 0.5) * 0x1p-32;
        const double u2 = (static_cast<double>(engine()) + 0.5) * 0x1p-32;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    std::mt19937 engine;
};

// Where the melody is at a time: the sung pitch as a MIDI note (0 in a breath) and the voice's level.
struct MelodyPoint
{
    double note = 0.0;
    double level = 0.0;
};

MelodyPoint melodyAt(double t)
{
    double length = 0.0;
    for (const auto& n : melody)
        length += n.seconds;
    t = std::fmod(t, length);

    constexpr int count = static_cast<int>(std::size(melody));
    double start = 0.0;
    int i = 0;
    while (i + 1 < count && t >= start + melody[i].seconds)
        start += melody[i++].seconds;
    const auto& note = melody[i];
    if (note.midiNote == 0)
        return {};

    const double intoNote = t - start;
    const double untilEnd = note.seconds - intoNote;
    const double aimed = note.midiNote + note.centsOff / 100.0;
    const auto& previous = melody[(i + count - 1) % count];
    const auto& next = melody[(i + 1) % count];

    double pitch = aimed;
    double level = 1.0;
    if (previous.midiNote != 0 && intoNote < glideSeconds)
    {
        const double x = intoNote / glideSeconds;
        pitch = previous.midiNote + previous.centsOff / 100.0 +
                (aimed - previous.midiNote - previous.centsOff / 100.0) * x * x * (3.0 - 2.0 * x);
    }
    if (previous.midiNote == 0)
        level = std::min(level, intoNote / fadeSeconds);
    if (next.midiNote == 0)
        level = std::min(level, untilEnd / fadeSeconds);

    const double vibratoDepth = std::clamp((intoNote - vibratoDelaySeconds) / vibratoRiseSeconds, 0.0, 1.0);
    pitch += vibratoDepth * vibratoCents / 100.0 * std::sin(2.0 * std::numbers::pi * vibratoHz * intoNote);
    return { pitch, std::clamp(level, 0.0, 1.0) };
}
} // namespace

std::vector<float> realisticVoice(double sampleRate, int samples, std::uint32_t seed)
{
    const auto formants = sungAh();
    const std::size_t count = static_cast<std::size_t>(std::max(samples, 0));
    Gaussian cycleRandom(seed);
    Gaussian breathRandom(seed ^ 0x9e3779b9u);

    std::vector<double> voiced(count, 0.0);
    std::vector<double> amplitudes;
    double phase = 1.0; // in cycles; starts on a cycle boundary
    double periodScale = 1.0;
    double cycleLevel = 1.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto point = melodyAt(static_cast<double>(i) / sampleRate);
        if (point.level <= 0.0)
        {
            phase = 1.0;
            continue;
        }
        const double f0 = 440.0 * std::pow(2.0, (point.note - 69.0) / 12.0) * periodScale;
        if (phase >= 1.0)
        {
            // A new glottal cycle: its own period and level, and the harmonics' levels at its pitch,
            // falling 12 dB per octave under the formants.
            phase -= std::floor(phase);
            periodScale = 1.0 / (1.0 + jitter * cycleRandom.next());
            cycleLevel = std::max(0.0, 1.0 + shimmer * cycleRandom.next());
            amplitudes.clear();
            for (int k = 1; k * f0 <= highestHarmonicHz && k * f0 < 0.45 * sampleRate; ++k)
                amplitudes.push_back(resonanceLevel(formants, k * f0) / (static_cast<double>(k) * k));
        }
        // sin(k theta) for every harmonic by the Chebyshev recurrence: one sine and cosine per sample.
        const double theta = 2.0 * std::numbers::pi * phase;
        const double twoCos = 2.0 * std::cos(theta);
        double previous = 0.0;
        double current = std::sin(theta);
        double v = 0.0;
        for (double a : amplitudes)
        {
            v += a * current;
            const double following = twoCos * current - previous;
            previous = current;
            current = following;
        }
        voiced[i] = point.level * cycleLevel * v;
        phase += f0 / sampleRate;
    }

    double peak = 0.0;
    for (double v : voiced)
        peak = std::max(peak, std::abs(v));
    const double scale = peak > 0.0 ? voicePeak / peak : 0.0;
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(voiced[i] * scale + breathRms * breathRandom.next());
    return out;
}

std::vector<float> sungNotes(double sampleRate, const std::vector<int>& notes)
{
    constexpr double noteSeconds = 0.4, silenceSeconds = 0.3;
    const double sung = noteSeconds * static_cast<double>(notes.size());
    const auto pitchAt = [&](double t)
    {
        const auto k = static_cast<size_t>(t / noteSeconds);
        return k < notes.size() ? noteToHz(notes[k], 15.0) : 0.0;
    };
    auto x = vowelGlide(sampleRate, pitchAt, static_cast<int>((sung + silenceSeconds) * sampleRate));
    std::fill(x.begin() + static_cast<std::ptrdiff_t>(sung * sampleRate), x.end(), 0.0f);
    return x;
}

double noteToHz(double midiNote, double cents)
{
    // A hundred cents make one semitone, so note 69 with 1200 cents gives 880 Hz.
    return 440.0 * std::pow(2.0, (midiNote - 69.0 + cents / 100.0) / 12.0);
}

double centsBetween(double referenceHz, double frequencyHz) { return 1200.0 * std::log2(frequencyHz / referenceHz); }
} // namespace TestSignals
