#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>

// Pitch units shared by the engine: MIDI note numbers with 69 = A at 440 Hz, pitch classes 0 = C
// to 11 = B, and chord masks with bit k set for pitch class k.

// Fractional MIDI note of a frequency in Hz, in single precision.
inline float midiNoteOf(float hz) noexcept { return 12.0f * std::log2(hz / 440.0f) + 69.0f; }

// Frequency in Hz of a fractional MIDI note, in single precision.
inline float hzOfMidiNote(float note) noexcept { return 440.0f * std::exp2((note - 69.0f) / 12.0f); }

// Pitch class of a note number (0 = C), also for negative numbers.
constexpr int pitchClassOf(long long note) noexcept
{
    const int r = static_cast<int>(note % 12);
    return r < 0 ? r + 12 : r;
}

// Name of a note's pitch class, sharps only: "C", "C#", "D", ... "B" (any integer, taken modulo 12).
constexpr const char* pitchClassName(long long note) noexcept
{
    constexpr const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names[pitchClassOf(note)];
}

// Whether a note's pitch class is one of the chord's tones.
constexpr bool isChordTone(long long note, std::uint16_t chordMask) noexcept
{
    return ((chordMask >> pitchClassOf(note)) & 1u) != 0;
}

// The chord mask of a set of pitch classes (each 0..11).
constexpr std::uint16_t chordMaskOf(std::initializer_list<int> pitchClasses) noexcept
{
    unsigned mask = 0;
    for (const int pitchClass : pitchClasses)
        mask |= 1u << pitchClass;
    return static_cast<std::uint16_t>(mask);
}
