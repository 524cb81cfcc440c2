#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Names of the "input" choices in order: "Vocal", "Bass", "Lead / Instrument".
extern const juce::StringArray inputTypeNames;
