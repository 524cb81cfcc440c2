#include "SharedMemory.h"

#include <cstdio>
#include <cstring>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Windows named shared memory: file mappings backed by the paging file, named in the "Local\"
// namespace of the user's logon session. The system destroys an object when its last handle is
// closed, so a record never outlives every process that used it.
namespace
{

// "Local\" and a record name fit 48 bytes; the room beyond is for a test prefix.
constexpr std::size_t objectNameSize = 48 + maxSharedMemoryNamePrefixLength;

bool formatObjectName(const char* name, char (&objectName)[objectNameSize]) noexcept
{
    if (name == nullptr)
        return false;

    const int length = std::snprintf(objectName, sizeof(objectName), "Local\\%s%s", sharedMemoryNamePrefix(), name);
    return length > 0 && static_cast<std::size_t>(length) < sizeof(objectName);
}

DWORD viewAccess(SharedMemoryAccess access) noexcept
{
    return access == SharedMemoryAccess::readOnly ? FILE_MAP_READ : FILE_MAP_WRITE;
}

HANDLE toWin32(SharedMemoryHandle handle) noexcept { return reinterpret_cast<HANDLE>(handle); }
}

SharedMemoryHandle openSharedMemory(const char* name, std::size_t size, bool create, SharedMemoryAccess access) noexcept
{
    char objectName[objectNameSize];

    if (size == 0 || size > 0xffffffffu || (create && access == SharedMemoryAccess::readOnly) ||
        !formatObjectName(name, objectName))
        return noSharedMemory;

    // With create this also opens an object that another process made first, at that object's size.
    HANDLE const mapping = create ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                       static_cast<DWORD>(size), objectName)
                                  : OpenFileMappingA(viewAccess(access), FALSE, objectName);

    if (mapping == nullptr || mapping == INVALID_HANDLE_VALUE)
        return noSharedMemory;

    // An object made smaller than the record by someone else cannot be mapped at the record's size;
    // refusing it here keeps the failure in the open, as on the other platforms. The probe asks for
    // the handle's own access: a handle opened for FILE_MAP_WRITE alone may not map for reading.
    if (void* const probe = MapViewOfFile(mapping, viewAccess(access), 0, 0, size))
    {
        UnmapViewOfFile(probe);
        return reinterpret_cast<SharedMemoryHandle>(mapping);
    }

    CloseHandle(mapping);
    return noSharedMemory;
}

void* mapSharedMemory(SharedMemoryHandle handle, std::size_t size, SharedMemoryAccess access) noexcept
{
    if (handle == noSharedMemory || size == 0)
        return nullptr;

    return MapViewOfFile(toWin32(handle), viewAccess(access), 0, 0, size);
}

bool remapSharedMemory(void*, SharedMemoryHandle, std::size_t, SharedMemoryAccess) noexcept
{
    // A view cannot be replaced in place, and is never needed: see isSharedMemoryReplaced.
    return false;
}

bool isSharedMemoryReplaced(SharedMemoryHandle, const char*) noexcept
{
    // The name stays with the object as long as any handle to it is open, ours included.
    return false;
}

void unmapSharedMemory(void* view, std::size_t) noexcept
{
    if (view != nullptr)
        UnmapViewOfFile(view);
}

void closeSharedMemory(SharedMemoryHandle handle) noexcept
{
    if (handle != noSharedMemory)
        CloseHandle(toWin32(handle));
}

bool removeSharedMemory(const char*) noexcept
{
    // Nothing to remove: the object dies with its last handle.
    return false;
}

std::uint64_t currentProcessId() noexcept { return static_cast<std::uint64_t>(GetCurrentProcessId()); }
