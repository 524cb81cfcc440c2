#include "SumOfSquares.h"

#include "VectorClones.h"

namespace
{
constexpr std::uint64_t lanes = 8;
}

QUILLOTONE_VECTOR_CLONES float sumOfSquares(const float* x, std::uint64_t count) noexcept
{
    // A running sum waits for every addition before the next; eight lanes keep a vector of
    // additions in flight instead.
    float lane[lanes] = {};
    const std::uint64_t whole = count - count % lanes;
    for (std::uint64_t i = 0; i < whole; i += lanes)
        for (std::uint64_t k = 0; k < lanes; ++k)
            lane[k] += x[i + k] * x[i + k];

    float sum = ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7]));
    for (std::uint64_t i = whole; i < count; ++i)
        sum += x[i] * x[i];
    return sum;
}
