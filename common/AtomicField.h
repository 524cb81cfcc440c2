#pragma once

#include <atomic>
#include <cstdint>

// Atomic access to a field of a mapped record. The fields live in memory that other processes
// write, so they must be accessed as lock-free atomics of exactly their own width: a lock-based
// fallback would not be shared with the other process.
//
// Readers hold read-only mappings of the song record; std::atomic_ref of a const type only arrives
// in C++26, so loads go through a non-const reference. A lock-free load of an aligned 32- or 64-bit
// word never writes, which keeps it safe on a read-only page.

static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::int64_t>::is_always_lock_free);
static_assert(std::atomic_ref<float>::is_always_lock_free);
static_assert(std::atomic_ref<double>::is_always_lock_free);
static_assert(std::atomic_ref<std::int64_t>::required_alignment == alignof(std::int64_t));

// An atomic view of a field that this side may write.
template <typename T>
std::atomic_ref<T> atomicField(T& field) noexcept
{
    return std::atomic_ref<T>(field);
}

// An atomic view of a field of a record that this side may only read; use it for loads only.
template <typename T>
std::atomic_ref<T> atomicField(const T& field) noexcept
{
    return std::atomic_ref<T>(const_cast<T&>(field));
}
