/*
 * Paints JUCE's buttons, toggles, text editors, combo boxes and rotary sliders in the suite's
 * colours and fonts. The constructor sets colour ids for parts that JUCE's own code paints, such
 * as popup menus and the caret; the overrides paint the rest on each repaint. They keep nothing
 * between calls and read size, toggle state and focus from the arguments or the widget. Outline
 * seeds come from the widget's size, so a repaint at the same size asks makeWobblyRectPath for the
 * same shape.
 */
#include "BrantavoxLookAndFeel.h"

#include "Palette.h"
#include "PanelFonts.h"
#include "WobblyPaths.h"

#include <algorithm>
#include <cmath>

namespace
{
// The one widget that carries the recording colour.
const juce::String recordComponentId { "record" };

constexpr float outlineAmplitude = 0.8f;
constexpr float outlineStep = 10.0f;

void strokeHairline(juce::Graphics& g, const juce::Path& path)
{
    g.strokePath(path, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void strokeArc(juce::Graphics& g, const juce::Path& arc, float thickness, juce::Colour colour)
{
    g.setColour(colour);
    g.strokePath(arc, juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// The well inside a widget's edges, half a pixel in so a one-pixel line lands on whole pixels.
juce::Rectangle<float> insetWell(int width, int height)
{
    // A width of 100 gives a well from 0.5 to 99.5. The clamp makes a zero-sized widget an empty
    // well instead of one with negative size.
    return { 0.5f, 0.5f, static_cast<float>(std::max(width - 1, 0)), static_cast<float>(std::max(height - 1, 0)) };
}

std::uint32_t seedOf(int value) { return static_cast<std::uint32_t>(value); }
} // namespace

BrantavoxLookAndFeel::BrantavoxLookAndFeel()
{
    setColour(juce::PopupMenu::backgroundColourId, Palette::plum);
    setColour(juce::PopupMenu::textColourId, Palette::cream);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, Palette::pink.withAlpha(0.22f));
    setColour(juce::PopupMenu::highlightedTextColourId, Palette::cream);
    setColour(juce::ComboBox::textColourId, Palette::cream);
    setColour(juce::Slider::textBoxTextColourId, Palette::cream);
    setColour(juce::TextEditor::textColourId, Palette::cream);
    setColour(juce::TextEditor::highlightColourId, Palette::amber.withAlpha(0.3f));
    setColour(juce::CaretComponent::caretColourId, Palette::amber);
}

BrantavoxLookAndFeel::~BrantavoxLookAndFeel() = default;

void BrantavoxLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                bool highlighted, bool down)
{
    const int w = button.getWidth();
    const int h = button.getHeight();
    const auto well = insetWell(w, h);

    // A toggled button ends here as a plain pink block, without outline, hover or pressed look.
    if (button.getToggleState())
    {
        g.setColour(Palette::pink);
        g.fillRect(well);
        return;
    }

    if (highlighted || down)
    {
        g.setColour(Palette::plum);
        g.fillRect(well);
    }
    // Only hover brightens the outline; a button held down without it gets the plum fill and the
    // grey line.
    g.setColour(highlighted ? Palette::amber.withAlpha(0.8f) : Palette::grey.withAlpha(0.7f));
    // An 80 by 24 button gives the seed 7 * 80 + 24 + 900 = 1484. Hover and press leave it alone,
    // so they change the colour of the outline and not its shape.
    strokeHairline(g, makeWobblyRectPath(well, seedOf(7 * w + h + 900), outlineAmplitude, outlineStep));
}

void BrantavoxLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour(Palette::cream);
    g.setFont(PanelFonts::body(13.0f, 600));
    g.drawText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void BrantavoxLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const int w = button.getWidth();
    const int h = button.getHeight();
    const float centreX = 7.0f;
    const float centreY = static_cast<float>(h) * 0.5f;

    juce::Path diamond;
    diamond.addQuadrilateral(centreX, centreY - 5.0f, centreX + 5.0f, centreY, centreX, centreY + 5.0f, centreX - 5.0f,
                             centreY);

    const auto accent = button.getComponentID() == recordComponentId ? Palette::magenta : Palette::amber;
    if (button.getToggleState())
    {
        auto glow = diamond;
        // Scaling about the diamond's own centre keeps the glow concentric, and filling it first
        // leaves the solid mark on top.
        glow.applyTransform(juce::AffineTransform::scale(1.7f, 1.7f, centreX, centreY));
        g.setColour(accent.withAlpha(0.3f));
        g.fillPath(glow);
        g.setColour(accent);
        g.fillPath(diamond);
        // Stays set for the text drawn after the branch; the other branch ends with grey for the
        // same reason.
        g.setColour(Palette::cream);
    }
    else
    {
        g.setColour(highlighted ? Palette::cream : Palette::grey);
        g.strokePath(diamond, juce::PathStrokeType(1.1f));
        g.setColour(Palette::grey);
    }

    g.setFont(PanelFonts::body(13.0f, 400));
    g.drawText(button.getButtonText(), juce::Rectangle<int> { 22, 0, w - 22, h }, juce::Justification::centredLeft,
               true);
}

void BrantavoxLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour(Palette::nearBlack);
    g.fillRect(0, 0, width, height);
}

void BrantavoxLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The true argument also counts focus held by a child of the editor.
    g.setColour(editor.hasKeyboardFocus(true) ? Palette::amber : Palette::line);
    const juce::Rectangle<float> well { 0.5f, 0.5f, static_cast<float>(width - 1), static_cast<float>(height - 1) };
    strokeHairline(g, makeWobblyRectPath(well, seedOf(width + 970), outlineAmplitude, outlineStep));
}

juce::Font BrantavoxLookAndFeel::getPopupMenuFont() { return PanelFonts::body(13.0f, 400); }

void BrantavoxLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                        juce::ComboBox&)
{
    g.setColour(Palette::nearBlack);
    g.fillRect(0, 0, width, height);

    g.setColour(Palette::line);
    strokeHairline(g, makeWobblyRectPath(insetWell(width, height), seedOf(3 * width + height + 950), outlineAmplitude,
                                         outlineStep));

    const float arrowX = static_cast<float>(width - 13);
    const float middle = static_cast<float>(height) / 2.0f;
    juce::Path arrow;
    arrow.addTriangle(arrowX - 4.0f, middle - 2.5f, arrowX + 4.0f, middle - 2.5f, arrowX, middle + 3.5f);
    g.setColour(Palette::amber);
    g.fillPath(arrow);
}

juce::Font BrantavoxLookAndFeel::getComboBoxFont(juce::ComboBox&) { return PanelFonts::body(13.0f, 600); }

void BrantavoxLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The label ends at 10 + width - 34 = width - 24, 7 pixels short of the arrow that
    // drawComboBox paints from width - 17 to width - 9. Moving one means checking the other.
    label.setBounds(10, 1, box.getWidth() - 34, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

void BrantavoxLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                            float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Four pixels stay free on each side. The smaller side sets the size while the centre uses
    // both, so the dial stays round and centred: 100 by 64 gives a size of 56 and a radius of 28.
    const float w8 = static_cast<float>(std::max(width - 8, 0));
    const float h8 = static_cast<float>(std::max(height - 8, 0));
    const float size = std::min(w8, h8);
    const float cx = static_cast<float>(x) + 4.0f + w8 / 2.0f;
    const float cy = static_cast<float>(y) + 4.0f + h8 / 2.0f;
    const float radius = size / 2.0f;
    const float arcRadius = radius - 2.0f;
    const float thickness = std::max(size * 0.065f, 3.0f);
    // Linear from start to end as sliderPos goes from 0 to 1: between 1.2 pi and 2.8 pi, a
    // position of 0.5 gives 2 pi, straight up.
    const float valueAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    juce::Path track;
    track.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    strokeArc(g, track, thickness, Palette::line);

    juce::Path value;
    value.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, valueAngle, true);
    // The wider translucent stroke goes down first and shows as a glow 1.5 pixels past each side
    // of the solid arc.
    strokeArc(g, value, thickness + 3.0f, Palette::amber.withAlpha(0.28f));
    strokeArc(g, value, thickness, Palette::amber);

    const float knob = radius * 0.72f;
    // The gradient is radial, centred half a knob radius above the middle, and reaches its end
    // colour at the knob's lowest point.
    g.setGradientFill(
        juce::ColourGradient(Palette::dark, cx, cy - 0.5f * knob, Palette::nearBlack, cx, cy + knob, true));
    g.fillEllipse(cx - knob, cy - knob, 2.0f * knob, 2.0f * knob);
    g.setColour(Palette::line);
    g.drawEllipse(cx - knob, cy - knob, 2.0f * knob, 2.0f * knob, 1.0f);

    // Angles run clockwise from twelve o'clock, as in addCentredArc, so x takes the sine and y the
    // negated cosine. The pointer and the end of the value arc therefore agree.
    const float sine = std::sin(valueAngle);
    const float cosine = std::cos(valueAngle);
    g.setColour(Palette::cream.withMultipliedAlpha(slider.isEnabled() ? 1.0f : 0.4f));
    g.drawLine(cx + sine * 0.15f * knob, cy - cosine * 0.15f * knob, cx + sine * 0.88f * knob,
               cy - cosine * 0.88f * knob, 2.0f);
}
