#pragma once

#include <cstdint>

#include "MidiRecord.h"

// The MIDI record's event ring: a single-producer, single-consumer queue between processes. The
// owning Quillotone pushes, Quillotone Sorvande takes; unread slots are never overwritten, and both
// indexes count events modulo 2^32. Lock-free and allocation-free, for the audio threads.
//
// Writer (only while it owns the record):
//
//   pushNoteEvent (*record, PackedNoteEvent::pack (event.on, event.note, event.velocity));
//
// Reader, per block while the record is live:
//
//   if (! wasConnected)  discardBacklog (*record);
//   drainNoteEvents (*record, [&] (std::uint32_t event) { ... });

// The most events one drain delivers, however many are queued.
inline constexpr int maxEventsPerDrain = 1024;

// True when fewer than MidiRecord::ringSize events are unread, so a push would be accepted.
bool ringHasRoom(const MidiRecord& record) noexcept;

// Stores the event in the next slot and only then advances writeIndex; false, dropping the event,
// when the ring is full.
bool pushNoteEvent(MidiRecord& record, std::uint32_t packedEvent) noexcept;

// Takes the oldest unread event, loading its slot before readIndex is advanced so the writer never
// reuses a slot still being read; false when nothing is queued.
bool takeNoteEvent(MidiRecord& record, std::uint32_t& packedEvent) noexcept;

// Hands queued events in order to consume (called as consume (std::uint32_t)), at most
// maxEventsPerDrain of them; events pushed meanwhile beyond that wait for the next drain.
// Returns the number delivered.
template <typename Consumer>
int drainNoteEvents(MidiRecord& record, Consumer&& consume)
{
    int delivered = 0;
    std::uint32_t event = 0;

    while (delivered < maxEventsPerDrain && takeNoteEvent(record, event))
    {
        ++delivered;
        consume(event);
    }

    return delivered;
}

// Drops every queued event (readIndex = writeIndex): a reader that (re)connects plays only what is
// pushed from now on.
void discardBacklog(MidiRecord& record) noexcept;

// Quillotone's release of the MIDI record: when the token owns it, first pushes a note-off
// (velocity 0) for soundingNote when that is 0 or more and the ring has room, then releases the record
// as releaseRecord does. True when the record was released.
bool releaseMidiRecord(MidiRecord& record, std::uint32_t token, int soundingNote) noexcept;
