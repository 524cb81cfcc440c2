/*
 * Draws the suite's sketched panel, emblem and header straight into the caller's Graphics. The
 * header calls the emblem, which strokes a spiral and fills rays around it, then adds title, badge
 * and underline. The functions share no state, but each leaves its last colour set in the
 * Graphics, and the header its last font too, so callers set their own before drawing on.
 */
#include "PanelDrawing.h"

#include "Palette.h"
#include "PanelFonts.h"
#include "WobblyPaths.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;

void strokeHairline(juce::Graphics& g, const juce::Path& path)
{
    g.strokePath(path, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

// Joins 141 points with straight segments. Angle and distance both grow with the fraction, so the
// arms are evenly spaced: a radius of 8 ends 5 pixels from the centre after 3.2 turns.
juce::Path makeSpiral(float centreX, float centreY, float radius)
{
    constexpr int lastPoint = 140;
    constexpr float turns = 3.2f;
    juce::Path spiral;
    for (int i = 0; i <= lastPoint; ++i)
    {
        const float fraction = static_cast<float>(i) / static_cast<float>(lastPoint);
        const float angle = fraction * turns * twoPi;
        const float distance = (radius - 3.0f) * fraction;
        const juce::Point<float> point { centreX + std::cos(angle) * distance, centreY + std::sin(angle) * distance };
        if (i == 0)
            spiral.startNewSubPath(point);
        else
            spiral.lineTo(point);
    }
    return spiral;
}

void fillRays(juce::Graphics& g, float centreX, float centreY, float radius)
{
    constexpr int rayCount = 14;
    constexpr float raySpread = 0.16f;
    const auto at = [&](float angle, float distance) {
        return juce::Point<float> { centreX + std::cos(angle) * distance, centreY + std::sin(angle) * distance };
    };
    for (int j = 0; j < rayCount; ++j)
    {
        const float a = static_cast<float>(j) / static_cast<float>(rayCount) * twoPi;
        const float b = a + raySpread;
        juce::Path ray;
        // Two corners share angle a and the third sits at the later angle b, which makes each ray
        // lean. With a radius of 8 the rays reach from 12 to 17 pixels out.
        ray.addTriangle(at(a, radius + 4.0f), at(a, radius + 9.0f), at(b, radius + 4.0f));
        g.fillPath(ray);
    }
}
} // namespace

void drawSketchPanel(juce::Graphics& g, juce::Rectangle<float> rect, int seed, juce::Colour fill)
{
    g.setColour(fill);
    g.fillRect(rect);
    g.setColour(Palette::cream.withAlpha(0.24f));
    const juce::Rectangle<float> inner { rect.getX() + 0.5f, rect.getY() + 0.5f, std::max(rect.getWidth() - 1.0f, 0.0f),
                                         std::max(rect.getHeight() - 1.0f, 0.0f) };
    // The caller's seed picks the outline, and converting a negative one to unsigned is well
    // defined.
    strokeHairline(g, makeWobblyRectPath(inner, static_cast<std::uint32_t>(seed), 1.1f, 14.0f));
}

void drawEmblem(juce::Graphics& g, float centreX, float centreY, float radius, juce::Colour colour)
{
    g.setColour(colour);
    g.strokePath(makeSpiral(centreX, centreY, radius),
                 juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    fillRays(g, centreX, centreY, radius);
}

void drawPanelHeader(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title, const juce::String& badge)
{
    const int x = area.getX();
    const int y = area.getY();
    const int w = area.getWidth();
    const int h = area.getHeight();

    // The rays reach 8 + 9 = 17 pixels from the centre, so the emblem ends at x + 41, clear of the
    // title at x + 48.
    drawEmblem(g, static_cast<float>(x + 24), static_cast<float>(y + h / 2), 8.0f, Palette::amber.withAlpha(0.55f));

    g.setColour(Palette::cream);
    g.setFont(PanelFonts::display(static_cast<float>(h) * 0.5f).withExtraKerningFactor(0.03f));
    g.drawText(title.toUpperCase(), juce::Rectangle<int> { x + 48, y, std::max(0, w - 48), h },
               juce::Justification::centredLeft, true);

    g.setColour(Palette::grey);
    g.setFont(PanelFonts::mono(9.0f, true).withExtraKerningFactor(0.16f));
    g.drawText(badge, juce::Rectangle<int> { x, y, std::max(0, w - 16), h }, juce::Justification::centredRight, true);

    g.setColour(Palette::amber.withAlpha(0.6f));
    // Half a pixel above the bottom edge centres the one-pixel line on the last pixel row: y 0 and
    // h 40 give 39.5.
    const float underlineY = static_cast<float>(y + h) - 0.5f;
    strokeHairline(g, makeWobblyLinePath({ static_cast<float>(x), underlineY },
                                         { static_cast<float>(x + w), underlineY }, 19u, 0.9f, 12.0f));
}
