#pragma once

// Quillotone's parameter identifiers: hosts key automation and saved states on them, so product
// code spells each one here only. Tests keep the literal strings, which is what a host sees.
namespace ParameterIds
{
inline constexpr const char* root = "root";
inline constexpr const char* scale = "scale";
inline constexpr const char* amount = "amount";
inline constexpr const char* speed = "speed";
inline constexpr const char* input = "input";
// "Tune to song": follow the song key and chord that Tavelin broadcasts.
inline constexpr const char* tuneToSong = "auto";
inline constexpr const char* sorvande = "sorvande";
inline constexpr const char* midiSnap = "midisnap";
inline constexpr const char* gate = "gate";
inline constexpr const char* midiRecord = "midirecord";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* formant = "formant";
// The engine: "Best quality" or "Low latency".
inline constexpr const char* latMode = "latmode";
inline constexpr const char* chordLock = "chordlock";
} // namespace ParameterIds
