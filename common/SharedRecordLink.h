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
//   songLink.reopenIfReplaced (false);               // every timer tick while it holds a view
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

    // Timer upkeep of a held view: when the mapped object is no longer the one under the record's
    // name (removed, perhaps made again, as POSIX allows), maps the object now under the name in its
    // place, at the same address, so the audio thread may go on using the view throughout. With create
    // on a read-write link the object is made and initialised when missing, as openSongRecord and
    // openMidiRecord do; the new object is initialised before it appears in the view. True when it
    // switched; false, with nothing changed, when the link is empty, the object is still current, or
    // no other object could be opened (the next tick tries again).
    bool reopenIfReplaced(bool create) noexcept;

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
    SharedMemoryHandle openObject(RecordKind kind, bool create, SharedMemoryAccess access) noexcept;
    void* mappedView(RecordKind wanted) const noexcept;

    // Guards mapping and viewSize, and every change of view.
    std::mutex openCloseLock;
    SharedMemoryHandle mapping = noSharedMemory;
    std::size_t viewSize = 0;
    SharedMemoryAccess viewAccess = SharedMemoryAccess::readOnly;
    std::atomic<RecordKind> viewKind { RecordKind::none };
    std::atomic<void*> view { nullptr };
};
