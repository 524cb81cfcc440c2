#pragma once

#include "NoteNumbers.h"

#include <cstdint>

// One scale: how many notes it has and their distances in semitones above the root.
struct ScaleDefinition
{
    int count;
    int steps[12];
};

// Number of scales, in the order of the "scale" parameter.
inline constexpr int scaleCount = 9;

// The scales a voice can be corrected to; steps beyond count are 0.
inline constexpr ScaleDefinition scaleTable[scaleCount] = {
    { 12, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
    { 7, { 0, 2, 4, 5, 7, 9, 11 } },
    { 7, { 0, 2, 3, 5, 7, 8, 10 } },
    { 7, { 0, 2, 3, 5, 7, 8, 11 } },
    { 7, { 0, 2, 3, 5, 7, 9, 10 } },
    { 7, { 0, 2, 4, 5, 7, 9, 10 } },
    { 5, { 0, 2, 4, 7, 9 } },
    { 5, { 0, 3, 5, 7, 10 } },
    { 6, { 0, 3, 5, 6, 7, 10 } },
};

// Display names of the rows of scaleTable.
inline constexpr const char* scaleNames[scaleCount] = {
    "Chromatic",        "Major", "Minor", "Harmonic Minor", "Dorian", "Mixolydian", "Major Pentatonic",
    "Minor Pentatonic", "Blues",
};

// Nearest note of the scale (root taken mod 12, an unknown scale counts as chromatic) to a
// fractional MIDI note, the lower one winning ties; values that are not finite come back unchanged.
float quantiseToScale(float midiNote, int root, int scale) noexcept;

// Nearest note of the major or natural-minor song key, a tone of chordMask (bit k = pitch class k)
// winning a tie against a note that is not one.
int quantiseToSongKey(int note, int root, bool minor, std::uint16_t chordMask) noexcept;

// Nearest tone of chordMask to a note within six semitones and the MIDI range 0..127, the lower of
// two equally near ones first; -1 when there is none.
int nearestChordTone(int note, std::uint16_t chordMask) noexcept;
