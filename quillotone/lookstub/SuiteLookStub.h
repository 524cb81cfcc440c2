/*
 * Supplies colours, fonts and simple drawing helpers as inline definitions, so several source
 * files can include them without duplicate symbols. Unnamed parameters have no effect: the wobbly
 * path is a plain rectangle and the sketch panel a flat fill.
 */
#pragma once
// Temporary stand-in for the suite look library until it is merged.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Palette
{
// Colours are written as ARGB; the leading ff makes each one opaque.
inline const juce::Colour nearBlack { 0xff0f070e };
inline const juce::Colour background { 0xff180d17 };
inline const juce::Colour plum { 0xff241a23 };
inline const juce::Colour cream { 0xfff7f3eb };
inline const juce::Colour grey { 0xffb0a3ad };
inline const juce::Colour line { 0xff31242f };
inline const juce::Colour dark { 0xff2d2030 };
inline const juce::Colour pink { 0xffef45a0 };
inline const juce::Colour orange { 0xfff5793a };
inline const juce::Colour magenta { 0xffca2986 };
inline const juce::Colour amber { 0xffe9b94d };
} // namespace Palette

namespace PanelFonts
{
// Weights from 600 up become bold and lower ones plain. The height is enlarged, so 10 gives 11.4,
// as in italic; mono and display use it unchanged.
inline juce::Font body(float h, int weight)
{
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), h * 1.14f,
                      weight >= 600 ? juce::Font::bold : juce::Font::plain);
}
inline juce::Font mono(float h, bool bold)
{
    return juce::Font(juce::Font::getDefaultMonospacedFontName(), h, bold ? juce::Font::bold : juce::Font::plain);
}
inline juce::Font display(float h)
{
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), h, juce::Font::bold);
}
inline juce::Font italic(float h)
{
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), h * 1.14f, juce::Font::italic);
}
} // namespace PanelFonts

inline juce::Path makeWobblyRectPath(juce::Rectangle<float> r, unsigned, float, float)
{
    juce::Path p;
    p.addRectangle(r);
    return p;
}
inline void drawSketchPanel(juce::Graphics& g, juce::Rectangle<float> r, int, juce::Colour fill)
{
    g.setColour(fill);
    g.fillRect(r);
}
// Draws the title in whatever font is already set on g, starting 48 pixels from the left edge.
inline void drawPanelHeader(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title,
                            const juce::String&)
{
    g.setColour(Palette::cream);
    g.drawText(title.toUpperCase(), area.withTrimmedLeft(48), juce::Justification::centredLeft);
}
inline juce::String keyName(int root, bool minor)
{
    static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Negative roots leave here, before the table is indexed. Larger ones wrap by octave: 14
    // becomes 2, so a minor key reads "D min".
    if (root < 0)
        return "--";
    return juce::String(names[((root % 12) + 12) % 12]) + (minor ? " min" : " maj");
}
// Overrides nothing, so components keep JUCE's V4 look.
class BrantavoxLookAndFeel : public juce::LookAndFeel_V4
{
};
