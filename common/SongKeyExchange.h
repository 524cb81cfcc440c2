#pragma once

#include <cstdint>
#include <span>

#include "SongKey.h"
#include "SongRecord.h"

// Writing and reading the song record's payload. No sequence counter guards it: a reader may combine
// fields of two consecutive frames, which the key and chord tolerate. Lock-free and allocation-free,
// for the audio threads.
//
// Quillotone Tavelin, per analysis frame, once hasRecordMagic and claimRecord succeeded:
//
//   publishSongKey (*song, sampleRate, chroma, key);
//
// Quillotone, per chunk:
//
//   SongKey key;
//   const bool connected = readLiveSongKey (songLink.songRecord(), steadyMillis(), key);

// Writes sample rate, chroma, chord and key, then refreshes heartbeat and active flag. Call it only
// on a record the caller has just claimed.
void publishSongKey(SongRecord& record, double sampleRate, std::span<const float, 12> chroma,
                    const SongKey& key) noexcept;

// When the record is live at nowMs (see isRecordLive), copies its key and chord into key and returns
// true; otherwise returns false and leaves key untouched. Safe on a read-only view.
bool readLiveSongKey(const SongRecord* record, std::int64_t nowMs, SongKey& key) noexcept;
