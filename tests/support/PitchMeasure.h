#pragma once

#include <vector>

// An estimator independent of the product's own detector: a Hann-windowed DFT evaluated at
// arbitrary frequencies, maximising the summed magnitude of the first harmonics. Slow but precise
// (well below one cent on a steady half-second tone), which is what a test reference needs.
namespace PitchMeasure
{
// Windowed magnitude at one frequency, scaled so a sinusoid of amplitude a reads a.
double amplitudeAt(const float* signal, int samples, double sampleRate, double frequencyHz);

// Fundamental in Hz of a steady harmonic signal searched within [minHz, maxHz]; 0 for silence.
double fundamental(const float* signal, int samples, double sampleRate, double minHz = 60.0, double maxHz = 1200.0,
                   int harmonics = 8);

// Convenience overload on a range of a vector.
double fundamental(const std::vector<float>& signal, int start, int samples, double sampleRate, double minHz = 60.0,
                   double maxHz = 1200.0, int harmonics = 8);

// Amplitudes of harmonics 1..count of f0 (index 0 is harmonic 1).
std::vector<double> harmonicAmplitudes(const float* signal, int samples, double sampleRate, double f0, int count);
} // namespace PitchMeasure
