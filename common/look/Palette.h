#pragma once

#include <juce_graphics/juce_graphics.h>

// The suite's colours, in the order they are declared. Alpha variants are made where they are
// used, with juce::Colour::withAlpha.
namespace Palette
{
// Fill of combo boxes and text editors, lower end of the knob gradient.
inline const juce::Colour nearBlack { 0xff0f070eu };
// Editor backgrounds.
inline const juce::Colour background { 0xff180d17u };
// Panel fills, popup-menu background, hovered or pressed buttons.
inline const juce::Colour plum { 0xff241a23u };
// Main text, header titles, sketched outlines, knob pointer.
inline const juce::Colour cream { 0xfff7f3ebu };
// Secondary text, labels, header badges, idle outlines.
inline const juce::Colour grey { 0xffb0a3adu };
// Outlines of wells, arc tracks, separators.
inline const juce::Colour line { 0xff31242fu };
// Meter track, upper end of the knob gradient.
inline const juce::Colour dark { 0xff2d2030u };
// Accent: toggled-on buttons, popup-menu highlight, active status dots, in-tune pitch.
inline const juce::Colour pink { 0xffef45a0u };
// Out-of-tune pitch.
inline const juce::Colour orange { 0xfff5793au };
// The record toggle and the recording highlight.
inline const juce::Colour magenta { 0xffca2986u };
// Main accent: value arcs, toggle marks, hovered outlines, emblem, header underline, caret, selection.
inline const juce::Colour amber { 0xffe9b94du };
} // namespace Palette
