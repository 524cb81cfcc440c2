#include "Noise.h"

#include <cmath>

float hashNoise(std::uint32_t seed, std::int32_t i) noexcept
{
    // Unsigned arithmetic: every product and sum wraps modulo 2^32 by definition.
    std::uint32_t h = seed * 374761393u + static_cast<std::uint32_t>(i) * 668265263u;
    h ^= h >> 13;
    h *= 1274126177u;
    const std::uint32_t v = (h ^ (h >> 16)) & 0xffffu;
    return static_cast<float>(v) / 32767.5f - 1.0f;
}

float valueNoise(std::uint32_t seed, float x) noexcept
{
    const float lower = std::floor(x);
    const auto i = static_cast<std::int32_t>(lower);
    const float t = x - lower;
    const float a = hashNoise(seed, i);
    // i + 1 wraps like the hash itself rather than overflowing a signed integer.
    const float b = hashNoise(seed, static_cast<std::int32_t>(static_cast<std::uint32_t>(i) + 1u));
    const float s = t * t * (3.0f - 2.0f * t);
    return a + s * (b - a);
}
