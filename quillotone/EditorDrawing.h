#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

// The pieces Quillotone's editor paints, each from plain values, with colours from Palette and
// fonts from PanelFonts. Everything is in the editor's logical units.

// Note name and octave of a pitch ("A4"), and its deviation in cents from that note (-50..50);
// "--" and 0 cents for a pitch at or below 0 Hz.
juce::String pitchToNoteText(float hz, float& cents);

// Width of the bounding box of one line of text in a font, whitespace included.
float measureTextWidth(const juce::Font& font, const juce::String& text);

// A section title in upper case followed by a one-unit rule to the right edge of the area.
void drawSectionTitle(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title);

// A value text in the 16 units under a knob.
void drawValueText(juce::Graphics& g, const juce::Slider& slider, const juce::String& text);

// Where drawValueText writes under a knob.
juce::Rectangle<int> valueTextArea(const juce::Slider& slider);

// The value texts of the three knobs: "90.0 %", "60 ms", "-50.0 dB".
juce::String amountText(float percent);
juce::String speedText(float milliseconds);
juce::String gateText(float decibels);

// The rows of the pitch panel, each taking its height from what is still free.
struct PitchPanelRows
{
    float left, width;
    juce::Rectangle<float> note, ticks, labels, meter, peakText;
};
PitchPanelRows layoutPitchPanel(juce::Rectangle<int> panel);

// The pitch display as the timer left it.
struct PitchReading
{
    juce::String noteText;
    float cents;
    bool voiced;
    float peak;

    bool operator==(const PitchReading&) const = default;
};

// "+12¢", "-8¢", "0¢".
juce::String centsText(float cents);

// The note is drawn in pink while voiced within 8 cents, orange while voiced otherwise, else grey.
juce::Colour noteColour(bool voiced, float cents);

// The needle: a 12 x 12 circle on its point of the cents scale.
juce::Rectangle<float> needleBounds(const PitchPanelRows& rows, float cents);

// Input level of a linear peak in dB, -80 for 0.0001 and below.
float inputLevelDb(float peak);

// The filled part of the meter.
juce::Rectangle<float> meterFill(const PitchPanelRows& rows, float levelDb);

// The gate marker over the meter, none at -79.5 dB and below, where the gate never closes.
std::optional<juce::Rectangle<float>> gateMarker(const PitchPanelRows& rows, float gateDb);

// "-inf dBFS" or the rounded level, such as "-6 dBFS".
juce::String peakText(float levelDb);

// The pitch panel: sketched panel, note and cents, cents scale with needle, meter with gate marker.
void paintPitchPanel(juce::Graphics& g, juce::Rectangle<int> panel, const PitchReading& reading, float gateDb);

// What the song-key link shows.
struct SongLinkReading
{
    bool connected;
    int keyRoot;
    bool keyMinor;
    int chordRoot;
    bool chordMinor;

    bool operator==(const SongLinkReading&) const = default;
};

// One coloured piece of the song status line.
struct StatusSegment
{
    juce::String text;
    juce::Colour colour;
};
std::vector<StatusSegment> songStatusSegments(const SongLinkReading& song);

// The status dot and the song status line.
void paintSongStatus(juce::Graphics& g, juce::Rectangle<int> area, const SongLinkReading& song);

// The maker and version in the top of the footer.
void paintVersionLine(juce::Graphics& g, juce::Rectangle<int> footer);
