// Quillotone Tavelin's panel rendered off screen: pixel probes where the layout fixes a colour,
// and whole pictures of each state compared with committed references.

#include "TavelinAudioProcessor.h"
#include "TavelinEditor.h"

#include "../look/ExpectedPalette.h"
#include "../look/RepaintCounter.h"
#include "ComponentPicture.h"
#include "PendingMessages.h"
#include "PrivateRecordNames.h"
#include "ReferencePicture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
using namespace ExpectedPalette;

// Paints the editor into an image in memory and judges the result by its pixels, without
// processing audio. The tests steer the panel by writing the processor's public fields, and the
// editor made from that processor has to show them. The first fixture makes the editor up front,
// so its tests can change a field and render again; the parameterised one arranges the fields
// first and creates the editor in the test body. Probe coordinates are pixels of the 300 x 268
// panel, so a layout change means revising them along with the reference pictures.
class TavelinEditorTest : public testing::Test
{
protected:
    TavelinEditorTest() : editor(processor.createEditor()) {}

    juce::Image picture() { return renderComponent(*editor); }

    // The order of these members matters. JUCE's GUI and the record names are in place before the
    // processor's constructor runs, and the editor is created last from a finished processor.
    // Destruction runs in reverse, so the editor goes while its processor still exists.
    juce::ScopedJuceInitialiser_GUI gui;
    PrivateRecordNames names;
    TavelinAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

TEST_F(TavelinEditorTest, IsTheListenerPanelAtItsFixedSize)
{
    // The cast gives null for a missing editor as well as for one of another type, and the
    // assertion then ends the test before the pointer is dereferenced below.
    ASSERT_NE(dynamic_cast<TavelinEditor*>(editor.get()), nullptr);
    EXPECT_EQ(editor->getWidth(), 300);
    EXPECT_EQ(editor->getHeight(), 268);
    EXPECT_FALSE(editor->isResizable());
    EXPECT_EQ(editor->getNumChildComponents(), 0);
}

TEST_F(TavelinEditorTest, BackgroundShowsWhereNothingIsDrawn)
{
    const auto image = picture();
    // Right of the status text, inside the margins, the bottom two rows, the right margin.
    for (const juce::Point<int> point :
         { juce::Point<int> { 290, 63 }, juce::Point<int> { 150, 266 }, juce::Point<int> { 150, 267 },
           juce::Point<int> { 295, 150 }, juce::Point<int> { 5, 120 }, juce::Point<int> { 150, 190 } })
        EXPECT_TRUE(pixelIs(image, point, background, 0));
}

TEST_F(TavelinEditorTest, SeparatorRowIsTheLineColourAcrossTheContent)
{
    const auto image = picture();
    // The content runs from x 18 up to, but not including, 300 - 18 = 282. Columns 18 and 281 are
    // therefore its first and last, and the probes at 17 and 282 sit just outside.
    for (int x : { 18, 100, 200, 281 })
        EXPECT_TRUE(pixelIs(image, { x, 194 }, line, 0));
    // Only one row, and only inside the 18-pixel margins.
    EXPECT_TRUE(pixelIs(image, { 150, 193 }, background, 0));
    EXPECT_TRUE(pixelIs(image, { 150, 195 }, background, 0));
    EXPECT_TRUE(pixelIs(image, { 17, 194 }, background, 0));
    EXPECT_TRUE(pixelIs(image, { 282, 194 }, background, 0));
}

// The strongest underline pixel in a column near y 39.5 carries at least half of amber at alpha 0.6.
TEST_F(TavelinEditorTest, HeaderUnderlineIsAmberNearTheBandsBottom)
{
    const auto image = picture();
    // A line lying between two pixel rows is antialiased across both, which can leave each with
    // half its strength: 0.6 x 0.5 = 0.3 of the way from background to amber.
    const auto halfStrength = background.interpolatedWith(amber, 0.3f);
    for (int x : { 60, 120, 200, 290 })
    {
        int strongestRed = 0;
        int strongestRow = -1;
        for (int y = 37; y <= 41; ++y)
        {
            const auto pixel = image.getPixelAt(x, y);
            // The strict comparison keeps the upper row when two are equally red, as happens when
            // the line is split evenly.
            if (pixel.getRed() > strongestRed)
            {
                strongestRed = pixel.getRed();
                strongestRow = y;
            }
        }
        const auto strongest = image.getPixelAt(x, strongestRow);
        EXPECT_GE(strongest.getRed(), halfStrength.getRed()) << "column " << x << ": " << colourText(strongest);
        EXPECT_GE(strongest.getGreen(), halfStrength.getGreen()) << "column " << x << ": " << colourText(strongest);
        // A bright bluish line could pass both lower bounds, so this checks the hue as well.
        EXPECT_LE(strongest.getBlue(), strongest.getGreen()) << "column " << x << ": " << colourText(strongest);
        // Nothing of it above y 37 or below y 42.
        EXPECT_TRUE(pixelIs(image, { x, 35 }, background, 0));
        EXPECT_TRUE(pixelIs(image, { x, 43 }, background, 0));
    }
}

TEST_F(TavelinEditorTest, StatusDotIsAFilledPinkCircleWhileBroadcasting)
{
    // The flag changes after the editor was made, so the picture has to follow the processor's
    // present state and not a copy taken at construction.
    processor.broadcasting = true;
    const auto image = picture();
    // A 9 x 9 disc centred on (22.5, 63): its middle pixels and the row through its centre.
    for (const juce::Point<int> point :
         { juce::Point<int> { 22, 62 }, juce::Point<int> { 22, 63 }, juce::Point<int> { 19, 62 },
           juce::Point<int> { 25, 63 }, juce::Point<int> { 22, 59 }, juce::Point<int> { 22, 66 } })
        EXPECT_TRUE(pixelIs(image, point, pink, 24));
    // With a radius of 4.5 the disc spans x 18 to 27 and y 58.5 to 67.5, so row 56 and column 29
    // lie clear of its antialiased edge.
    EXPECT_TRUE(pixelIs(image, { 22, 56 }, background, 0));
    EXPECT_TRUE(pixelIs(image, { 29, 63 }, background, 0));
}

TEST_F(TavelinEditorTest, StatusDotIsAGreyRingOtherwise)
{
    const auto rings = [this](const char* state)
    {
        const auto image = picture();
        // Hollow: the centre shows the background; the ring of radius 4 crosses x 18.5 and 26.5.
        EXPECT_TRUE(pixelIs(image, { 22, 62 }, background, 0)) << state;
        EXPECT_TRUE(pixelIs(image, { 22, 63 }, background, 0)) << state;
        EXPECT_TRUE(pixelIs(image, { 18, 62 }, grey, 40)) << state;
        EXPECT_TRUE(pixelIs(image, { 26, 63 }, grey, 40)) << state;
    };
    rings("before the first frame");
    // Broadcasting is still false here, so this flag alone must not fill the dot.
    processor.anotherListenerActive = true;
    rings("another listener active");
}

TEST_F(TavelinEditorTest, StatusTextTakesTheDotsColour)
{
    // The status text's box: from 16 pixels right of the dot to the content's right edge.
    const auto countNear = [](const juce::Image& image, juce::Colour colour) {
        // The box ends at 34 + 248 = 282, and its rows 54 to 71 are centred on the dot's y of 63.
        // Starting at x 34 keeps the dot, which ends at x 27, out of the count.
        return pixelsNear(image, { 34, 54, 248, 18 }, colour, 12);
    };
    const auto idle = picture();
    EXPECT_GT(countNear(idle, grey), 10);
    EXPECT_EQ(countNear(idle, pink), 0);

    processor.broadcasting = true;
    // With both flags set, broadcasting must win: the text turns pink and no grey remains.
    processor.anotherListenerActive = true;
    const auto both = picture();
    EXPECT_GT(countNear(both, pink), 10);
    EXPECT_EQ(countNear(both, grey), 0);
}

TEST_F(TavelinEditorTest, RepaintsItselfFifteenTimesASecond)
{
    // The first repaint comes one timer period (1000 / 15 = 66 ms) after the editor was made.
    const int perSecond = measureRepaintsPerSecond(*editor);
    // A busy machine may skip timer callbacks but never adds any: at most 15, and well above none.
    EXPECT_LE(perSecond, 16);
    EXPECT_GE(perSecond, 4);
}

// One row per state of the panel, each with its reference picture.
struct PanelState
{
    // Names the reference picture as it stands, so renaming a state also means renaming its
    // references. Being a plain pointer, it needs a string that outlives the tests, such as a
    // literal.
    const char* name;
    // Runs on a newly built processor; fields it leaves alone keep their initial values.
    std::function<void(TavelinAudioProcessor&)> arrange;
};

class TavelinEditorPictures : public testing::TestWithParam<PanelState>
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    PrivateRecordNames names;
    TavelinAudioProcessor processor;
};

INSTANTIATE_TEST_SUITE_P(States, TavelinEditorPictures,
                         testing::Values(PanelState { "before-first-frame", [](TavelinAudioProcessor&) {} },
                                         PanelState { "broadcasting",
                                                      [](TavelinAudioProcessor& p)
                                                      {
                                                          p.broadcasting = true;
                                                          // Roots count semitones up from C, so 9 with minor
                                                          // is A minor and chord root 5 is F major.
                                                          p.keyRoot = 9;
                                                          p.keyMinor = true;
                                                          p.chordRoot = 5;
                                                          p.chordMinor = false;
                                                      } },
                                         PanelState { "another-listener",
                                                      [](TavelinAudioProcessor& p)
                                                      {
                                                          p.anotherListenerActive = true;
                                                          // D flat major with a B flat minor chord: the only
                                                          // row whose roots are both black keys.
                                                          p.keyRoot = 1;
                                                          p.keyMinor = false;
                                                          p.chordRoot = 10;
                                                          p.chordMinor = true;
                                                      } },
                                         PanelState { "both-flags",
                                                      [](TavelinAudioProcessor& p)
                                                      {
                                                          p.broadcasting = true;
                                                          p.anotherListenerActive = true;
                                                          p.keyRoot = 7;
                                                          p.keyMinor = false;
                                                          p.chordRoot = 2;
                                                          p.chordMinor = true;
                                                      } }),
                         [](const testing::TestParamInfo<PanelState>& info)
                         {
                             auto name = std::string(info.param.name);
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "both-flags" becomes "both_flags" in the test's name.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_P(TavelinEditorPictures, MatchesItsReference)
{
    GetParam().arrange(processor);
    // Created after the state is arranged, and destroyed at the end of the body, before the
    // fixture's processor.
    const std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    EXPECT_TRUE(matchesReference(renderComponent(*editor), juce::String("tavelin/") + GetParam().name));
    // The same editor is drawn again at twice the scale, so each state needs two references, such
    // as "tavelin/broadcasting" and "tavelin/broadcasting@2x".
    EXPECT_TRUE(matchesReference(renderComponent(*editor, 2.0f), juce::String("tavelin/") + GetParam().name + "@2x"));
}
} // namespace
