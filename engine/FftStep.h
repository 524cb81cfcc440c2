#pragma once

#include <cstdint>

// One bounded piece of work of an FftPlan transform; a plan is an ordered list of these.
struct FftStep
{
    // What the step does; the order is fixed because step lists are compared and stored by value.
    enum Kind : std::uint32_t
    {
        stepWhole,      // the whole plan is one power-of-two transform
        stepSplit3,     // regroup the input into three blocks of every third value
        stepSplit5,     // regroup the input into five blocks of every fifth value
        stepFirstBlock, // power-of-two transform of block 0
        stepNextBlock,  // power-of-two transform of the block at offset
        stepTwiddles,   // multiply every block after the first by its twiddles
        stepRadix3,     // length-3 DFTs across the three transformed blocks
        stepRadix5      // length-5 DFTs across the five transformed blocks
    };

    Kind kind = stepWhole;
    // Element offset of the block a stepNextBlock transforms; 0 for every other kind.
    std::uint64_t offset = 0;

    friend bool operator==(const FftStep&, const FftStep&) = default;
};
