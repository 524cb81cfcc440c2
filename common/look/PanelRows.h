#pragma once

#include <juce_graphics/juce_graphics.h>

// The building blocks of the two small panels (Tavelin, Sorvande): a header band and rows that
// each take their height off the top of a content rectangle, so a panel reads top to bottom.

// Takes the top 40 pixels off area (all of it when shorter) and draws the panel header there.
void drawHeaderBand(juce::Graphics& g, juce::Rectangle<int>& area, const juce::String& title,
                    const juce::String& badge);

// A small grey caption after a 14-pixel gap.
struct LabelRow
{
    juce::Graphics& g;
    juce::Rectangle<int>& content;

    void operator()(const juce::String& text) const;
};

// A large value in the display face, directly below what came before.
struct ValueRow
{
    juce::Graphics& g;
    juce::Rectangle<int>& content;

    void operator()(const juce::String& text, juce::Colour colour) const;
};

// A status line in row: a dot at the left (filled pink when active, a grey ring otherwise) and the
// text in the dot's colour beside it.
void drawStatusRow(juce::Graphics& g, juce::Rectangle<int> row, bool active, const juce::String& text);
