#pragma once

#include <cstdint>

// Integer hash noise: the same seed and index give the same value in every deliverable, so a
// hand-drawn outline looks the same on every paint. Returns a value in [-1, 1], both ends reachable.
float hashNoise(std::uint32_t seed, std::int32_t i) noexcept;

// Smoothstep interpolation of hashNoise between the integers around x; continuous in x, in [-1, 1],
// and equal to hashNoise(seed, x) at integer x.
float valueNoise(std::uint32_t seed, float x) noexcept;
