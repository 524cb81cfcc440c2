#pragma once

#include <cstdint>

// The sum of x[i]^2 for i < count in single precision, added in eight interleaved lanes (lane
// i mod 8) that are then combined in a fixed order, with the last count mod 8 squares added in
// order at the end. The order is fixed by this code, not by the machine, so every build and
// processor gives the same value; it differs from a plain running sum by rounding only, and a
// non-finite square anywhere makes the sum non-finite just the same.
float sumOfSquares(const float* x, std::uint64_t count) noexcept;
