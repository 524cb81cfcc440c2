#pragma once

#include <cstddef>
#include <cstdint>

// The song-key record through which Quillotone Tavelin broadcasts key, chord and chroma to every
// Quillotone. Separately built programs map these bytes, so every field keeps its offset and the
// layout is little-endian with natural alignment.
struct SongRecord
{
    // songRecordMagic once a creator has initialised the record; stored after everything else.
    std::uint32_t magic;
    // Format version, written at creation and tested by no reader.
    std::uint32_t version;
    // 1 while the owner publishes, 0 after it released the record.
    std::int32_t active;
    // Token of the owning listener instance; 0 while the record is free.
    std::int32_t ownerToken;
    // The owner's last claim or publish time in steadyMillis milliseconds.
    std::int64_t heartbeatMs;
    // The owner's prepared sample rate in Hz (no reader uses it).
    double sampleRate;
    // The last chroma frame, pitch classes C to B (no reader uses it).
    float chroma[12];
    // Bit k set when pitch class k is a tone of the current chord; 0 without a chord.
    std::uint32_t chordMask;
    // Chord root pitch class 0 to 11, -1 without a chord.
    std::int32_t chordRoot;
    // 1 for a minor triad, 0 for major or none.
    std::uint32_t chordMinor;
    // Key tonic pitch class 0 to 11, -1 while no key is known.
    std::int32_t keyRoot;
    // 1 for a minor key, 0 for major.
    std::uint32_t keyMinor;
    // NUL-terminated bus name, written at creation and never read.
    char busName[32];
    // Pads the record to a multiple of 8 bytes.
    std::uint8_t reserved[4];
};

// "BXSG" with B in the most significant byte, so memory holds 0x47 0x53 0x58 0x42.
inline constexpr std::uint32_t songRecordMagic = 0x42585347u;
// The version a creator writes into a new song record.
inline constexpr std::uint32_t songRecordVersion = 2;
// The shared-memory object name of the song record.
inline constexpr const char* songRecordName = "QuillotoneSongV2";

static_assert(sizeof(SongRecord) == 136);
static_assert(alignof(SongRecord) == 8);
static_assert(offsetof(SongRecord, magic) == 0);
static_assert(offsetof(SongRecord, version) == 4);
static_assert(offsetof(SongRecord, active) == 8);
static_assert(offsetof(SongRecord, ownerToken) == 12);
static_assert(offsetof(SongRecord, heartbeatMs) == 16);
static_assert(offsetof(SongRecord, sampleRate) == 24);
static_assert(offsetof(SongRecord, chroma) == 32);
static_assert(offsetof(SongRecord, chordMask) == 80);
static_assert(offsetof(SongRecord, chordRoot) == 84);
static_assert(offsetof(SongRecord, chordMinor) == 88);
static_assert(offsetof(SongRecord, keyRoot) == 92);
static_assert(offsetof(SongRecord, keyMinor) == 96);
static_assert(offsetof(SongRecord, busName) == 100);
static_assert(offsetof(SongRecord, reserved) == 132);
