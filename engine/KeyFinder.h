#pragma once

#include "ChordEstimate.h"
#include "Chroma.h"

#include <array>
#include <cstdint>
#include <span>

// Finds the key of a stream of pitch-class frames and the chord sounding now.
//
// The key comes from a slowly leaking sum of the frames, scored against the 24 rotations of the
// Krumhansl-Kessler major and minor key profiles; the chord from a quickly smoothed copy,
// matched against the 24 major and minor triads. Fixed sizes, no allocation, single precision.
//
//   KeyFinder finder;
//   finder.init(framesPerSecond);
//   finder.update(chroma);                  // once per analysis frame
//   int32_t root, minor;
//   if (finder.getKey(root, minor)) ...     // and finder.chord holds the current triad
class KeyFinder
{
public:
    // Number of pitch classes, C = 0 to B = 11.
    static constexpr int pitchClasses = 12;
    // Count at which frames stops growing (2^30).
    static constexpr int32_t frameCountLimit = 1 << 30;
    // Score added to every minor candidate by getKey: it separates a major key from its relative minor.
    static constexpr float keyMinorBias = 0.05f;

    // Published probe-tone ratings of the major key, element 0 = tonic.
    static constexpr std::array<float, pitchClasses> majorKeyProfile { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f,
                                                                       2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };
    // Published probe-tone ratings of the minor key, element 0 = tonic.
    static constexpr std::array<float, pitchClasses> minorKeyProfile { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f,
                                                                       2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };

    // Adapts the key memory and the answer delay to the frame rate (values not above 0.5 count as 43) and clears all history.
    void init(double framesPerSecond) noexcept;

    // Clears both profiles, the frame count and the chord, keeping the rate-derived settings.
    void reset() noexcept;

    // Accepts one frame (negative and non-finite entries count as 0; a frame summing to nothing is ignored) and re-detects the chord.
    void update(const Chroma& chroma) noexcept;

    // Key of the accumulated profile once minFrames frames were accepted; otherwise root -1, minor 0 and false.
    bool getKey(int32_t& root, int32_t& minor) const noexcept;

    // Key of any 12-bin profile, without minor bias and without touching any finder; false (root 0, minor 0) when it sums to nothing.
    static bool estimateKey(std::span<const float, pitchClasses> profile, int32_t& root, int32_t& minor) noexcept;

    // Best of the 24 rotated key profiles by correlation, minor ones raised by minorBias; first wins on ties.
    static bool correlateProfiles(std::span<const float, pitchClasses> profile, float minorBias, int32_t& root,
                                  int32_t& minor) noexcept;

    // Sets chord to the triad that correlates best with the short-term profile (no chord when it is empty).
    void detectChord() noexcept;

    // Exponentially smoothed normalised frames; drives the chord.
    const std::array<float, pitchClasses>& getShortTerm() const noexcept { return shortTerm; }
    // Leaky sum of normalised frames; drives the key.
    const std::array<float, pitchClasses>& getLongTerm() const noexcept { return longTerm; }
    // Weight the old short-term value keeps per frame.
    float getShortSmoothing() const noexcept { return shortSmoothing; }
    // Factor applied to the long-term profile per frame.
    float getLongDecay() const noexcept { return longDecay; }
    // Frames that must be accepted before getKey answers.
    int32_t getMinFrames() const noexcept { return minFrames; }
    // Frames accepted so far, up to frameCountLimit.
    int32_t getFrames() const noexcept { return frames; }

private:
    std::array<float, pitchClasses> shortTerm {};
    std::array<float, pitchClasses> longTerm {};
    float shortSmoothing = 0.8f;
    float longDecay = 0.9996f;
    int32_t minFrames = 129;
    int32_t frames = 0;

public:
    // Chord found by the last accepted frame; the owner reads it directly after each update.
    ChordEstimate chord;

private:
    friend struct KeyFinderTestAccess;
};

// Pearson correlation of a and b over n values in single precision; 0 when either has no spread.
float pearsonCorrelation(const float* a, const float* b, int n) noexcept;
