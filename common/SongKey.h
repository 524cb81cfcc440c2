#pragma once

#include <cstdint>

// The song's key and current chord as the song record carries them.
struct SongKey
{
    // Key tonic pitch class 0 to 11, -1 while no key is known.
    std::int32_t keyRoot = -1;

    // True for a minor key.
    bool keyMinor = false;

    // Chord root pitch class 0 to 11, -1 without a chord.
    std::int32_t chordRoot = -1;

    // True for a minor triad.
    bool chordMinor = false;

    // Bit k set when pitch class k is a chord tone (bits 0 to 11); 0 without a chord.
    std::uint32_t chordMask = 0;
};

// The one rule for a key root read from the song record: it names a key only as a pitch class 0 to
// 11. Anything else (-1 while the listener knows no key, or a value from a foreign writer) is no key,
// for the correction, Auto Key and sing-to-MIDI alike.
constexpr bool isSongKeyRoot(std::int32_t keyRoot) noexcept { return keyRoot >= 0 && keyRoot <= 11; }
