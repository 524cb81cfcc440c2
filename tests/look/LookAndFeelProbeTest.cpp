// BrantavoxLookAndFeel drawn off screen, widget by widget, probed where its geometry fixes a colour.

#include "BrantavoxLookAndFeel.h"

#include "ComponentPicture.h"
#include "ExpectedPalette.h"

#include <gtest/gtest.h>

namespace
{
using namespace ExpectedPalette;

class LookAndFeelProbes : public testing::Test
{
protected:
    // The widget sized and given the look, drawn over the editor background.
    juce::Image draw(juce::Component& widget, int width, int height)
    {
        widget.setLookAndFeel(&look);
        widget.setSize(width, height);
        juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.fillAll(background);
        widget.paintEntireComponent(g, true);
        widget.setLookAndFeel(nullptr);
        return image;
    }

    // A button painted as if the mouse were over it or pressing it.
    juce::Image drawButtonAs(juce::Button& button, int width, int height, bool highlighted, bool down)
    {
        button.setLookAndFeel(&look);
        button.setSize(width, height);
        juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.fillAll(background);
        if (auto* toggle = dynamic_cast<juce::ToggleButton*>(&button))
            look.drawToggleButton(g, *toggle, highlighted, down);
        else
            look.drawButtonBackground(g, button, juce::Colours::green, highlighted, down);
        button.setLookAndFeel(nullptr);
        return image;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    BrantavoxLookAndFeel look;
};

TEST_F(LookAndFeelProbes, SetsTheNineColours)
{
    EXPECT_EQ(look.findColour(juce::PopupMenu::backgroundColourId), plum);
    EXPECT_EQ(look.findColour(juce::PopupMenu::textColourId), cream);
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId), pink.withAlpha(juce::uint8(56)));
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedTextColourId), cream);
    EXPECT_EQ(look.findColour(juce::ComboBox::textColourId), cream);
    EXPECT_EQ(look.findColour(juce::Slider::textBoxTextColourId), cream);
    EXPECT_EQ(look.findColour(juce::TextEditor::textColourId), cream);
    // 0.3 x 255 = 76.5, which in single precision lands just below the half: 76.
    EXPECT_EQ(look.findColour(juce::TextEditor::highlightColourId), amber.withAlpha(juce::uint8(76)));
    EXPECT_EQ(look.findColour(juce::CaretComponent::caretColourId), amber);
    // Everything else keeps the framework's scheme.
    EXPECT_EQ(look.findColour(juce::ComboBox::backgroundColourId),
              juce::LookAndFeel_V4().findColour(juce::ComboBox::backgroundColourId));
}

TEST_F(LookAndFeelProbes, FontsAreBarlowCondensedAt14_82)
{
    juce::ComboBox box;
    const auto popup = look.getPopupMenuFont();
    const auto combo = look.getComboBoxFont(box);
    EXPECT_FLOAT_EQ(popup.getHeight(), 14.82f);
    EXPECT_FLOAT_EQ(combo.getHeight(), 14.82f);
    EXPECT_EQ(popup.getTypefaceName(), "Barlow Condensed");
    EXPECT_EQ(popup.getTypefaceStyle(), "Regular");
    EXPECT_EQ(combo.getTypefaceStyle(), "SemiBold");
}

TEST_F(LookAndFeelProbes, TextButtonFillsFollowItsState)
{
    juce::TextButton button;
    // Idle: no fill, the background shows inside the outline.
    EXPECT_TRUE(pixelIs(drawButtonAs(button, 80, 28, false, false), { 40, 14 }, background, 0));
    // Hovered or pressed: plum.
    EXPECT_TRUE(pixelIs(drawButtonAs(button, 80, 28, true, false), { 40, 14 }, plum, 0));
    EXPECT_TRUE(pixelIs(drawButtonAs(button, 80, 28, false, true), { 40, 14 }, plum, 0));
    // Toggled on: pink to within the half pixel at the edge, with no outline.
    button.setToggleState(true, juce::dontSendNotification);
    const auto on = drawButtonAs(button, 80, 28, true, true);
    EXPECT_TRUE(pixelIs(on, { 40, 14 }, pink, 0));
    EXPECT_TRUE(pixelIs(on, { 1, 1 }, pink, 0));
    EXPECT_TRUE(pixelIs(on, { 40, 1 }, pink, 0));
}

TEST_F(LookAndFeelProbes, TextButtonOutlineIsGreyIdleAndAmberHovered)
{
    juce::TextButton button;
    // The top-left corner of the outline lies exactly at (0.5, 0.5): pixel (0, 0) is on the line.
    const auto idle = drawButtonAs(button, 80, 28, false, false);
    EXPECT_TRUE(pixelIs(idle, { 0, 0 }, background.interpolatedWith(grey, 0.7f), 40));
    const auto hovered = drawButtonAs(button, 80, 28, true, false);
    EXPECT_TRUE(pixelIs(hovered, { 0, 0 }, plum.interpolatedWith(amber, 0.8f), 40));
    const auto pressed = drawButtonAs(button, 80, 28, false, true);
    EXPECT_TRUE(pixelIs(pressed, { 0, 0 }, plum.interpolatedWith(grey, 0.7f), 40));
}

TEST_F(LookAndFeelProbes, ToggleMarkIsAFilledDiamondWithGlowWhenOn)
{
    juce::ToggleButton toggle("Formants");
    toggle.setToggleState(true, juce::dontSendNotification);
    const auto on = drawButtonAs(toggle, 120, 24, false, false);
    // Diamond centred on (7, 12), 5 to each corner; the glow reaches 8.5.
    EXPECT_TRUE(pixelIs(on, { 6, 11 }, amber, 0));
    EXPECT_TRUE(pixelIs(on, { 7, 12 }, amber, 0));
    EXPECT_TRUE(pixelIs(on, { 6, 4 }, background.interpolatedWith(amber, 0.3f), 8));
    EXPECT_TRUE(pixelIs(on, { 6, 1 }, background, 0));
}

TEST_F(LookAndFeelProbes, RecordToggleTakesMagenta)
{
    juce::ToggleButton record("Record MIDI");
    record.setComponentID("record");
    record.setToggleState(true, juce::dontSendNotification);
    const auto on = drawButtonAs(record, 120, 24, false, false);
    EXPECT_TRUE(pixelIs(on, { 6, 11 }, magenta, 0));
    EXPECT_TRUE(pixelIs(on, { 6, 4 }, background.interpolatedWith(magenta, 0.3f), 8));

    // Any other ID, the case differing too, keeps amber.
    record.setComponentID("Record");
    EXPECT_TRUE(pixelIs(drawButtonAs(record, 120, 24, false, false), { 6, 11 }, amber, 0));
}

TEST_F(LookAndFeelProbes, ToggleOffIsAnOutlinedDiamond)
{
    juce::ToggleButton toggle("Formants");
    const auto idle = drawButtonAs(toggle, 120, 24, false, false);
    EXPECT_TRUE(pixelIs(idle, { 6, 11 }, background, 0));
    // The left corner (2, 12): the 1.1 stroke covers the pixel left of it in part.
    EXPECT_GT(idle.getPixelAt(2, 11).getRed(), background.getRed() + 40);
    const auto hovered = drawButtonAs(toggle, 120, 24, true, false);
    EXPECT_GT(hovered.getPixelAt(2, 11).getRed(), idle.getPixelAt(2, 11).getRed());
    EXPECT_TRUE(pixelIs(hovered, { 6, 11 }, background, 0));
}

TEST_F(LookAndFeelProbes, ComboBoxIsADarkWellWithAnAmberArrow)
{
    juce::ComboBox box;
    box.addItem("Major", 1);
    box.setSelectedId(1, juce::dontSendNotification);
    const auto image = draw(box, 140, 28);
    // The arrow's centre at (140 - 13, 14): between y 11.5 and 17.5, 8 wide at the top.
    EXPECT_TRUE(pixelIs(image, { 126, 13 }, amber, 0));
    EXPECT_TRUE(pixelIs(image, { 126, 18 }, nearBlack, 0));
    EXPECT_TRUE(pixelIs(image, { 100, 20 }, nearBlack, 0));
}

TEST_F(LookAndFeelProbes, ComboBoxTextSitsInsideTheWell)
{
    juce::ComboBox box;
    box.setLookAndFeel(&look);
    box.setSize(140, 28);
    const auto* label = dynamic_cast<juce::Label*>(box.getChildComponent(0));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getBounds(), juce::Rectangle<int>(10, 1, 106, 26));
    EXPECT_FLOAT_EQ(label->getFont().getHeight(), 14.82f);
    EXPECT_EQ(label->getFont().getTypefaceStyle(), "SemiBold");
    box.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelProbes, TextEditorIsADarkWellWithALineOutlineWithoutFocus)
{
    juce::TextEditor editor;
    const auto image = draw(editor, 160, 28);
    EXPECT_TRUE(pixelIs(image, { 80, 14 }, nearBlack, 0));
    EXPECT_TRUE(pixelIs(image, { 0, 0 }, line, 24));
}

TEST_F(LookAndFeelProbes, RotarySliderDrawsTrackValueArcKnobAndPointer)
{
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setRange(0.0, 1.0);
    slider.setValue(0.5, juce::dontSendNotification);
    const float pi = juce::MathConstants<float>::pi;
    slider.setRotaryParameters(1.25f * pi, 2.75f * pi, true);
    const auto image = draw(slider, 88, 88);
    // size 80, centre (44, 44), radius 40, arc radius 38, thickness 5.2, knob radius 28.8. Half way
    // the value angle points straight up: the arc at (44, 6) is amber, the pointer runs from
    // y 39.7 up to y 18.7.
    EXPECT_TRUE(pixelIs(image, { 44, 6 }, amber, 0));
    EXPECT_TRUE(pixelIs(image, { 43, 30 }, cream, 60));
    // The track (the line colour) on the right-hand half, not reached by the value.
    EXPECT_TRUE(pixelIs(image, { 82, 44 }, line, 0));
    EXPECT_TRUE(pixelIs(image, { 6, 44 }, amber, 0));
    // Knob: the gradient's inner colour near (44, 29.6), beside the pointer, its outer colour
    // toward the bottom edge (1.5 knob radii away).
    EXPECT_TRUE(pixelIs(image, { 47, 29 }, dark, 8));
    EXPECT_TRUE(pixelIs(image, { 44, 71 }, nearBlack, 8));

    slider.setEnabled(false);
    const auto disabled = draw(slider, 88, 88);
    EXPECT_TRUE(pixelIs(disabled, { 44, 6 }, amber, 0));
    EXPECT_LT(disabled.getPixelAt(43, 30).getRed(), image.getPixelAt(43, 30).getRed() - 60);
}

TEST_F(LookAndFeelProbes, TinyRotarySliderDrawsNoArcs)
{
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setValue(0.5, juce::dontSendNotification);
    // 12 x 12: size 4, arc radius 0. Only the knob (radius 1.44) and its outline can show.
    const auto image = draw(slider, 12, 12);
    for (int x = 0; x < 12; ++x)
    {
        EXPECT_TRUE(pixelIs(image, { x, 0 }, background, 0));
        EXPECT_TRUE(pixelIs(image, { x, 11 }, background, 0));
    }
}
} // namespace
