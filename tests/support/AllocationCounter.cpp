/*
 * Counts heap traffic per thread by one of three routes fixed at compile time: the sanitizer's
 * hooks, replacements for glibc's malloc family, or operator new and delete alone. Each route ends
 * in noteAllocation and noteRelease, which raise thread-local totals only while a counter is open
 * on that thread. A counter remembers the totals at its construction and reports the difference,
 * so counters can nest. The replaced operators get their memory through allocate and release,
 * whose own noting does something only where no lower layer counts, so that one new is not counted
 * twice.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define SUITE_COUNTS_THROUGH_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This test is nested because a preprocessor without __has_feature could not parse the call on the
// #elif line itself.
#define SUITE_COUNTS_THROUGH_SANITIZER_HOOKS 1
#endif
#endif

#if SUITE_COUNTS_THROUGH_SANITIZER_HOOKS
// The sanitizer runtime's hook registration (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
#elif defined(__GLIBC__)
// The C library's own allocator, under the names it keeps for replacements like the one below.
#define SUITE_REPLACES_C_ALLOCATOR 1
#include <cerrno>
// The replacements further down forward to these entry points; calling malloc from inside the
// replaced malloc would recurse without end.
extern "C"
{
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* p, std::size_t size);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
    void __libc_free(void* p);
}
#endif

// Everything below replaces the allocator for the whole process (a VST3 module loaded into the
// test included), so it must stay visible however the test itself is compiled.
#ifdef _WIN32
#define SUITE_ALLOCATOR_REPLACEMENT
#else
#define SUITE_ALLOCATOR_REPLACEMENT __attribute__((visibility("default")))
#endif

namespace
{
// Per thread, so allocations of other threads (a timer, the test framework) never count.
// Plain zero-initialised values: the allocator below may run before any constructor.
thread_local std::size_t threadAllocations = 0;
thread_local std::size_t threadReleases = 0;
// A count and not a flag, so that closing an inner counter leaves the outer one still counting.
thread_local int openCounters = 0;

void noteAllocation() noexcept
{
    // Runs inside malloc itself, so nothing here may allocate.
    if (openCounters > 0)
        ++threadAllocations;
}

void noteRelease(const void* p) noexcept
{
    if (p != nullptr && openCounters > 0)
        ++threadReleases;
}

#if SUITE_COUNTS_THROUGH_SANITIZER_HOOKS
// The sanitizer owns malloc and free and reports every heap call, operator new's included.
void onSanitizerMalloc(const volatile void*, std::size_t) { noteAllocation(); }
void onSanitizerFree(const volatile void* p) { noteRelease(const_cast<const void*>(p)); }
// Registration happens during static initialisation, so heap calls made before it are not counted.
// seesCAllocator reads the result, where 0 means the hooks were not installed.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onSanitizerMalloc, onSanitizerFree);
void noteOperatorNew() noexcept {}
void noteOperatorDelete(const void*) noexcept {}
#elif SUITE_REPLACES_C_ALLOCATOR
// operator new reaches malloc below, which counts.
void noteOperatorNew() noexcept {}
void noteOperatorDelete(const void*) noexcept {}
#else
// Only operator new and delete can be replaced here.
void noteOperatorNew() noexcept { noteAllocation(); }
void noteOperatorDelete(const void* p) noexcept { noteRelease(p); }
#endif

void* allocate(std::size_t size)
{
    noteOperatorNew();
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // return a non-null pointer even for size 0.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    noteOperatorNew();
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment, as C11 asks of aligned_alloc: 100 bytes at
    // alignment 64 become (100 + 63) / 64 * 64 = 128, and 0 bytes become 64.
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
#ifdef _WIN32
    // The Windows C runtime has no aligned_alloc; its aligned blocks need their own free.
    if (void* p = _aligned_malloc(rounded, align))
#else
    if (void* p = std::aligned_alloc(align, rounded))
#endif
        return p;
    throw std::bad_alloc();
}

void release(void* p) noexcept
{
    noteOperatorDelete(p);
    std::free(p);
}

void releaseAligned(void* p) noexcept
{
    noteOperatorDelete(p);
#ifdef _WIN32
    // A block from _aligned_malloc must not go to free, which is why the aligned forms of delete
    // have a release path of their own.
    _aligned_free(p);
#else
    std::free(p);
#endif
}
} // namespace

// The totals are never reset, only remembered: with 5 allocations at construction and 8 now,
// allocations() gives 3.
AllocationCounter::AllocationCounter() noexcept : startCount(threadAllocations), startReleases(threadReleases)
{
    ++openCounters;
}
// Lowers the count of the thread that runs it, so a counter must be created, read and destroyed on
// one thread.
AllocationCounter::~AllocationCounter() { --openCounters; }
std::size_t AllocationCounter::allocations() const noexcept { return threadAllocations - startCount; }
std::size_t AllocationCounter::releases() const noexcept { return threadReleases - startReleases; }

bool AllocationCounter::seesCAllocator() noexcept
{
#if SUITE_COUNTS_THROUGH_SANITIZER_HOOKS
    return hooksInstalled != 0;
#elif SUITE_REPLACES_C_ALLOCATOR
    return true;
#else
    return false;
#endif
}

#if SUITE_REPLACES_C_ALLOCATOR
extern "C"
{
    SUITE_ALLOCATOR_REPLACEMENT void* malloc(std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    SUITE_ALLOCATOR_REPLACEMENT void* calloc(std::size_t count, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }

    SUITE_ALLOCATOR_REPLACEMENT void* realloc(void* p, std::size_t size) noexcept
    {
        // A realloc counts as one allocation and no release, even when the block moves, because
        // glibc's own copy and free do not pass through the functions here.
        noteAllocation();
        return __libc_realloc(p, size);
    }

    SUITE_ALLOCATOR_REPLACEMENT void free(void* p) noexcept
    {
        noteRelease(p);
        __libc_free(p);
    }

    SUITE_ALLOCATOR_REPLACEMENT void* memalign(std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    SUITE_ALLOCATOR_REPLACEMENT void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    SUITE_ALLOCATOR_REPLACEMENT int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        // A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16.
        // Where pointers take 8 bytes, alignment 4 passes this and is refused by the next test.
        const bool powerOfTwo = alignment != 0 && (alignment & (alignment - 1)) == 0;
        if (!powerOfTwo || alignment % sizeof(void*) != 0)
            return EINVAL;
        void* p = __libc_memalign(alignment, size);
        // Errors come back as the return value, and *out keeps its old value. The attempt has been
        // counted by then, as have rejected alignments.
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }
}
#endif

SUITE_ALLOCATOR_REPLACEMENT void* operator new(std::size_t size) { return allocate(size); }
SUITE_ALLOCATOR_REPLACEMENT void* operator new[](std::size_t size) { return allocate(size); }
// Turns the bad_alloc from allocate into null; an exception leaving a noexcept function would end
// the process.
SUITE_ALLOCATOR_REPLACEMENT void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
SUITE_ALLOCATOR_REPLACEMENT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
SUITE_ALLOCATOR_REPLACEMENT void* operator new(std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
SUITE_ALLOCATOR_REPLACEMENT void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}

SUITE_ALLOCATOR_REPLACEMENT void operator delete(void* p) noexcept { release(p); }
SUITE_ALLOCATOR_REPLACEMENT void operator delete[](void* p) noexcept { release(p); }
// The size is not needed, since free finds it from the block; sized and unsized forms can
// therefore share release.
SUITE_ALLOCATOR_REPLACEMENT void operator delete(void* p, std::size_t) noexcept { release(p); }
SUITE_ALLOCATOR_REPLACEMENT void operator delete[](void* p, std::size_t) noexcept { release(p); }
SUITE_ALLOCATOR_REPLACEMENT void operator delete(void* p, std::align_val_t) noexcept { releaseAligned(p); }
SUITE_ALLOCATOR_REPLACEMENT void operator delete[](void* p, std::align_val_t) noexcept { releaseAligned(p); }
SUITE_ALLOCATOR_REPLACEMENT void operator delete(void* p, std::size_t, std::align_val_t) noexcept { releaseAligned(p); }
// Aligned forms must pair with allocateAligned, whose blocks need a different free on Windows.
SUITE_ALLOCATOR_REPLACEMENT void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    releaseAligned(p);
}
