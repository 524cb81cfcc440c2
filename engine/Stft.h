#pragma once

#include "RealFft.h"

#include <complex>
#include <cstdint>
#include <vector>

/*
  The pitch shifter's short-time Fourier transform of one channel: an input ring that holds the
  newest blockSamples + interval samples, a Kaiser window normalised for perfect reconstruction at
  the given interval, a half-bin-shifted RealFft, and an overlap-add output ring divided by the
  running sum of the window products that fell on each position.

  Frames are laid out with the window's peak sample first, so analysis and synthesis both measure
  phase from the peak; a sinusoid at a band's centre therefore advances by a fixed phase per
  interval, whatever the window's asymmetry.

  configure allocates; every other operation works in place and is real-time safe.
*/
class Stft
{
public:
    // The FFT size for a block: at least the block, of the form 4 * f * m with f a power of two and
    // m one of 1, 2, 3, 4, 5, 6, 8, so that the transform is cheap.
    static std::uint64_t fftSizeFor(std::uint64_t blockSamples) noexcept;

    // Sizes every buffer for blocks of blockSamples analysed every interval samples (allocates).
    void configure(std::uint64_t blockSamples, std::uint64_t interval);

    // Builds the window for the given interval and finds its peak.
    void setInterval(std::uint64_t interval);

    // Clears both rings; weight scales the window products of the frames that would have preceded
    // the first one, so the output after a reset rises instead of jumping.
    void reset(float weight) noexcept;

    // Appends count samples to the input ring.
    void writeInput(const float* samples, std::uint64_t count) noexcept;

    // Windows the blockSamples input samples ending samplesInPast before the newest one and
    // transforms them into the spectrum.
    void analyse(std::uint64_t samplesInPast) noexcept;

    // Transforms the spectrum back and overlap-adds it into the output ring at the current position.
    void synthesise() noexcept;

    // The output sample at the current ring position, normalised by its window products.
    float readOutput() const noexcept { return outputRing[outputPos] / windowProducts[outputPos]; }

    // Clears count ring positions from the current one and moves past them.
    void moveOutput(std::uint64_t count) noexcept;

    // readOutput then moveOutput(1), count times: the next count output samples.
    void takeOutput(float* output, std::uint64_t count) noexcept;

    // Adds one frame's window products (with the transform gain) at the current ring position.
    void addWindowProduct() noexcept;

    // The spectrum that analyse writes and synthesise reads: getBins() complex values.
    std::complex<float>* getSpectrum() noexcept { return spectrum.data(); }

    // The analysis and synthesis window, getBlockSamples() values.
    const std::vector<float>& getWindow() const noexcept { return window; }

    // Index of the window's largest value, the time origin of every frame.
    std::uint64_t getWindowPeak() const noexcept { return windowPeak; }

    // Samples per analysed frame.
    std::uint64_t getBlockSamples() const noexcept { return blockSamples; }

    // Samples of the transform (at least the block).
    std::uint64_t getFftSize() const noexcept { return fftSize; }

    // Complex bins of the spectrum, fftSize / 2.
    std::uint64_t getBins() const noexcept { return bins; }

    // Samples between consecutive frames.
    std::uint64_t getInterval() const noexcept { return interval; }

private:
    RealFft fft { 0, true };
    std::uint64_t inputPos = 0;
    std::vector<float> inputRing;
    std::uint64_t outputPos = 0;
    std::vector<float> outputRing;
    std::vector<float> windowProducts;
    std::uint64_t blockSamples = 0;
    std::uint64_t fftSize = 0;
    std::uint64_t bins = 0;
    std::uint64_t interval = 0;
    std::uint64_t inputLength = 0;
    std::vector<float> window;
    // fftSize * window[i] * window[i]: the window products one frame adds at offset i.
    std::vector<float> frameProducts;
    std::uint64_t windowPeak = 0;
    std::vector<std::complex<float>> spectrum;
    std::vector<float> timeBuffer;
};
