#pragma once

#include "BandSpectrum.h"

#include <memory>
#include <vector>

// Smallest power of two that is at least x (1 when x is at most 1), never more than 2^20.
int nextPowerOfTwo(double x) noexcept;

// Turns the mono mix of a whole song, one sample at a time, into a chroma frame every hop: twelve
// non-negative pitch-class weights from C that sum to 1, or all zero when nothing was measured.
//
// A long spectrum resolves the bass (30 to 500 Hz), a short one follows the faster upper band
// (500 to 2000 Hz). Spectral peaks that are probably the 5th, 7th or 10th harmonic of a louder lower
// peak are dropped, since those land on pitch classes outside the chord; the bass is then limited
// to half the weight of the rest so that a loud bass line cannot drown the harmony.
//
//   SongAnalyser analyser;
//   analyser.create();                 // message thread, allocates
//   analyser.setSampleRate(48000.0);   // prepare, allocates
//   if (analyser.pushSample(x))        // audio thread, never allocates
//       keyFinder.update(analyser.getChroma());
class SongAnalyser
{
public:
    // Most peaks kept per frame; the low band is scanned first, so the high band loses out on overflow.
    static constexpr int maxPeaks = 512;

    // An empty analyser: it measures nothing until create has been called.
    SongAnalyser() noexcept;
    // Frees the state.
    ~SongAnalyser();
    // Takes over the other analyser's state, leaving it empty.
    SongAnalyser(SongAnalyser&&) noexcept;
    // Frees this analyser's state and takes over the other's.
    SongAnalyser& operator=(SongAnalyser&&) noexcept;

    // Allocates the state and configures it for 44.1 kHz.
    void create();

    // Derives the hop, both spectra and the ring from the sample rate (0, negative or non-finite count as 44.1 kHz),
    // then clears all history; allocates, so it belongs in prepare.
    void setSampleRate(double fs);

    // Clears the ring, the frame counter, the peaks and the chroma.
    void reset() noexcept;

    // Stores one mono sample (non-finite as 0, others clamped to +/-4); true when it completed a frame.
    bool pushSample(float x) noexcept;

    // The 12 weights of the last frame, C to B; valid until the next frame.
    const float* getChroma() const noexcept;

    // Frames per second, the sample rate over the hop (0 before create).
    double getFramesPerSecond() const noexcept;

private:
    struct State
    {
        double sampleRate = 44100.0;
        int hop = 1024;
        BandSpectrum low;
        BandSpectrum high;
        std::vector<float> ring;
        int ringMask = 0;
        int writePos = 0;
        int hopCounter = 0;
        float peakFreq[maxPeaks] {};
        float peakMag[maxPeaks] {};
        int peakCount = 0;
        float chroma[12] {};
    };

    void computeFrame() noexcept;
    float computeSpectrum(BandSpectrum& band) noexcept;
    void chromaFromSpectra(float largestMagnitude) noexcept;
    void findPeaks(const BandSpectrum& band, float threshold) noexcept;
    bool isLikelyUpperHarmonic(int peak) const noexcept;
    void foldPeaksIntoChroma() noexcept;

    std::unique_ptr<State> state;

    friend class SongAnalyserInspector;
};
