#pragma once

#include <cmath>
#include <numbers>
#include <vector>

// A rendered mix of held triads, as a song's harmony reaches the master bus: every chord tone a
// harmonic tone (partials falling as 1/k) in the middle octave, the root doubled an octave lower
// as a bass. Header-only, so every test program can render the same song.
namespace ChordProgression
{
// One held triad: root pitch class (0 = C), minor or major, and how long it sounds.
struct Chord
{
    int root;
    bool minor;
    double seconds;
};

// Am, Dm, E, Am: the raised seventh (G#) of the dominant leaves no doubt that the key is A minor.
inline std::vector<Chord> aMinorCadence()
{
    return { { 9, true, 1.0 }, { 2, true, 1.0 }, { 4, false, 1.0 }, { 9, true, 1.0 } };
}

// Frequency of a MIDI note (69 = A 440 Hz).
inline double noteHz(int midiNote) { return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0); }

// Adds one held triad to out from sample start on; phases run from the song's start, so
// repeated chords join without clicks.
inline void addChord(std::vector<float>& out, double sampleRate, const Chord& chord, int start, int samples)
{
    constexpr int partials = 6;
    constexpr double toneAmplitude = 0.06;
    const int third = chord.minor ? 3 : 4;
    // Chord tones from the C below middle C upward (MIDI 48 + root), bass an octave lower.
    const int notes[] = { 48 + chord.root, 48 + chord.root + third, 48 + chord.root + 7, 36 + chord.root };

    for (int note : notes)
    {
        const double f0 = noteHz(note);
        for (int k = 1; k <= partials && k * f0 < 0.45 * sampleRate; ++k)
        {
            const double step = 2.0 * std::numbers::pi * k * f0 / sampleRate;
            for (int i = start; i < start + samples; ++i)
                out[static_cast<size_t>(i)] += static_cast<float>(toneAmplitude / k * std::sin(step * i));
        }
    }
}

// The chords one after the other, mono.
inline std::vector<float> render(const std::vector<Chord>& chords, double sampleRate)
{
    int total = 0;
    for (const auto& chord : chords)
        total += static_cast<int>(std::lround(chord.seconds * sampleRate));

    std::vector<float> out(static_cast<size_t>(total), 0.0f);
    int start = 0;
    for (const auto& chord : chords)
    {
        const int samples = static_cast<int>(std::lround(chord.seconds * sampleRate));
        addChord(out, sampleRate, chord, start, samples);
        start += samples;
    }
    return out;
}
} // namespace ChordProgression
