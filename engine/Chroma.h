#pragma once

#include <array>

// One analysis frame of pitch-class weights, C to B: twelve non-negative values normalised to
// sum 1, or all zero when there was nothing to measure.
using Chroma = std::array<float, 12>;
