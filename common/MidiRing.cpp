#include "MidiRing.h"

#include "AtomicField.h"
#include "PackedNoteEvent.h"
#include "RecordOwnership.h"

namespace
{
// Events pushed but not yet taken; wrapping subtraction keeps it right across 2^32.
std::uint32_t unreadCount(std::uint32_t writeIndex, std::uint32_t readIndex) noexcept { return writeIndex - readIndex; }
}

bool ringHasRoom(const MidiRecord& record) noexcept
{
    const std::uint32_t w = atomicField(record.writeIndex).load(std::memory_order_acquire);
    const std::uint32_t r = atomicField(record.readIndex).load(std::memory_order_acquire);
    return unreadCount(w, r) < MidiRecord::ringSize;
}

bool pushNoteEvent(MidiRecord& record, std::uint32_t packedEvent) noexcept
{
    // Acquire on writeIndex: a new owner in another process continues where the last one stopped.
    // Acquire on readIndex: the reader's load of a slot precedes its advance, so the slot is free.
    const std::uint32_t w = atomicField(record.writeIndex).load(std::memory_order_acquire);
    const std::uint32_t r = atomicField(record.readIndex).load(std::memory_order_acquire);

    if (unreadCount(w, r) >= MidiRecord::ringSize)
        return false;

    atomicField(record.events[w & MidiRecord::ringMask]).store(packedEvent, std::memory_order_relaxed);
    atomicField(record.writeIndex).store(w + 1, std::memory_order_release);
    return true;
}

bool takeNoteEvent(MidiRecord& record, std::uint32_t& packedEvent) noexcept
{
    const std::uint32_t r = atomicField(record.readIndex).load(std::memory_order_acquire);
    const std::uint32_t w = atomicField(record.writeIndex).load(std::memory_order_acquire);

    if (r == w)
        return false;

    packedEvent = atomicField(record.events[r & MidiRecord::ringMask]).load(std::memory_order_relaxed);
    atomicField(record.readIndex).store(r + 1, std::memory_order_release);
    return true;
}

void discardBacklog(MidiRecord& record) noexcept
{
    atomicField(record.readIndex)
        .store(atomicField(record.writeIndex).load(std::memory_order_acquire), std::memory_order_release);
}

bool releaseMidiRecord(MidiRecord& record, std::uint32_t token, int soundingNote) noexcept
{
    if (!ownsRecord(record, token))
        return false;

    // A full ring drops the note-off; the reader ends its held notes once the record stops being live.
    if (soundingNote >= 0)
        pushNoteEvent(record, PackedNoteEvent::pack(false, soundingNote, 0));

    return releaseRecord(record, token);
}
