#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Synthetic voices for tests: harmonic tones whose partials follow a fixed spectral envelope,
// so that pitch and formant behaviour can be checked against known truth.
namespace TestSignals
{
// One resonance of a vowel-like spectral envelope.
struct Formant
{
    double frequencyHz;
    double bandwidthHz;
    double gain;
};

// Three resonances of an open "a"-like vowel.
std::vector<Formant> openVowel();

// Linear amplitude of the envelope made of the given resonances at a frequency (a small floor keeps it positive).
double envelopeAt(const std::vector<Formant>& formants, double frequencyHz);

// Sum of harmonics of f0 up to maxHarmonics (and below 0.45 x rate), harmonic k with amplitude amplitude / k.
std::vector<float> harmonicTone(double sampleRate, double f0, int samples, int maxHarmonics = 12,
                                double amplitude = 0.3);

// Harmonics of f0 weighted by the formant envelope, normalised to the given peak amplitude.
std::vector<float> vowelTone(double sampleRate, double f0, int samples,
                             const std::vector<Formant>& formants = openVowel(), double amplitude = 0.3);

// Vowel whose fundamental follows f0OfSeconds(t); phase is integrated so glides and vibrato stay continuous.
std::vector<float> vowelGlide(double sampleRate, const std::function<double(double)>& f0OfSeconds, int samples,
                              const std::vector<Formant>& formants = openVowel(), double amplitude = 0.3);

// One vowel per MIDI note, 0.4 s each and 15 cents sharp, then 0.3 s of silence that ends the last
// note: a sung line for the note tracker, the recording and the drag-out.
std::vector<float> sungNotes(double sampleRate, const std::vector<int>& notes);

// Five resonances of a sung "ah", from the lowest formant up.
std::vector<Formant> sungAh();

// A sung melody as a microphone hears it, for measuring cost and comparing kernels on realistic
// material: a phrase of notes in C major sung a little out of tune, with glides and vibrato; every
// glottal cycle has its own period (jitter) and level (shimmer); harmonics up to 11 kHz fall 12 dB
// per octave under the five formants of sungAh; breath noise at -60 dBFS runs throughout and alone
// in the breaths between phrases. Peaks near -6 dBFS. The same seed gives the same samples on every
// platform.
std::vector<float> realisticVoice(double sampleRate, int samples, std::uint32_t seed = 1);

// Frequency of a MIDI note (69 = A 440 Hz) moved by cents.
double noteToHz(double midiNote, double cents = 0.0);

// Cents from reference to frequency.
double centsBetween(double referenceHz, double frequencyHz);
} // namespace TestSignals
