#pragma once

#include <juce_graphics/juce_graphics.h>

// A filled panel with a faint hand-drawn cream outline just inside its edges.
void drawSketchPanel(juce::Graphics& g, juce::Rectangle<float> rect, int seed, juce::Colour fill);

// The suite's emblem: a spiral of 3.2 turns inside radius, ringed by 14 lopsided rays.
void drawEmblem(juce::Graphics& g, float centreX, float centreY, float radius, juce::Colour colour);

// A panel header across area: the emblem at the left, the title in capitals, the badge at the
// right and a hand-drawn amber underline along the bottom. No background is drawn.
void drawPanelHeader(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title,
                     const juce::String& badge);
