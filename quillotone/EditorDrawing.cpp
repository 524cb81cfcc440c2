/*
 * Turns plain readings such as pitch, peak level, gate threshold and song key into texts, colours
 * and rectangles, and paints them. The pitch panel is first cut into rows by layoutPitchPanel, and
 * the note, scale, needle and meter are then all placed from those rows, so they move together
 * when the panel changes. Small functions without a Graphics argument work out the values, and the
 * paint functions only draw what these return. Nothing is remembered between calls.
 */
#include "EditorDrawing.h"

#include "GateThreshold.h"
#include "KeyName.h"
#include "NoteNumbers.h"
#include "Palette.h"
#include "PanelDrawing.h"
#include "PanelFonts.h"

#include <algorithm>
#include <cmath>

namespace
{
// Within this many cents of the note the singer is in tune.
constexpr float inTuneCents = 8.0f;

// This is -80 dB as a linear peak, since 20 * log10(0.0001) = -80. It has to agree with
// meterFloorDb, or the level would jump where inputLevelDb switches to the floor.
constexpr float silentPeak = 0.0001f;
constexpr float meterFloorDb = -80.0f;

constexpr float noteFontHeight = 46.0f;
constexpr float centsFontHeight = 14.0f;
constexpr float scaleFontHeight = 9.0f;
constexpr float titleFontHeight = 10.0f;
constexpr int titleWeight = 600;
constexpr float statusFontHeight = 12.0f;
constexpr int statusWeight = 400;
constexpr float valueFontHeight = 12.0f;
constexpr int valueTextHeight = 16;
constexpr int versionLineHeight = 14;

constexpr int pitchPanelSeed = 31;

void drawLeft(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area)
{
    g.drawText(text, area, juce::Justification::centredLeft, true);
}

// Draws eleven ticks, 10 cents apart, with a wider amber mark at 0. The 2-unit inset on both sides
// is the same as in needleBounds; changing one alone would put the needle off its tick.
void paintCentsScale(juce::Graphics& g, const PitchPanelRows& rows)
{
    const float span = std::max(rows.width - 4.0f, 0.0f);
    const float origin = rows.left + 2.0f;
    g.setColour(Palette::grey.withAlpha(0.32f));
    for (int i = 0; i <= 10; ++i)
        g.fillRect(juce::Rectangle<float>(origin + (static_cast<float>(i) / 10.0f) * span, rows.ticks.getY(), 1.0f,
                                          rows.ticks.getHeight()));
    g.setColour(Palette::amber.withAlpha(0.7f));
    g.fillRect(juce::Rectangle<float>(origin + span / 2.0f - 1.0f, rows.ticks.getY() - 2.0f, 2.0f,
                                      rows.ticks.getHeight() + 4.0f));

    g.setColour(Palette::grey);
    g.setFont(PanelFonts::mono(scaleFontHeight, false));
    g.drawText("-50", rows.labels, juce::Justification::centredLeft, true);
    g.drawText("CENTS", rows.labels, juce::Justification::centred, true);
    g.drawText("+50", rows.labels, juce::Justification::centredRight, true);
}

void paintNote(juce::Graphics& g, const PitchPanelRows& rows, const PitchReading& reading)
{
    const auto colour = noteColour(reading.voiced, reading.cents);
    const auto noteFont = PanelFonts::display(noteFontHeight);
    const auto centsFont = PanelFonts::mono(centsFontHeight, false);
    const auto cents = centsText(reading.cents);

    // Note and cents form one group centred on the panel.
    const float noteWidth = measureTextWidth(noteFont, reading.noteText);
    // Without a voiced pitch the cents take no width, so the note text alone is centred.
    const float centsWidth = reading.voiced ? measureTextWidth(centsFont, cents) : 0.0f;
    const float groupWidth = reading.voiced ? noteWidth + 8.0f + centsWidth : noteWidth;
    const float left = rows.left + rows.width / 2.0f - groupWidth / 2.0f;

    g.setColour(colour);
    g.setFont(noteFont);
    // The spare units here and for the cents keep a text that just fits from being cut short with
    // an ellipsis.
    drawLeft(g, reading.noteText, { left, rows.note.getY(), noteWidth + 2.0f, rows.note.getHeight() });
    if (reading.voiced)
    {
        g.setFont(centsFont);
        drawLeft(g, cents, { left + noteWidth + 8.0f, rows.note.getY(), centsWidth + 4.0f, rows.note.getHeight() });
    }
}

void paintMeter(juce::Graphics& g, const PitchPanelRows& rows, float peak, float gateDb)
{
    const float levelDb = inputLevelDb(peak);
    g.setColour(Palette::dark);
    g.fillRect(rows.meter);
    g.setColour(Palette::amber);
    g.fillRect(meterFill(rows, levelDb));

    // Drawn after the fill so that the marker stays visible when the level passes the threshold.
    if (const auto marker = gateMarker(rows, gateDb))
    {
        g.setColour(Palette::cream.withAlpha(0.8f));
        g.fillRect(*marker);
    }

    g.setColour(Palette::grey);
    g.setFont(PanelFonts::mono(scaleFontHeight, false));
    g.drawText("INPUT PEAK", rows.peakText, juce::Justification::centredLeft, true);
    g.drawText(peakText(levelDb), rows.peakText, juce::Justification::centredRight, true);
}
} // namespace

juce::String pitchToNoteText(float hz, float& cents)
{
    // Written as a negated comparison so that NaN also ends up here, along with zero and negative
    // pitches.
    if (!(hz > 0.0f))
    {
        cents = 0.0f;
        return "--";
    }
    // Note 69 is A4 at 440 Hz, with 12 notes to the octave. For 450 Hz this gives about 69.39, so
    // the nearest note is 69, the deviation about +39 cents, and the octave 69 / 12 - 1 = 4.
    const float midi = 12.0f * std::log2(hz / 440.0f) + 69.0f;
    const long note = std::lround(midi);
    cents = (midi - static_cast<float>(note)) * 100.0f;
    return juce::String(pitchClassName(note)) + juce::String(note / 12 - 1);
}

float measureTextWidth(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    // Whitespace has to count, because paintSongStatus advances by this width and the status line
    // spaces its parts with runs of blanks.
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}

void drawSectionTitle(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title)
{
    const auto font = PanelFonts::body(titleFontHeight, titleWeight);
    const auto text = title.toUpperCase();
    const int textWidth = std::min(static_cast<int>(measureTextWidth(font, text)) + 3, area.getWidth());

    g.setColour(Palette::grey);
    g.setFont(font);
    g.drawText(text, area.withWidth(textWidth), juce::Justification::centredLeft, true);

    // The gap shrinks to whatever the text leaves, so the rule's width can reach 0 but never go
    // negative. In a 424-unit area with a textWidth of 63, the rule starts 73 units in and is 351
    // long.
    const int gap = std::min(area.getWidth() - textWidth, 10);
    g.setColour(Palette::line);
    g.fillRect(area.getX() + textWidth + gap, area.getY() + (area.getHeight() - 1) / 2,
               area.getWidth() - textWidth - gap, 1);
}

void drawValueText(juce::Graphics& g, const juce::Slider& slider, const juce::String& text)
{
    g.setColour(Palette::cream);
    g.setFont(PanelFonts::mono(valueFontHeight, false));
    g.drawText(text, valueTextArea(slider), juce::Justification::centred, true);
}

juce::Rectangle<int> valueTextArea(const juce::Slider& slider)
{
    // A knob at y = 400 with height 78 gets its text from 478 to 494, just above the label row
    // that starts at 500.
    return { slider.getX(), slider.getBottom(), slider.getWidth(), valueTextHeight };
}

juce::String amountText(float percent) { return juce::String(percent, 1) + " %"; }
juce::String speedText(float milliseconds) { return juce::String(juce::roundToInt(milliseconds)) + " ms"; }
juce::String gateText(float decibels) { return juce::String(decibels, 1) + " dB"; }

PitchPanelRows layoutPitchPanel(juce::Rectangle<int> panel)
{
    PitchPanelRows rows {};
    rows.left = static_cast<float>(panel.getX() + 16);
    rows.width = static_cast<float>(std::max(panel.getWidth() - 32, 0));

    // The rows and gaps below add up to 98 units, exactly what a panel 120 high leaves after its
    // 11-unit margins. In a lower panel the last rows shrink to nothing first.
    int free = std::max(panel.getHeight() - 22, 0);
    int top = panel.getY() + 11;
    // Each call moves top down and uses up free height, so the order of the calls is the order on
    // screen, and a call whose result is dropped is a gap.
    const auto take = [&](int wanted)
    {
        const int height = std::min(free, wanted);
        free -= height;
        const juce::Rectangle<float> row(rows.left, static_cast<float>(top), rows.width, static_cast<float>(height));
        top += height;
        return row;
    };
    rows.note = take(44);
    take(6);
    rows.ticks = take(12);
    rows.labels = take(12);
    take(6);
    rows.meter = take(6);
    rows.peakText = take(12);
    return rows;
}

juce::String centsText(float cents)
{
    return (cents > 0.0f ? "+" : "") + juce::String(juce::roundToInt(cents)) + juce::String::charToString(0x00a2);
}

juce::Colour noteColour(bool voiced, float cents)
{
    if (!voiced)
        return Palette::grey;
    // The comparison is strict: a deviation of exactly 8 cents, sharp or flat, is already orange.
    return std::abs(cents) < inTuneCents ? Palette::pink : Palette::orange;
}

juce::Rectangle<float> needleBounds(const PitchPanelRows& rows, float cents)
{
    const float span = std::max(rows.width - 4.0f, 0.0f);
    // Deviations beyond 50 cents stop at the ends of the scale. With left = 34 and width = 392,
    // +25 cents lies at 36 + 0.75 * 388 = 327.
    const float centre = rows.left + 2.0f + ((std::clamp(cents, -50.0f, 50.0f) + 50.0f) / 100.0f) * span;
    return { centre - 6.0f, rows.ticks.getY() + rows.ticks.getHeight() / 2.0f - 6.0f, 12.0f, 12.0f };
}

// The floor also keeps a peak of 0 away from the logarithm, which would give minus infinity. A
// peak of 0.5 reads about -6 dB.
float inputLevelDb(float peak) { return peak > silentPeak ? 20.0f * std::log10(peak) : meterFloorDb; }

juce::Rectangle<float> meterFill(const PitchPanelRows& rows, float levelDb)
{
    // Maps -80..0 dB to 0..1, so -20 dB fills three quarters; louder peaks stay at full width.
    const float fraction = std::clamp((levelDb - meterFloorDb) / -meterFloorDb, 0.0f, 1.0f);
    return rows.meter.withWidth(std::max(fraction * rows.width, 0.0f));
}

std::optional<juce::Rectangle<float>> gateMarker(const PitchPanelRows& rows, float gateDb)
{
    if (!(gateDb > gateAlwaysOpenDb))
        return std::nullopt;
    // Uses the same scale as meterFill, so the fill reaches the marker when the peak equals the
    // threshold. At -50 dB it is centred 37.5 % along the meter.
    const float x = rows.left + ((gateDb - meterFloorDb) / -meterFloorDb) * rows.width - 1.0f;
    return juce::Rectangle<float>(x, rows.meter.getY() - 2.0f, 2.0f, rows.meter.getHeight() + 4.0f);
}

juce::String peakText(float levelDb)
{
    // The meter's floor of -80 dB falls under this limit, so silence reads as minus infinity and
    // not as a number.
    if (levelDb <= gateAlwaysOpenDb)
        return "-inf dBFS";
    return juce::String(juce::roundToInt(levelDb)) + " dBFS";
}

void paintPitchPanel(juce::Graphics& g, juce::Rectangle<int> panel, const PitchReading& reading, float gateDb)
{
    drawSketchPanel(g, panel.toFloat(), pitchPanelSeed, Palette::plum);
    const auto rows = layoutPitchPanel(panel);
    paintNote(g, rows, reading);
    paintCentsScale(g, rows);
    // The needle goes over the finished scale, and is left out while unvoiced, when only the grey
    // note text shows.
    if (reading.voiced)
    {
        g.setColour(noteColour(true, reading.cents));
        g.fillEllipse(needleBounds(rows, reading.cents));
    }
    paintMeter(g, rows, reading.peak, gateDb);
}

std::vector<StatusSegment> songStatusSegments(const SongLinkReading& song)
{
    if (!song.connected)
        return { { "Tavelin not found. Add it to your master bus.", Palette::grey } };
    // The runs of spaces are part of the line's look.
    const StatusSegment connected { "Tavelin connected      ", Palette::grey };
    // A negative root means no key is known yet. It is checked before keyName is called, so that
    // function isn't given a negative key root.
    if (song.keyRoot < 0)
        return { connected, { "listening for the key...", Palette::grey } };
    return { connected,
             { keyName(song.keyRoot, song.keyMinor), Palette::cream },
             { "      now  ", Palette::grey },
             { keyName(song.chordRoot, song.chordMinor), Palette::pink } };
}

void paintSongStatus(juce::Graphics& g, juce::Rectangle<int> area, const SongLinkReading& song)
{
    const auto x = static_cast<float>(area.getX());
    const auto y = static_cast<float>(area.getY());
    const auto height = static_cast<float>(area.getHeight());

    g.setColour(song.connected ? Palette::pink : Palette::grey);
    g.fillEllipse(x, y + static_cast<float>(area.getHeight() / 2) - 4.5f, 9.0f, 9.0f);

    const auto font = PanelFonts::body(statusFontHeight, statusWeight);
    g.setFont(font);
    float cursor = x + 16.0f;
    for (const auto& segment : songStatusSegments(song))
    {
        const float width = measureTextWidth(font, segment.text);
        g.setColour(segment.colour);
        drawLeft(g, segment.text, { cursor, y, width + 4.0f, height });
        // Advances by the measured width alone; the 4 extra units only widen the drawing box, and
        // adding them here would open gaps between the segments.
        cursor += width;
    }
}

void paintVersionLine(juce::Graphics& g, juce::Rectangle<int> footer)
{
    g.setColour(Palette::grey);
    g.setFont(PanelFonts::mono(scaleFontHeight, false));
    g.drawText("Zellomar  v1.2.1", footer.withHeight(versionLineHeight), juce::Justification::centredRight, true);
}
