#include "ScaleQuantiser.h"

#include <cmath>
#include <cstdlib>

namespace
{
// Beyond this magnitude a float no longer holds fractions of a semitone, and rounding it to an
// integer note could overflow, so such values are already as quantised as they can be.
constexpr float largestQuantisableNote = 16777216.0f;
} // namespace

float quantiseToScale(float midiNote, int root, int scale) noexcept
{
    if (!std::isfinite(midiNote) || std::fabs(midiNote) >= largestQuantisableNote)
        return midiNote;

    const ScaleDefinition& row = scaleTable[(scale >= 0 && scale < scaleCount) ? scale : 0];

    bool allowed[12] = {};
    for (int i = 0; i < row.count; ++i)
        allowed[pitchClassOf(static_cast<long long>(row.steps[i]) + root)] = true;

    const long long centre = std::lround(midiNote);
    float best = midiNote;
    float bestDistance = 1e9f;

    for (long long candidate = centre - 6; candidate <= centre + 6; ++candidate)
    {
        if (!allowed[pitchClassOf(candidate)])
            continue;

        const float distance = std::fabs(static_cast<float>(candidate) - midiNote);
        if (distance < bestDistance)
        {
            best = static_cast<float>(candidate);
            bestDistance = distance;
        }
    }

    return best;
}

int quantiseToSongKey(int note, int root, bool minor, std::uint16_t chordMask) noexcept
{
    const ScaleDefinition& row = scaleTable[minor ? 2 : 1];

    const int rel = pitchClassOf(static_cast<long long>(note) - root);
    const long long base = static_cast<long long>(note) - rel;

    long long best = note;
    int bestDistance = 99;
    bool bestIsChordTone = false;

    for (int i = 0; i < row.count; ++i)
    {
        const int s = row.steps[i];
        const int g = rel - s;

        // The step in the octave above counts only when it is strictly closer.
        const bool fromOctaveAbove = std::abs(g - 12) < std::abs(g);
        const long long candidate = fromOctaveAbove ? base + s + 12 : base + s;
        const int distance = fromOctaveAbove ? std::abs(g - 12) : std::abs(g);
        const bool chordTone = isChordTone(candidate, chordMask);

        if (distance < bestDistance || (distance == bestDistance && chordTone && !bestIsChordTone))
        {
            best = candidate;
            bestDistance = distance;
            bestIsChordTone = chordTone;
        }
    }

    return static_cast<int>(best);
}

int nearestChordTone(int note, std::uint16_t chordMask) noexcept
{
    // Outward from the note, below before above, so a tie goes to the lower tone.
    for (int k = 0; k <= 6; ++k)
    {
        if (note - k >= 0 && isChordTone(note - k, chordMask))
            return note - k;
        if (k > 0 && note + k <= 127 && isChordTone(note + k, chordMask))
            return note + k;
    }
    return -1;
}
