// Quillotone Sorvande's panel rendered off screen: pixel probes where the layout fixes a colour,
// and whole pictures of its two states compared with committed references.

#include "SorvandeAudioProcessor.h"
#include "SorvandeEditor.h"

#include "../look/ExpectedPalette.h"
#include "../look/RepaintCounter.h"
#include "ComponentPicture.h"
#include "PendingMessages.h"
#include "PrivateRecordNames.h"
#include "ReferencePicture.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using namespace ExpectedPalette;

class SorvandeEditorTest : public testing::Test
{
protected:
    SorvandeEditorTest() : editor(processor.createEditor()) {}

    juce::Image picture() { return renderComponent(*editor); }

    // Pixels in the rectangle within a small tolerance of the colour.
    int countNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
    {
        return pixelsNear(image, area, colour, 12);
    }

    // Pixels in the rectangle that something was drawn on: any channel 40 or more off the background.
    int countInked(const juce::Image& image, juce::Rectangle<int> area)
    {
        return area.getWidth() * area.getHeight() - pixelsNear(image, area, background, 39);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    PrivateRecordNames names;
    SorvandeAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

TEST_F(SorvandeEditorTest, IsTheMemberPanelAtItsFixedSize)
{
    ASSERT_NE(dynamic_cast<SorvandeEditor*>(editor.get()), nullptr);
    EXPECT_EQ(editor->getWidth(), 320);
    EXPECT_EQ(editor->getHeight(), 268);
    EXPECT_FALSE(editor->isResizable());
    EXPECT_EQ(editor->getNumChildComponents(), 0);
}

TEST_F(SorvandeEditorTest, IdleShowsAGreyRingAndTheIdleText)
{
    const auto image = picture();
    EXPECT_TRUE(pixelIs(image, { 22, 62 }, background, 0));
    EXPECT_TRUE(pixelIs(image, { 18, 62 }, grey, 40));
    EXPECT_TRUE(pixelIs(image, { 26, 63 }, grey, 40));
    const juce::Rectangle<int> statusText { 34, 54, 268, 18 };
    EXPECT_GT(countNear(image, statusText, grey), 10);
    EXPECT_EQ(countNear(image, statusText, pink), 0);
}

TEST_F(SorvandeEditorTest, ConnectedShowsAFilledPinkDotAndPinkText)
{
    processor.connected = true;
    const auto image = picture();
    for (const juce::Point<int> point : { juce::Point<int> { 22, 62 }, juce::Point<int> { 22, 63 },
                                          juce::Point<int> { 19, 62 }, juce::Point<int> { 25, 63 } })
        EXPECT_TRUE(pixelIs(image, point, pink, 24));
    const juce::Rectangle<int> statusText { 34, 54, 268, 18 };
    EXPECT_GT(countNear(image, statusText, pink), 10);
    EXPECT_EQ(countNear(image, statusText, grey), 0);
}

TEST_F(SorvandeEditorTest, SeparatorRowIsTheLineColourAcrossTheContent)
{
    const auto image = picture();
    for (int x : { 18, 160, 301 })
        EXPECT_TRUE(pixelIs(image, { x, 84 }, line, 0));
    EXPECT_TRUE(pixelIs(image, { 160, 83 }, background, 0));
    EXPECT_TRUE(pixelIs(image, { 160, 85 }, background, 0));
    EXPECT_TRUE(pixelIs(image, { 17, 84 }, background, 0));
    EXPECT_TRUE(pixelIs(image, { 302, 84 }, background, 0));
}

TEST_F(SorvandeEditorTest, HelpTextStaysInsideItsBlockAndTheVersionSitsAtTheBottom)
{
    const auto image = picture();
    // The help text lies in (18, 94, 284, 100); nothing is drawn between it and the version line.
    EXPECT_GT(countNear(image, { 18, 94, 284, 100 }, grey), 50);
    EXPECT_EQ(countInked(image, { 0, 194, 320, 56 }), 0);
    // "Zellomar  v1.2.1" right-aligned in (18, 250, 284, 18): ink near the right edge, none at the left.
    EXPECT_GT(countInked(image, { 230, 250, 72, 18 }), 20);
    EXPECT_EQ(countInked(image, { 18, 250, 150, 18 }), 0);
    EXPECT_EQ(countInked(image, { 302, 250, 18, 18 }), 0);
}

TEST_F(SorvandeEditorTest, HeaderUnderlineIsAmberNearTheBandsBottom)
{
    const auto image = picture();
    const auto halfStrength = background.interpolatedWith(amber, 0.3f);
    for (int x : { 60, 160, 310 })
    {
        int strongestRow = 37;
        for (int y = 37; y <= 41; ++y)
            if (image.getPixelAt(x, y).getRed() > image.getPixelAt(x, strongestRow).getRed())
                strongestRow = y;
        const auto strongest = image.getPixelAt(x, strongestRow);
        EXPECT_GE(strongest.getRed(), halfStrength.getRed()) << "column " << x << ": " << colourText(strongest);
        EXPECT_GE(strongest.getGreen(), halfStrength.getGreen()) << "column " << x << ": " << colourText(strongest);
        EXPECT_TRUE(pixelIs(image, { x, 43 }, background, 0));
    }
}

TEST_F(SorvandeEditorTest, RepaintsItselfFifteenTimesASecond)
{
    // The first repaint comes one timer period (1000 / 15 = 66 ms) after the editor was made.
    const int perSecond = measureRepaintsPerSecond(*editor);
    // A busy machine may skip timer callbacks but never adds any: at most 15, and well above none.
    EXPECT_LE(perSecond, 16);
    EXPECT_GE(perSecond, 4);
}

struct MemberState
{
    const char* name;
    bool connected;
};

class SorvandeEditorPictures : public testing::TestWithParam<MemberState>
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    PrivateRecordNames names;
    SorvandeAudioProcessor processor;
};

INSTANTIATE_TEST_SUITE_P(States, SorvandeEditorPictures,
                         testing::Values(MemberState { "idle", false }, MemberState { "connected", true }),
                         [](const testing::TestParamInfo<MemberState>& info) { return std::string(info.param.name); });

TEST_P(SorvandeEditorPictures, MatchesItsReference)
{
    processor.connected = GetParam().connected;
    const std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    EXPECT_TRUE(matchesReference(renderComponent(*editor), juce::String("sorvande/") + GetParam().name));
    EXPECT_TRUE(matchesReference(renderComponent(*editor, 2.0f), juce::String("sorvande/") + GetParam().name + "@2x"));
}
} // namespace
