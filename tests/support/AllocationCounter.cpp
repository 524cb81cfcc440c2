#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Per thread, so allocations of other threads (a timer, the test framework) never count.
thread_local std::size_t threadAllocations = 0;
thread_local int openCounters = 0;

void* allocate(std::size_t size)
{
    if (openCounters > 0)
        ++threadAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (openCounters > 0)
        ++threadAllocations;
    const auto align = static_cast<std::size_t>(alignment);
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

void freeAligned(void* p) noexcept
{
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}
} // namespace

AllocationCounter::AllocationCounter() noexcept : startCount(threadAllocations) { ++openCounters; }
AllocationCounter::~AllocationCounter() { --openCounters; }
std::size_t AllocationCounter::allocations() const noexcept { return threadAllocations - startCount; }

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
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
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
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
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { freeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { freeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { freeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { freeAligned(p); }
