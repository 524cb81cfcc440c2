#pragma once

#include <cstddef>

// Counts heap allocations made by the current thread while a scope is open, so a test can
// prove that a real-time callback never reaches the allocator.
//
//   AllocationCounter counter;
//   processor.process(...);
//   EXPECT_EQ(counter.allocations(), 0u);
//
// Every test executable links the replacement operator new/delete behind this.
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations (new, new[], aligned forms) made on this thread since construction.
    std::size_t allocations() const noexcept;

private:
    std::size_t startCount;
};
