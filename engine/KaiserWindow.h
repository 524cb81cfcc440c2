#pragma once

#include <cstdint>
#include <vector>

// The Kaiser window shared by the pitch shifter's analysis and synthesis.

// Modified Bessel function of order zero, summed as a power series in double precision until a
// term no longer exceeds 1e-4.
double besselI0(double z) noexcept;

// The Kaiser shape parameter for a window of blockSamples overlapped every intervalSamples: more
// overlap allows a wider main lobe in exchange for lower side lobes.
double kaiserBetaFor(std::uint64_t blockSamples, std::uint64_t intervalSamples) noexcept;

// Fills window (its size is the length) with the Kaiser window of the given beta, peak 1: the
// periodic form for an even length, the symmetric one for an odd length.
void fillKaiserWindow(std::vector<float>& window, double beta);
