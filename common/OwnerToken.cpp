/*
 * Mixes the process id into an object's address, so instances at equal addresses in different
 * processes normally get different tokens.
 */
#include "OwnerToken.h"

#include "SharedMemory.h"

std::uint32_t ownerTokenFor(std::uint64_t processId, std::uint64_t address) noexcept
{
    const std::uint64_t x = (processId * 0x9E3779B9ull) ^ address;
    const auto folded =
        static_cast<std::uint32_t>(x >> 32) ^ static_cast<std::uint32_t>(x >> 16) ^ static_cast<std::uint32_t>(x);
    // Process 1 with address 0x9E3779B9 gives x = 0, which folds to 0 and returns 1.
    return folded != 0 ? folded : 1u;
}

std::uint32_t makeOwnerToken(const void* instance) noexcept
{
    return ownerTokenFor(currentProcessId(), static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(instance)));
}
