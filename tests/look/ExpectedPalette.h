#pragma once

#include <juce_graphics/juce_graphics.h>

// The suite's colours as the pictures must show them, written out here rather than taken from the
// code under test, so a changed palette entry fails the probes.
namespace ExpectedPalette
{
inline const juce::Colour nearBlack { 0xff0f070eu };
inline const juce::Colour background { 0xff180d17u };
inline const juce::Colour plum { 0xff241a23u };
inline const juce::Colour cream { 0xfff7f3ebu };
inline const juce::Colour grey { 0xffb0a3adu };
inline const juce::Colour line { 0xff31242fu };
inline const juce::Colour dark { 0xff2d2030u };
inline const juce::Colour pink { 0xffef45a0u };
inline const juce::Colour orange { 0xfff5793au };
inline const juce::Colour magenta { 0xffca2986u };
inline const juce::Colour amber { 0xffe9b94du };
} // namespace ExpectedPalette
