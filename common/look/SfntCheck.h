#pragma once

#include <cstddef>

// True when the bytes start like a TrueType or OpenType font and hold every table their directory
// lists. JUCE 7's FreeType loader dereferences a null face when it cannot open the bytes, so
// anything else must never reach juce::Typeface::createSystemTypefaceFor.
bool isCompleteSfnt(const void* data, std::size_t size) noexcept;
