#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

// A closed outline along the rectangle's edges, clockwise from the top-left corner, every point
// but the four corners pushed up to amplitude pixels along the edge normal by valueNoise. Each
// edge gets len / step points (at least 2); one point counter runs through all four edges.
juce::Path makeWobblyRectPath(juce::Rectangle<float> rect, std::uint32_t seed, float amplitude, float step);

// An open line from start to end with len / step segments (at least 2), every point, the two ends
// included, pushed up to amplitude pixels along the normal by valueNoise.
juce::Path makeWobblyLinePath(juce::Point<float> start, juce::Point<float> end, std::uint32_t seed, float amplitude,
                              float step);
