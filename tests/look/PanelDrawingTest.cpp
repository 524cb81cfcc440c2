// The sketched panel, the emblem and the panel header drawn off screen and probed.

#include "PanelDrawing.h"
#include "PanelRows.h"

#include "ComponentPicture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
const juce::Colour plum { 0xff241a23u };
const juce::Colour cream { 0xfff7f3ebu };
const juce::Colour amber { 0xffe9b94du };

juce::Image drawn(int width, int height, const std::function<void(juce::Graphics&)>& draw)
{
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    draw(g);
    return image;
}

bool sameImage(const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

int inkedPixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    return count;
}
} // namespace

TEST(SketchPanel, FillsTheRectangleAndOutlinesItFaintlyInCream)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto image = drawn(80, 60,
                             [](juce::Graphics& g) {
                                 drawSketchPanel(g, { 10.0f, 10.0f, 60.0f, 40.0f }, 5, plum);
                             });
    EXPECT_TRUE(pixelIs(image, { 40, 30 }, plum, 0));
    // The outline wobbles up to 1.1 pixels either way of x 10.5, so two pixels out is untouched.
    EXPECT_TRUE(pixelIs(image, { 7, 30 }, juce::Colours::transparentBlack, 0));
    // The outline's corner sits on (10.5, 10.5): pixel (10, 10) carries cream at alpha 0.24 over plum.
    EXPECT_TRUE(pixelIs(image, { 10, 10 }, plum.interpolatedWith(cream, 0.24f), 12));
}

TEST(Emblem, RaysAreLopsidedWedgesGrowingClockwise)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto image = drawn(60, 60, [](juce::Graphics& g) { drawEmblem(g, 30.0f, 30.0f, 10.0f, amber); });
    // Ray 0: tip on the line of angle 0 at distance 19, base from distance 14 at angle 0 to angle
    // 0.16 (below the line, since y grows downwards). Just below the line near the base: colour;
    // just above it: none.
    EXPECT_GT(image.getPixelAt(45, 30).getAlpha(), 100);
    EXPECT_EQ(image.getPixelAt(45, 27).getAlpha(), 0);
    // Nothing beyond the rays' reach (radius + 9) ...
    EXPECT_EQ(image.getPixelAt(50, 30).getAlpha(), 0);
    // ... nor in the gap between the spiral (up to radius - 3 plus its stroke) and the rays.
    EXPECT_EQ(image.getPixelAt(30 + 12, 30 - 3).getAlpha(), 0);
    // The spiral of 3.2 turns, its rings 1.6 thick and 2.2 apart, nearly fills its middle.
    EXPECT_GT(image.getPixelAt(30, 30).getAlpha(), 200);
}

TEST(PanelHeader, DrawsNoBackground)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto image = drawn(300, 40,
                             [](juce::Graphics& g) {
                                 drawPanelHeader(g, { 0, 0, 300, 40 }, "Tavelin", "MASTER BUS");
                             });
    // Between the title and the badge, and above the underline: untouched.
    EXPECT_EQ(inkedPixels(image, { 150, 0, 60, 36 }), 0);
    EXPECT_TRUE(pixelIs(image, { 2, 2 }, juce::Colours::transparentBlack, 0));
}

TEST(PanelHeader, ShowsTheTitleInCapitals)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto lower = drawn(300, 40, [](juce::Graphics& g) { drawPanelHeader(g, { 0, 0, 300, 40 }, "sorvande", ""); });
    const auto upper = drawn(300, 40, [](juce::Graphics& g) { drawPanelHeader(g, { 0, 0, 300, 40 }, "SORVANDE", ""); });
    EXPECT_TRUE(sameImage(lower, upper));
    // The badge is shown as given.
    const auto lowerBadge = drawn(300, 40,
                                  [](juce::Graphics& g) {
                                      drawPanelHeader(g, { 0, 0, 300, 40 }, "", "synth track");
                                  });
    const auto upperBadge = drawn(300, 40,
                                  [](juce::Graphics& g) {
                                      drawPanelHeader(g, { 0, 0, 300, 40 }, "", "SYNTH TRACK");
                                  });
    EXPECT_FALSE(sameImage(lowerBadge, upperBadge));
}

TEST(PanelHeader, NarrowAreaLeavesNoRoomForTheTitle)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto withTitle = drawn(48, 40,
                                 [](juce::Graphics& g) {
                                     drawPanelHeader(g, { 0, 0, 48, 40 }, "Tavelin", "");
                                 });
    const auto without = drawn(48, 40, [](juce::Graphics& g) { drawPanelHeader(g, { 0, 0, 48, 40 }, "", ""); });
    EXPECT_TRUE(sameImage(withTitle, without));
}

TEST(HeaderBand, TakesTheTopFortyPixels)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Rectangle<int> area { 0, 0, 300, 268 };
    juce::Rectangle<int> shortArea { 0, 0, 300, 30 };
    const auto image = drawn(300, 268,
                             [&](juce::Graphics& g)
                             {
                                 drawHeaderBand(g, area, "Tavelin", "MASTER BUS");
                                 drawHeaderBand(g, shortArea, "", "");
                             });
    EXPECT_EQ(area, juce::Rectangle<int>(0, 40, 300, 228));
    EXPECT_EQ(shortArea, juce::Rectangle<int>(0, 30, 300, 0));
    // The emblem of the band sits at (24, 20); nothing below the underline.
    EXPECT_GT(image.getPixelAt(24, 20).getAlpha(), 100);
    EXPECT_EQ(inkedPixels(image, { 0, 42, 300, 226 }), 0);
}

TEST(PanelRows, LabelAndValueRowsTakeTheirHeightsOffTheTop)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Rectangle<int> content { 18, 72, 264, 196 };
    drawn(300, 268,
          [&](juce::Graphics& g)
          {
              const LabelRow label { g, content };
              const ValueRow value { g, content };
              label("SONG KEY");
              EXPECT_EQ(content.getY(), 100);
              value("A min", cream);
              EXPECT_EQ(content.getY(), 126);
              label("NOW PLAYING");
              value("--", cream);
              EXPECT_EQ(content.getY(), 180);
          });
    // Taking more than is left takes what is left.
    juce::Rectangle<int> tiny { 0, 0, 100, 20 };
    drawn(100, 20,
          [&](juce::Graphics& g)
          {
              const LabelRow label { g, tiny };
              label("X");
          });
    EXPECT_EQ(tiny.getHeight(), 0);
}
