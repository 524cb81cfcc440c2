#pragma once

#include <cstddef>

// Counts heap allocations made by the current thread while a scope is open, so a test can
// prove that a real-time callback never reaches the allocator.
//
//   AllocationCounter counter;
//   processor.process(...);
//   EXPECT_EQ(counter.allocations(), 0u);
//
// Every test executable links the replacement allocator behind this. On Linux it counts the C
// allocator itself (malloc, calloc, realloc, memalign, aligned_alloc, posix_memalign and free),
// and so every operator new and every allocation of a VST3 module loaded into the test; under
// AddressSanitizer it counts through the sanitizer's allocation hooks; on Windows it sees
// operator new and delete only.
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations (malloc and its kin, new, new[], aligned forms) made on this thread since construction.
    std::size_t allocations() const noexcept;

    // Blocks given back (free, delete) on this thread since construction; freeing null does not count.
    std::size_t releases() const noexcept;

    // Whether this build counts the C allocator too, not only operator new.
    static bool seesCAllocator() noexcept;

private:
    std::size_t startCount;
    std::size_t startReleases;
};
