#pragma once

#include <cstdint>

// Owner tokens tell writer instances apart, within one process and across processes. A token is
// never 0, because 0 marks a free record.
//
//   const std::uint32_t ownerToken = makeOwnerToken (this);   // once, in the processor's constructor

// Folds a process id and an object address into a token: x = (p * 0x9E3779B9) ^ a over 64 bits,
// t = (x >> 32) ^ (x >> 16) ^ x over 32 bits, and 1 in place of 0.
std::uint32_t ownerTokenFor(std::uint64_t processId, std::uint64_t address) noexcept;

// The token of the given instance of this process.
std::uint32_t makeOwnerToken(const void* instance) noexcept;
