/*
 * Copies one frame of key, chord and chroma into the shared song record field by field, and copies
 * key and chord back out while the record is live. Neither direction takes a lock, and the writer
 * refreshes the record only after the last payload field.
 */
#include "SongKeyExchange.h"

#include "AtomicField.h"
#include "RecordOwnership.h"

// The payload needs no ordering, but its words are written and read by different processes at once;
// relaxed atomic accesses keep each 32-bit field whole and cost a plain move.
void publishSongKey(SongRecord& record, double sampleRate, std::span<const float, 12> chroma,
                    const SongKey& key) noexcept
{
    atomicField(record.sampleRate).store(sampleRate, std::memory_order_relaxed);

    for (std::size_t pitchClass = 0; pitchClass < chroma.size(); ++pitchClass)
        atomicField(record.chroma[pitchClass]).store(chroma[pitchClass], std::memory_order_relaxed);

    atomicField(record.chordMask).store(key.chordMask, std::memory_order_relaxed);
    atomicField(record.chordRoot).store(key.chordRoot, std::memory_order_relaxed);
    // Flags travel as 32-bit 0 or 1, and the reader takes any nonzero value as minor.
    atomicField(record.chordMinor).store(key.chordMinor ? 1u : 0u, std::memory_order_relaxed);
    atomicField(record.keyRoot).store(key.keyRoot, std::memory_order_relaxed);
    atomicField(record.keyMinor).store(key.keyMinor ? 1u : 0u, std::memory_order_relaxed);

    refreshRecord(record);
}

bool readLiveSongKey(const SongRecord* record, std::int64_t nowMs, SongKey& key) noexcept
{
    if (!isRecordLive(record, nowMs))
        return false;

    // The root is passed on unchecked: a stored 12 arrives as 12, for which isSongKeyRoot returns
    // false.
    key.keyRoot = atomicField(record->keyRoot).load(std::memory_order_relaxed);
    key.keyMinor = atomicField(record->keyMinor).load(std::memory_order_relaxed) != 0;
    key.chordRoot = atomicField(record->chordRoot).load(std::memory_order_relaxed);
    key.chordMinor = atomicField(record->chordMinor).load(std::memory_order_relaxed) != 0;
    key.chordMask = atomicField(record->chordMask).load(std::memory_order_relaxed);
    return true;
}
