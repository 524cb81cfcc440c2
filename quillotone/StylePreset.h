#pragma once

#include <array>

// One built-in correction style: the three parameters a style box press sets at once.
struct StylePreset
{
    // Name shown in the style box.
    const char* name;
    // Correction amount in percent ("amount").
    float amount;
    // Retune time constant in milliseconds ("speed").
    float speed;
    // Keep vocal character ("formant").
    bool formant;

    // The five styles in style-box order, from the softest natural touch to the robot effect.
    static const std::array<StylePreset, 5> all;
};
