/*
 * Matches smoothed pitch-class histories against rotated key profiles and triads by correlation.
 * Each accepted frame is cleaned, scaled to sum 1 and blended into a fast and a slow profile,
 * after which update re-detects the chord from the fast one. The key is worked out only on
 * request, when getKey scores the slow one. init sets the slow decay and the waiting time from the
 * frame rate, and it also clears the history, so it belongs before the first frame of a stream.
 */
#include "KeyFinder.h"

#include "NoteNumbers.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float emptySum = 1.0e-9f;
constexpr double defaultFramesPerSecond = 43.0;
constexpr double keyAnswerSeconds = 3.0;
constexpr double keyMemorySeconds = 60.0;

float sanitised(float value) noexcept { return (value > 0.0f && std::isfinite(value)) ? value : 0.0f; }

float sumOf(std::span<const float, KeyFinder::pitchClasses> values) noexcept
{
    float sum = 0.0f;
    for (const float v : values)
        sum += v;
    return sum;
}

// Mean with one correction pass: the rounding of the plain sum is removed, so values without
// spread give exactly their common value and correlate exactly 0, as ties between the
// candidates require.
float meanOf(const float* values, int n) noexcept
{
    // Divides by n below, so n must be positive; pearsonCorrelation checks that before calling.
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += values[i];
    const float mean = sum / static_cast<float>(n);

    float residual = 0.0f;
    for (int i = 0; i < n; ++i)
        residual += values[i] - mean;
    return mean + residual / static_cast<float>(n);
}
} // namespace

float pearsonCorrelation(const float* a, const float* b, int n) noexcept
{
    if (a == nullptr || b == nullptr || n <= 0)
        return 0.0f;

    const float meanA = meanOf(a, n);
    const float meanB = meanOf(b, n);
    float cross = 0.0f, spreadA = 0.0f, spreadB = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float da = a[i] - meanA;
        const float db = b[i] - meanB;
        cross += da * db;
        spreadA += da * da;
        spreadB += db * db;
    }

    // Values without spread make den 0; answering 0 here avoids a NaN, which would lose every
    // comparison in the searches.
    const float den = std::sqrt(spreadA * spreadB);
    return den > 1.0e-9f ? cross / den : 0.0f;
}

void KeyFinder::init(double framesPerSecond) noexcept
{
    // An infinite rate would overflow the frame count; it is as unusable as a rate of 0.
    if (!(framesPerSecond > 0.5) || !std::isfinite(framesPerSecond))
        framesPerSecond = defaultFramesPerSecond;

    // At 43 frames per second this gives 129 frames. The cap is applied in double, before the cast
    // could overflow, and keeps the minimum within what frames can reach.
    const double answerFrames = std::ceil(keyAnswerSeconds * framesPerSecond);
    minFrames = static_cast<int32_t>(std::min(answerFrames, static_cast<double>(frameCountLimit)));
    // A frame's weight falls to 1/e after 60 seconds at any rate; at 43 frames per second the
    // factor is about 0.9996.
    longDecay = static_cast<float>(std::exp(-1.0 / (keyMemorySeconds * framesPerSecond)));
    reset();
}

void KeyFinder::reset() noexcept
{
    shortTerm.fill(0.0f);
    longTerm.fill(0.0f);
    frames = 0;
    chord = ChordEstimate {};
}

void KeyFinder::update(const Chroma& chroma) noexcept
{
    std::array<float, pitchClasses> valid {};
    for (int k = 0; k < pitchClasses; ++k)
        valid[static_cast<size_t>(k)] = sanitised(chroma[static_cast<size_t>(k)]);

    // Finite entries can still overflow to an infinite sum.
    const float sum = sumOf(valid);
    // A skipped frame changes nothing: silence neither fades the profiles nor counts towards
    // minFrames, and the last chord stays.
    if (!(sum > emptySum) || !std::isfinite(sum))
        return;

    const float shortWeight = 1.0f - shortSmoothing;
    for (size_t k = 0; k < valid.size(); ++k)
    {
        // Dividing by the sum gives loud and quiet frames equal weight in both profiles.
        const float u = valid[k] / sum;
        shortTerm[k] += (u - shortTerm[k]) * shortWeight;
        longTerm[k] = longDecay * longTerm[k] + u;
    }

    if (frames < frameCountLimit)
        ++frames;

    detectChord();
}

bool KeyFinder::getKey(int32_t& root, int32_t& minor) const noexcept
{
    if (frames >= minFrames && correlateProfiles(longTerm, keyMinorBias, root, minor))
        return true;

    // Overwrites the root 0 that correlateProfiles leaves when it rejects a profile.
    root = -1;
    minor = 0;
    return false;
}

bool KeyFinder::estimateKey(std::span<const float, pitchClasses> profile, int32_t& root, int32_t& minor) noexcept
{
    return correlateProfiles(profile, 0.0f, root, minor);
}

bool KeyFinder::correlateProfiles(std::span<const float, pitchClasses> profile, float minorBias, int32_t& root,
                                  int32_t& minor) noexcept
{
    root = 0;
    minor = 0;

    // A non-finite profile would score NaN everywhere and silently answer C major.
    const float sum = sumOf(profile);
    if (!(sum > emptySum) || !std::isfinite(sum))
        return false;

    // Below the lowest correlation of -1, so with a bias of 0 or more the first candidate is
    // always taken.
    float best = -2.0f;
    for (int mode = 0; mode < 2; ++mode)
    {
        const auto& keyProfile = mode == 0 ? majorKeyProfile : minorKeyProfile;
        const float bias = mode == 0 ? 0.0f : minorBias;

        for (int r = 0; r < pitchClasses; ++r)
        {
            std::array<float, pitchClasses> rotated {};
            // Moves the tonic to bin r: for r = 7, bin 7 reads element 0 and bin 0 reads element
            // 5, the fourth above G.
            for (int k = 0; k < pitchClasses; ++k)
                rotated[static_cast<size_t>(k)] =
                    keyProfile[static_cast<size_t>((k - r + pitchClasses) % pitchClasses)];

            const float score = pearsonCorrelation(profile.data(), rotated.data(), pitchClasses) + bias;
            // The strict comparison keeps the earlier candidate on a tie, so major goes before
            // minor and then the lower root. A flat profile scores 0 throughout and without bias
            // gives C major.
            if (score > best)
            {
                best = score;
                root = r;
                minor = mode;
            }
        }
    }
    return true;
}

void KeyFinder::detectChord() noexcept
{
    const float sum = sumOf(shortTerm);
    if (!(sum > emptySum))
    {
        chord = ChordEstimate {};
        return;
    }

    std::array<float, pitchClasses> x {};
    for (size_t k = 0; k < x.size(); ++k)
        x[k] = shortTerm[k] / sum;

    float best = -1.0f;
    ChordEstimate result;
    for (int r = 0; r < pitchClasses; ++r)
    {
        // Four semitones make the major third, three the minor. Major is tried first, so it wins a
        // tie on the same root.
        for (const int third : { 4, 3 })
        {
            const int thirdClass = (r + third) % pitchClasses;
            const int fifthClass = (r + 7) % pitchClasses;

            std::array<float, pitchClasses> triad {};
            triad[static_cast<size_t>(r)] = 1.0f / 3.0f;
            triad[static_cast<size_t>(thirdClass)] = 1.0f / 3.0f;
            triad[static_cast<size_t>(fifthClass)] = 1.0f / 3.0f;

            const float c = pearsonCorrelation(x.data(), triad.data(), pitchClasses);
            if (c > best)
            {
                best = c;
                result.root = r;
                result.minor = third == 3 ? 1 : 0;
                // For A minor, r = 9 gives classes 9, 0 and 4, so the mask is 512 + 1 + 16 = 529.
                result.toneMask = chordMaskOf({ r, thirdClass, fifthClass });
            }
        }
    }
    chord = result;
}
