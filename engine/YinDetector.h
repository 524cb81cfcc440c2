#pragma once

#include "SquaredDifferenceKernels.h"

#include <vector>

// Estimates the fundamental frequency of a mono window with the YIN method: difference
// function, cumulative-mean normalisation, absolute threshold and parabolic refinement.
//
//   YinDetector detector;
//   detector.prepare(44100.0, 2 * YinDetector::windowSizeFor(44100.0, 40.0));
//   detector.setRange(80.0, 1000.0);
//   float confidence = 0.0f;
//   const float hz = detector.detect(ring, ringLength, &confidence);   // 0 when unvoiced
//
// All buffers are sized in prepare; detect never allocates.
class YinDetector
{
public:
    // Normalised-difference level below which the first dip is taken as the period.
    static constexpr float threshold = 0.15f;
    // Largest normalised difference still accepted as a pitch.
    static constexpr float acceptance = 0.35f;
    // Windows whose RMS is below this are treated as silence.
    static constexpr float silenceRms = 1.0e-4f;

    // Window length in samples needed to see lowestHz at the given rate, a multiple of 64 and at least 1024.
    static int windowSizeFor(double rate, double lowestHz) noexcept;

    // Sets the analysed rate and window length N (at least 256) and sizes the work buffers for it.
    void prepare(double rate, int N);

    // Restores the analysis delay that prepare sets, forgetting the last accepted detection.
    void reset() noexcept;

    // Sets the accepted frequency range (0 < minHz < maxHz) and recomputes the searched lags.
    void setRange(double newMinHz, double newMaxHz) noexcept;

    // Recomputes minLag and maxLag from the rate, the range and the window.
    void updateLags() noexcept;

    // Returns the fundamental in Hz of the newest windowSize samples, or 0 when there is none;
    // writes a confidence in 0..1 (0 without pitch) when confidence is not null.
    float detect(const float* samples, int length, float* confidence) noexcept;

    // Samples from the newest sample back to the centre of the material of the last accepted detection.
    float analysisDelay() const noexcept { return delay; }

    // Rate the detector was prepared for.
    double getSampleRate() const noexcept { return sampleRate; }
    // Samples analysed per detection (N).
    int getWindowSize() const noexcept { return windowSize; }
    // Products summed per lag (N / 2).
    int getHalfWindow() const noexcept { return halfWindow; }
    // Lowest accepted frequency.
    double getMinHz() const noexcept { return minHz; }
    // Highest accepted frequency.
    double getMaxHz() const noexcept { return maxHz; }
    // Smallest lag searched, in samples.
    int getMinLag() const noexcept { return minLag; }
    // Largest lag searched, in samples.
    int getMaxLag() const noexcept { return maxLag; }

private:
    void computeDifference(const float* x) noexcept;
    void normaliseDifference() noexcept;
    int findPeriodLag() const noexcept;
    double refineLag(int tau) const noexcept;

    double sampleRate = 44100.0;
    int windowSize = 2048;
    int halfWindow = 1024;
    double minHz = 65.0;
    double maxHz = 1200.0;
    int minLag = 36;
    int maxLag = 678;
    float delay = 512.0f;
    std::vector<float> difference;
    std::vector<float> normalised;
    // Chosen in prepare for this processor; both kernels give the same sums up to rounding.
    SquaredDifferenceKernel squaredDifferences = squaredDifferencesBaseline;
};
