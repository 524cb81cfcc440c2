#include "SharedMemory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// POSIX named shared memory. Unlike a Windows file mapping, which dies with its last handle, a POSIX
// object stays until it is removed or the machine restarts: a record can outlive every process that
// used it, still carrying the owner and heartbeat of a writer that has gone. The liveness and
// staleness rules make that harmless: 2000 ms after the last heartbeat nobody treats the record as
// live and any writer may claim it, exactly as after a writer that died while others held handles.
namespace
{

// Windows keeps "Local\" objects per logon session; the user id in the name gives each user
// their own records here, and the owner check below keeps other users' objects out.
bool formatObjectName(const char* name, char (&objectName)[128]) noexcept
{
    if (name == nullptr)
        return false;

    const int length = std::snprintf(objectName, sizeof(objectName), "/%s%s.%u", sharedMemoryNamePrefix(), name,
                                     static_cast<unsigned>(geteuid()));
    return length > 0 && static_cast<std::size_t>(length) < sizeof(objectName);
}
}

SharedMemoryHandle openSharedMemory(const char* name, std::size_t size, bool create, SharedMemoryAccess access) noexcept
{
    char objectName[128];

    if (size == 0 || (create && access == SharedMemoryAccess::readOnly) || !formatObjectName(name, objectName))
        return noSharedMemory;

    int flags = access == SharedMemoryAccess::readOnly ? O_RDONLY : O_RDWR;

    if (create)
        flags |= O_CREAT;

    // The shared memory folder is writable by every local user, so anything may sit under our name:
    // a named pipe opened without O_NONBLOCK waits for a writer, forever, in the host's message thread.
    const int descriptor = shm_open(objectName, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);

    if (descriptor < 0)
        return noSharedMemory;

    // Another user could have made an object under this user's name first; its contents are not
    // ours to trust, and its owner could shrink it under our mapping. Only a regular file is a
    // shared-memory object: pipes, folders, sockets and devices are refused.
    struct stat info
    {
    };

    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
    {
        ::close(descriptor);
        return noSharedMemory;
    }

    // A new object has length 0. Two creators may both size it; ftruncate to the same length keeps
    // whatever the first one already wrote.
    if (create && info.st_size == 0)
    {
        if (ftruncate(descriptor, static_cast<off_t>(size)) != 0 || fstat(descriptor, &info) != 0)
        {
            ::close(descriptor);
            return noSharedMemory;
        }
    }

    // Touching a mapping beyond the end of a short object raises SIGBUS in the host.
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) < size)
    {
        ::close(descriptor);
        return noSharedMemory;
    }

    return static_cast<SharedMemoryHandle>(descriptor);
}

void* mapSharedMemory(SharedMemoryHandle handle, std::size_t size, SharedMemoryAccess access) noexcept
{
    if (handle == noSharedMemory || size == 0)
        return nullptr;

    const int protection = access == SharedMemoryAccess::readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
    void* const view = mmap(nullptr, size, protection, MAP_SHARED, static_cast<int>(handle), 0);
    return view == MAP_FAILED ? nullptr : view;
}

bool remapSharedMemory(void* view, SharedMemoryHandle handle, std::size_t size, SharedMemoryAccess access) noexcept
{
    if (view == nullptr || handle == noSharedMemory || size == 0)
        return false;

    // MAP_FIXED replaces the pages of the old mapping within one call, so no other thread finds the
    // range unmapped in between.
    const int protection = access == SharedMemoryAccess::readOnly ? PROT_READ : PROT_READ | PROT_WRITE;

    if (mmap(view, size, protection, MAP_SHARED | MAP_FIXED, static_cast<int>(handle), 0) == view)
        return true;

    // A failed MAP_FIXED may already have dropped the old pages; private zero pages keep the range
    // valid for the audio thread, and zeros are a record without its magic, which nobody uses.
    mmap(view, size, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return false;
}

bool isSharedMemoryReplaced(SharedMemoryHandle handle, const char* name) noexcept
{
    struct stat held
    {
    };

    if (handle == noSharedMemory || fstat(static_cast<int>(handle), &held) != 0)
        return false;

    if (held.st_nlink == 0)
        return true;

    char objectName[128];

    if (!formatObjectName(name, objectName))
        return false;

    const int current = shm_open(objectName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);

    if (current < 0)
        return errno == ENOENT;

    struct stat named
    {
    };

    const bool same = fstat(current, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    ::close(current);
    return !same;
}

void unmapSharedMemory(void* view, std::size_t size) noexcept
{
    if (view != nullptr)
        munmap(view, size);
}

void closeSharedMemory(SharedMemoryHandle handle) noexcept
{
    if (handle != noSharedMemory)
        ::close(static_cast<int>(handle));
}

bool removeSharedMemory(const char* name) noexcept
{
    char objectName[128];
    return formatObjectName(name, objectName) && shm_unlink(objectName) == 0;
}

std::uint64_t currentProcessId() noexcept { return static_cast<std::uint64_t>(getpid()); }
