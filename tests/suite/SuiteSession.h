#pragma once

// The session the end-to-end tests play, shared by the host programs and the test that runs them.
namespace SuiteSession
{
inline constexpr double rate = 44100.0;
inline constexpr int blockSize = 512;

// After the A minor cadence the listener holds D minor (D F A).
inline constexpr int heldChordRoot = 2;

// G#4: outside A minor, between G and A; A, a tone of the held chord, wins the tie.
inline constexpr double offKeyNote = 68.0;
inline constexpr double offKeyNoteInAMinor = 69.0;
// E4: in A minor but not in D minor; chord lock takes it to F4, the nearest chord tone.
inline constexpr double keyNoteOutsideChord = 64.0;
inline constexpr double keyNoteOutsideChordLocked = 65.0;
// Each measured note is sung this long; the last half second is measured.
inline constexpr double sungNoteSeconds = 2.0;

// The sung melody, each note followed by a short breath; then one last note held until the end.
inline constexpr int melody[] = { 60, 62, 64, 65, 67 };
inline constexpr int heldLastNote = 69;
inline constexpr double leadInSeconds = 2.0;
inline constexpr double melodyNoteSeconds = 0.5;
inline constexpr double melodyGapSeconds = 0.2;
} // namespace SuiteSession
