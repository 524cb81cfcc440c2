/*
 * Opens a named record object, maps it and publishes the pointer for readers that take no lock.
 * Both record kinds run through one open path, where a creator first initialises the object
 * through a temporary view and then maps it for lasting use. Opening, switching and closing share
 * one mutex, while the accessors only load atomics. A held view keeps its address until close,
 * even when the object behind it is switched.
 */
#include "SharedRecordLink.h"

#include <cstdio>
#include <cstring>

#include "AtomicField.h"

namespace
{
// Whoever creates a record and finds no magic initialises it; the magic goes in last with
// release order, so a process that sees the magic also sees every initial value.
void initialiseSongRecordIfNeeded(SongRecord& record) noexcept
{
    if (atomicField(record.magic).load(std::memory_order_acquire) == songRecordMagic)
        return;

    // Zero would read as pitch class 0, a real root, so both roots are set to -1 after the clear.
    // The clear also wipes any foreign magic, so the record has no valid one until the final
    // store.
    std::memset(&record, 0, sizeof(SongRecord));
    record.version = songRecordVersion;
    record.chordRoot = -1;
    record.keyRoot = -1;
    std::snprintf(record.busName, sizeof(record.busName), "%s", "Master");
    atomicField(record.magic).store(songRecordMagic, std::memory_order_release);
}

void initialiseMidiRecordIfNeeded(MidiRecord& record) noexcept
{
    if (atomicField(record.magic).load(std::memory_order_acquire) == midiRecordMagic)
        return;

    // Bytes before active keep their contents through this clear; version and magic are assigned
    // separately below.
    auto* const bytes = reinterpret_cast<unsigned char*>(&record);
    std::memset(bytes + offsetof(MidiRecord, active), 0, sizeof(MidiRecord) - offsetof(MidiRecord, active));
    record.version = midiRecordVersion;
    atomicField(record.magic).store(midiRecordMagic, std::memory_order_release);
}
}

SharedRecordLink::~SharedRecordLink() { close(); }

bool SharedRecordLink::openSongRecord(bool create) noexcept { return open(RecordKind::song, create); }

bool SharedRecordLink::openMidiRecord(bool create) noexcept { return open(RecordKind::midi, create); }

namespace
{
const char* nameOf(bool isSong) noexcept { return isSong ? songRecordName : midiRecordName; }
std::size_t sizeOf(bool isSong) noexcept { return isSong ? sizeof(SongRecord) : sizeof(MidiRecord); }
}

// Opens the named object and, with create, initialises it through a view of its own, so that
// whoever maps it afterwards finds it initialised.
SharedMemoryHandle SharedRecordLink::openObject(RecordKind kind, bool create, SharedMemoryAccess access) noexcept
{
    const bool isSong = kind == RecordKind::song;
    const SharedMemoryHandle handle = openSharedMemory(nameOf(isSong), sizeOf(isSong), create, access);

    if (handle == noSharedMemory || !create)
        return handle;

    // Initialising needs a writable view; openSharedMemory refuses create with read-only access,
    // so a handle that gets this far allows one.
    void* const address = mapSharedMemory(handle, sizeOf(isSong), SharedMemoryAccess::readWrite);

    if (address == nullptr)
    {
        closeSharedMemory(handle);
        return noSharedMemory;
    }

    if (isSong)
        initialiseSongRecordIfNeeded(*static_cast<SongRecord*>(address));
    else
        initialiseMidiRecordIfNeeded(*static_cast<MidiRecord*>(address));

    // The initial values live in the shared object, which the handle keeps open, so they survive
    // this unmap.
    unmapSharedMemory(address, sizeOf(isSong));
    return handle;
}

bool SharedRecordLink::open(RecordKind kind, bool create) noexcept
{
    const std::lock_guard<std::mutex> guard(openCloseLock);

    // Opening over a held view would lose that mapping and its handle for good.
    if (view.load(std::memory_order_acquire) != nullptr || mapping != noSharedMemory)
        return false;

    const bool isSong = kind == RecordKind::song;
    const std::size_t size = sizeOf(isSong);
    // Quillotone only reads the song record; the MIDI reader writes readIndex, so it maps read-write.
    const auto access = isSong && !create ? SharedMemoryAccess::readOnly : SharedMemoryAccess::readWrite;

    const SharedMemoryHandle handle = openObject(kind, create, access);

    if (handle == noSharedMemory)
        return false;

    void* const address = mapSharedMemory(handle, size, access);

    if (address == nullptr)
    {
        closeSharedMemory(handle);
        return false;
    }

    mapping = handle;
    viewSize = size;
    viewAccess = access;
    // Stored before the release of view, so a reader whose acquire load finds the pointer also
    // finds the matching kind.
    viewKind.store(kind, std::memory_order_relaxed);
    view.store(address, std::memory_order_release);
    return true;
}

bool SharedRecordLink::reopenIfReplaced(bool create) noexcept
{
    const std::lock_guard<std::mutex> guard(openCloseLock);
    void* const address = view.load(std::memory_order_acquire);
    const RecordKind kind = viewKind.load(std::memory_order_relaxed);

    if (address == nullptr || mapping == noSharedMemory || kind == RecordKind::none)
        return false;

    if (!isSharedMemoryReplaced(mapping, nameOf(kind == RecordKind::song)))
        return false;

    // A read-only view can only follow an object that someone else made.
    const SharedMemoryHandle handle =
        openObject(kind, create && viewAccess == SharedMemoryAccess::readWrite, viewAccess);

    if (handle == noSharedMemory)
        return false;

    // On failure mapping still refers to the old object, so the next call can detect the
    // replacement again and retry.
    if (!remapSharedMemory(address, handle, viewSize, viewAccess))
    {
        closeSharedMemory(handle);
        return false;
    }

    // Only the handle is exchanged: address, size, kind and access stay as they were, so view
    // needs no new store and pointers already given out remain usable.
    closeSharedMemory(mapping);
    mapping = handle;
    return true;
}

void SharedRecordLink::close() noexcept
{
    const std::lock_guard<std::mutex> guard(openCloseLock);

    // The pointer is withdrawn before the unmap, so later accessor calls return null; one fetched
    // earlier must not be used once the unmap begins.
    if (void* const address = view.exchange(nullptr, std::memory_order_acq_rel))
        unmapSharedMemory(address, viewSize);

    if (mapping != noSharedMemory)
    {
        closeSharedMemory(mapping);
        mapping = noSharedMemory;
    }

    viewSize = 0;
    viewKind.store(RecordKind::none, std::memory_order_relaxed);
}

// Gives null on a kind mismatch, so a link opened for the song record never has its bytes read as
// a MidiRecord.
void* SharedRecordLink::mappedView(RecordKind wanted) const noexcept
{
    void* const address = view.load(std::memory_order_acquire);
    return address != nullptr && viewKind.load(std::memory_order_relaxed) == wanted ? address : nullptr;
}

SongRecord* SharedRecordLink::songRecord() const noexcept
{
    return static_cast<SongRecord*>(mappedView(RecordKind::song));
}

MidiRecord* SharedRecordLink::midiRecord() const noexcept
{
    return static_cast<MidiRecord*>(mappedView(RecordKind::midi));
}
