#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "MidiRecord.h"
#include "SharedMemory.h"
#include "SongRecord.h"

// One processor's mapping of one shared record. Empty after construction; an open call maps the
// named object and publishes the view last, so an audio thread that loads the view sees either null
// or a fully initialised record. Open and close belong to the message thread (constructor, timer,
// destructor) and to prepareToPlay, which a host may call from another thread: they are serialised
// by a lock, so only one of two simultaneous opens maps the record. The audio thread never takes
// that lock; it only reads the view.
//
//   SharedRecordLink songLink;
//   songLink.openSongRecord (false);                 // Quillotone: read-only, never creates
//   if (const SongRecord* song = songLink.songRecord()) ...
//   songLink.close();                                 // also done by the destructor
class SharedRecordLink
{
public:
    // An empty link.
    SharedRecordLink() noexcept = default;

    // Closes the link.
    ~SharedRecordLink();

    SharedRecordLink(const SharedRecordLink&) = delete;
    SharedRecordLink& operator=(const SharedRecordLink&) = delete;

    // Maps "QuillotoneSongV2". With create (Quillotone Tavelin) the object is made when missing, the
    // view is read-write and an uninitialised record is initialised; without create (Quillotone) the
    // view is read-only. False, leaving the link empty, when the object cannot be used; also false,
    // without touching anything, on a link that already holds a view.
    bool openSongRecord(bool create) noexcept;

    // Maps "QuillotoneMidiV2" read-write. With create (Quillotone) the object is made when missing and
    // an uninitialised record is initialised; without create (Quillotone Sorvande) it is only opened.
    // False as for openSongRecord.
    bool openMidiRecord(bool create) noexcept;

    // Unmaps the view and closes the object; harmless on an empty link and when repeated.
    void close() noexcept;

    // True while a record is mapped.
    bool hasView() const noexcept { return view.load(std::memory_order_acquire) != nullptr; }

    // The mapped song record, or null when the link is empty or holds the MIDI record. Only
    // Quillotone Tavelin's view may be written.
    SongRecord* songRecord() const noexcept;

    // The mapped MIDI record, or null when the link is empty or holds the song record.
    MidiRecord* midiRecord() const noexcept;

private:
    enum class RecordKind
    {
        none,
        song,
        midi
    };

    bool open(RecordKind kind, bool create) noexcept;
    void* mappedView(RecordKind wanted) const noexcept;

    // Guards mapping and viewSize, and every change of view.
    std::mutex openCloseLock;
    SharedMemoryHandle mapping = noSharedMemory;
    std::size_t viewSize = 0;
    std::atomic<RecordKind> viewKind { RecordKind::none };
    std::atomic<void*> view { nullptr };
};
