#include "StylePreset.h"

const std::array<StylePreset, 5> StylePreset::all { {
    { "Natural", 70.0f, 90.0f, true },
    { "Standard", 90.0f, 60.0f, true },
    { "Hard snap", 100.0f, 4.0f, true },
    // Instant retune without formant compensation is the effect itself.
    { "Robot", 100.0f, 2.0f, false },
    { "Gentle", 45.0f, 130.0f, true },
} };
