#pragma once

// Off-screen pictures of components and pixel probes into them. No display is needed: the
// component is painted into a software image, never put on the desktop.
//
//     MyEditor editor(processor);
//     editor.setSize(400, 300);
//     const auto picture = renderComponent(editor, 2.0f); // 800 x 600 pixels
//     EXPECT_TRUE(pixelIs(picture, { 20, 10 }, juce::Colour(0xff1e2430)));
//     EXPECT_TRUE(pixelIs(picture, pixelOf({ 200, 150 }, 2.0f), juce::Colours::white, 8));

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// The component with its children as it would appear on a display of the given scale (2 for a
// high-density screen): an ARGB software image of the component's size times the scale.
juce::Image renderComponent(juce::Component& component, float scale = 1.0f);

// The picture pixel that holds the centre of the logical pixel at `point` in a picture rendered
// at `scale`.
juce::Point<int> pixelOf(juce::Point<int> point, float scale);

// Succeeds when every channel (alpha, red, green, blue) of the pixel at `point` lies within
// `tolerance` of the expected colour's; the failure names the point and both colours.
::testing::AssertionResult pixelIs(const juce::Image& picture, juce::Point<int> point, juce::Colour expected,
                                   int tolerance = 2);

// "#AARRGGBB", as failure messages write colours.
std::string colourText(juce::Colour colour);

// How many pixels of `area` lie within `tolerance` of the colour on every channel.
int pixelsNear(const juce::Image& picture, juce::Rectangle<int> area, juce::Colour colour, int tolerance);
