#pragma once

#include "RealFft.h"

#include <complex>
#include <vector>

// One windowed magnitude spectrum of the newest samples of the song analyser's ring, with the
// frequency band in which its peaks are taken.
struct BandSpectrum
{
    // Sizes the transform and every buffer for N points and stores the band [lowHz, highHz); allocates.
    void configure(int N, double lowHz, double highHz);

    // Transform size N.
    int size = 4096;
    // Real transform of N points; bin k stands for k x rate / N.
    RealFft fft { 0, false };
    // Periodic Hann window of N points, whose mean of 0.5 the magnitude scaling undoes.
    std::vector<float> window;
    // Windowed input of the current frame.
    std::vector<float> frame;
    // Bin magnitudes of the current frame, scaled so a bin-centred sinusoid of amplitude A reads A; entry 0 stays 0.
    std::vector<float> magnitude;
    // Transform output; the transform fills the first N/2 bins.
    std::vector<std::complex<float>> spectrum;
    // Lowest peak frequency in Hz this band takes.
    double lowHz = 0.0;
    // Peaks of this band lie below this frequency in Hz.
    double highHz = 0.0;
};
