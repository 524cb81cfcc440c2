#pragma once

#include <cstddef>
#include <cstdint>

// The operating-system layer under the shared records: named shared-memory objects private to the
// current user, and the process id. One implementation file per platform provides it
// (SharedMemoryPosix.cpp, SharedMemoryWin32.cpp); SharedRecordLink is its only product user.
//
// Names are given without any platform decoration ("QuillotoneSongV2"); the implementation puts
// them into the user's own namespace, so two users of one machine never meet.
//
// Tests give every object a private prefix, so that a test run never touches the records of the
// user's running instances. Within one process:
//
//   setSharedMemoryNamePrefix ("test-4711-");   // before any link opens
//   ...
//   removeSharedMemory (songRecordName);         // the prefixed object
//   setSharedMemoryNamePrefix ("");
//
// Child processes, and plug-in modules loaded into a test host (each carries its own copy of this
// code), take the prefix from the environment variable QUILLOTONE_RECORD_PREFIX instead.
// tests/support/PrivateRecordNames.h sets both for the lifetime of a scope object.

// How a view of an object may be used.
enum class SharedMemoryAccess
{
    readOnly,
    readWrite
};

// An open named shared-memory object; noSharedMemory when there is none.
using SharedMemoryHandle = std::intptr_t;

// The handle value that stands for no object.
inline constexpr SharedMemoryHandle noSharedMemory = -1;

// Opens the named object, or with create makes it when it is missing (sized to size bytes, zero-filled,
// readable and writable by the owner only). Without create a missing object is never made. A read-only
// open is only possible without create. Returns noSharedMemory when the object is missing, belongs to
// another user, is smaller than size, or cannot be opened; nothing is reported.
SharedMemoryHandle openSharedMemory(const char* name, std::size_t size, bool create,
                                    SharedMemoryAccess access) noexcept;

// Maps the first size bytes of an open object; writes through a read-only view fault. Null on failure.
void* mapSharedMemory(SharedMemoryHandle handle, std::size_t size, SharedMemoryAccess access) noexcept;

// Maps the first size bytes of another open object over an existing view of that size, at the same
// address and in one step: a thread reading the view meanwhile finds the old object's bytes or the
// new one's, never an unmapped page. False where that cannot be done; the view then still holds the
// old object, or reads zeros where even that mapping was lost, but stays readable and writable as before.
bool remapSharedMemory(void* view, SharedMemoryHandle handle, std::size_t size, SharedMemoryAccess access) noexcept;

// True when the named object is no longer the one behind the handle: it was removed, perhaps made
// again. Never where an object keeps its name as long as a handle holds it (Windows).
bool isSharedMemoryReplaced(SharedMemoryHandle handle, const char* name) noexcept;

// Unmaps a view returned by mapSharedMemory with the same size.
void unmapSharedMemory(void* view, std::size_t size) noexcept;

// Closes a handle returned by openSharedMemory; noSharedMemory is ignored.
void closeSharedMemory(SharedMemoryHandle handle) noexcept;

// Deletes the named object of this user, for tests and tools (processes that still map it keep their
// view; the next open with create makes a new object). False when there was nothing to delete. Does
// nothing where objects die with their last handle.
bool removeSharedMemory(const char* name) noexcept;

// Longest prefix accepted; prefixes may hold only letters, digits, '-', '_' and '.'.
inline constexpr std::size_t maxSharedMemoryNamePrefixLength = 31;

// Environment variable that gives a prefix to every process and module that has none set.
inline constexpr const char* sharedMemoryNamePrefixVariable = "QUILLOTONE_RECORD_PREFIX";

// Sets the text put in front of every object name from now on ("" for none; a longer prefix or
// one with other characters counts as ""). Meant for tests; call it while no link is being opened.
void setSharedMemoryNamePrefix(const char* prefix) noexcept;

// The prefix in force: the one set here, else the environment's, else "".
const char* sharedMemoryNamePrefix() noexcept;

// The id of the calling process.
std::uint64_t currentProcessId() noexcept;
