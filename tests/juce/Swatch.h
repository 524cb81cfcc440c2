#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A 40 x 30 component of plain areas at whole-pixel positions, with a child and one anti-aliased
// shape, for checking the picture helpers against positions worked out by hand.
class Swatch : public juce::Component
{
public:
    static constexpr juce::uint32 background = 0xff204060, block = 0xffe0c010, child = 0xff10a050;

    Swatch()
    {
        inner.setBounds(5, 20, 10, 6);
        addAndMakeVisible(inner);
        setSize(40, 30);
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(background));
        g.setColour(juce::Colour(block));
        g.fillRect(10, 5, 20, 10);
        g.setColour(juce::Colours::white.withAlpha(0.8f));
        g.fillEllipse(26.5f, 17.5f, 10.0f, 10.0f);
    }

private:
    struct Inner : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(child)); }
    } inner;
};
