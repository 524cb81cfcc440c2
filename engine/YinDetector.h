#pragma once

#include "SquaredDifferenceKernels.h"

#include <cstdint>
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
// A caller that analyses a stream every hop samples (the pitch engine) calls prepareStream once
// and then detectInStream, which reuses the sums over the spans its previous windows shared with
// this one, so that each analysis only sums the newest hop: the same terms, added in another order.
//
// All buffers are sized in prepare and prepareStream; detect and detectInStream never allocate.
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

    // Sizes the span sums kept between the analyses of a stream analysed every hop samples
    // (allocates); call after prepare. Forgets the stream.
    void prepareStream(int hop);

    // Forgets the spans of the stream analysed so far, as when the stream starts again.
    void clearStream() noexcept;

    // detect on a window whose newest sample is sample streamEnd - 1 of the stream: the result of
    // detect up to rounding, at a fraction of the cost when the previous windows were hop samples
    // apart, and summing only the lags the search for the period reaches. Without prepareStream it is
    // detect.
    float detectInStream(const float* samples, int length, std::int64_t streamEnd, float* confidence) noexcept;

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
    // The difference function d(0 .. getDifferenceLags()) of the latest window that was not silent:
    // detect sums every lag up to maxLag, detectInStream those the period search reached.
    const std::vector<float>& getDifference() const noexcept { return difference; }
    int getDifferenceLags() const noexcept { return readyLags; }

private:
    // The squared differences of one span of a stream: its first hop - tailLength samples (head)
    // and its last tailLength samples (tail), for lags 1 .. lags. A window's newest halfWindow
    // samples are the tail of one span and whole spans after it, all ending a multiple of hop
    // samples before the window's end.
    struct SpanSums
    {
        bool used = false; // holds a span of the current stream
        std::int64_t end = 0;
        int lags = 0;
        bool hasHead = false;
        float* head = nullptr;
        float* tail = nullptr;
    };

    // The sum of squares of one hop of a stream, ending at end.
    struct HopEnergy
    {
        bool used = false; // holds a hop of the current stream
        std::int64_t end = 0;
        double energy = 0.0;
    };

    double streamWindowEnergy() noexcept;
    float finishDetection(float* confidence) noexcept;
    void computeDifference(const float* x) noexcept;
    void startDifference() noexcept;
    void ensureLags(int lags) noexcept;
    void sumStreamLags(int firstLag, int lastLag) noexcept;
    // The span ending hopsBack hops before the window's end, its lags summed up to lags.
    const SpanSums& spanEndingAt(int hopsBack, bool whole, int lags) noexcept;
    void accumulateDifference(int firstLag, int lastLag) noexcept;
    float normalisedAt(int tau) const noexcept;
    bool isBelowThreshold(int tau) const noexcept;
    int findPeriodLag() noexcept;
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
    // The normalisation's running sum of difference up to each lag: the normalised difference
    // tau d(tau) / cumulative(tau) is formed only at the lags the period search looks at.
    std::vector<double> cumulative;
    // Chosen in prepare for this processor; both kernels give the same sums up to rounding.
    SquaredDifferenceKernel squaredDifferences = squaredDifferencesBaseline;
    SumOfSquaresKernel sumOfSquares = sumOfSquaresBaseline;

    int hop = 0;                        // samples between two analyses of the stream; 0 without prepareStream
    int tailLength = 0;                 // halfWindow mod hop
    std::vector<SpanSums> spans;        // the spans the latest windows were made of
    std::vector<float> spanValues;      // storage of every span's head and tail sums
    std::vector<HopEnergy> hopEnergies; // the hops the latest windows were made of

    // Lags a window of the stream sums at a time, as far as the period search needs them.
    static constexpr int lagGroup = 16;
    const float* streamWindow = nullptr; // the window being analysed as part of the stream, if any
    std::int64_t streamWindowEnd = 0;    // its end in the stream
    std::size_t newestSpanRecord = 0;    // the record of the span ending at streamWindowEnd
    int readyLags = 0;                   // difference and cumulative hold lags 1 .. readyLags
    double runningSum = 0.0;             // cumulative at readyLags
};
