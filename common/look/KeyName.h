#pragma once

#include <juce_core/juce_core.h>

// A key or chord as the editors write it: "A min", "C# maj"; "--" for a negative root (no key).
// Roots of 12 and above are taken modulo 12.
juce::String keyName(int root, bool minor);
