#include "BandSpectrum.h"

#include <cmath>
#include <numbers>

void BandSpectrum::configure(int N, double lowLimitHz, double highLimitHz)
{
    size = N;
    fft.resize(static_cast<std::uint64_t>(N));

    // Periodic (denominator N) so that the window's mean is exactly 0.5 and a bin-centred sinusoid touches three bins.
    window.assign(static_cast<size_t>(N), 0.0f);
    for (int i = 0; i < N; ++i)
        window[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / N));

    frame.assign(static_cast<size_t>(N), 0.0f);
    spectrum.assign(static_cast<size_t>(N / 2 + 1), std::complex<float> {});
    magnitude.assign(static_cast<size_t>(N / 2), 0.0f);
    lowHz = lowLimitHz;
    highHz = highLimitHz;
}
