/*
 * Stacks a panel's header, captions and values by cutting each strip off the top of a rectangle
 * the caller shares by reference. The order of calls is therefore the order on screen, and each
 * call moves the start of the next. The status row differs: it takes its rectangle by value and
 * leaves the caller's layout alone.
 */
#include "PanelRows.h"

#include "Palette.h"
#include "PanelDrawing.h"
#include "PanelFonts.h"

#include <algorithm>

namespace
{
constexpr int headerHeight = 40;
constexpr int labelGap = 14;
constexpr int labelHeight = 14;
constexpr int valueHeight = 26;
constexpr int statusTextIndent = 16;
} // namespace

void drawHeaderBand(juce::Graphics& g, juce::Rectangle<int>& area, const juce::String& title, const juce::String& badge)
{
    drawPanelHeader(g, area.removeFromTop(headerHeight), title, badge);
}

void LabelRow::operator()(const juce::String& text) const
{
    // Const covers the reference and not the rectangle behind it, so the caller's content shrinks.
    // A caption takes 14 + 14 = 28 pixels, and a value below it 26 more.
    content.removeFromTop(labelGap);
    g.setColour(Palette::grey);
    g.setFont(PanelFonts::body(10.0f, 600));
    g.drawText(text, content.removeFromTop(labelHeight), juce::Justification::centredLeft, true);
}

void ValueRow::operator()(const juce::String& text, juce::Colour colour) const
{
    g.setColour(colour);
    g.setFont(PanelFonts::display(24.0f));
    g.drawText(text, content.removeFromTop(valueHeight), juce::Justification::centredLeft, true);
}

void drawStatusRow(juce::Graphics& g, juce::Rectangle<int> row, bool active, const juce::String& text)
{
    const auto colour = active ? Palette::pink : Palette::grey;
    g.setColour(colour);

    const float left = static_cast<float>(row.getX());
    // Centres the 9-pixel dot: a row at 0 with height 20 gives 10 - 4.5 = 5.5.
    const float top = static_cast<float>(row.getY() + row.getHeight() / 2) - 4.5f;
    if (active)
        g.fillEllipse(left, top, 9.0f, 9.0f);
    else
        g.drawEllipse(left + 0.5f, top + 0.5f, 8.0f, 8.0f, 1.2f);

    g.setFont(PanelFonts::body(12.0f, 400));
    g.drawText(text,
               juce::Rectangle<int> { row.getX() + statusTextIndent, row.getY(),
                                      std::max(0, row.getWidth() - statusTextIndent), row.getHeight() },
               juce::Justification::centredLeft, true);
}
