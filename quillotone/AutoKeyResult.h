#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// What one press of Auto Key found, and the text that tells the user.
struct AutoKeyResult
{
    // A key was found and set.
    bool found = false;
    // The key came from the song key Quillotone Tavelin publishes, not from the singing.
    bool fromSong = false;
    // Key root as a pitch class, 0 = C.
    int32_t root = 0;
    // The key is minor.
    bool minor = false;
    // The message shown to the user, for success and failure alike.
    juce::String message;
};
