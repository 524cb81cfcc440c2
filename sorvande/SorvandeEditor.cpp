/*
 * Paints a fixed-size panel in which only the status row changes. The timer requests repaints, and
 * each paint reads the processor's connected flag afresh, so the editor keeps no copy of the
 * state. Rows are cut one after another from the top of a shrinking rectangle, which makes the
 * order of those calls the order on screen.
 */
#include "SorvandeEditor.h"

#include "Palette.h"
#include "PanelFonts.h"
#include "PanelRows.h"

#include <algorithm>

namespace
{
constexpr int editorWidth = 320;
// The rows below the header take 14 + 18 + 12 + 1 + 9 + 100 = 154 pixels; with 18 for the version
// line, 96 remain for the header band.
constexpr int editorHeight = 268;
constexpr int repaintRateHz = 15;

constexpr int sideMargin = 18;
constexpr int gapBelowHeader = 14;
constexpr int statusRowHeight = 18;
constexpr int separatorGap = 12;
constexpr int helpGap = 9;
constexpr int helpHeight = 100;
// Seven lines in 100 pixels leave about 14 for each line of the help text, whose font height is
// 12.
constexpr int helpMaxLines = 7;
constexpr int versionHeight = 18;

const char* const routingHelp =
    "Route this plug-in's MIDI output to your synth: in FL Studio wire it to the synth in Patcher; in Reaper, "
    "Bitwig, Studio One or Cubase send its MIDI to the synth track. Ableton Live can't take MIDI from an effect: "
    "use Record MIDI in Quillotone and drag the clip.";

juce::Rectangle<int> withSideMargins(juce::Rectangle<int> area)
{
    // A width of 320 becomes 284, with 18 pixels free on each side; an area narrower than both
    // margins gets width 0.
    return area.withTrimmedLeft(sideMargin).withWidth(std::max(0, area.getWidth() - 2 * sideMargin));
}

void paintMemberPanel(juce::Graphics& g, juce::Rectangle<int> bounds, bool connected)
{
    g.fillAll(Palette::background);
    // The header works on a copy, so bounds still covers the whole panel for the version line.
    auto area = bounds;
    drawHeaderBand(g, area, "Sorvande", "SYNTH TRACK");

    auto content = withSideMargins(area);
    content.removeFromTop(gapBelowHeader);
    drawStatusRow(g, content.removeFromTop(statusRowHeight), connected,
                  connected ? "Playing your voice as MIDI" : "Idle. Turn on Sing to MIDI in Quillotone.");

    content.removeFromTop(separatorGap);
    g.setColour(Palette::line);
    g.fillRect(content.removeFromTop(1));

    content.removeFromTop(helpGap);
    g.setColour(Palette::grey);
    g.setFont(PanelFonts::italic(12.0f));
    g.drawFittedText(routingHelp, content.removeFromTop(helpHeight), juce::Justification::topLeft, helpMaxLines, 0.0f);

    // Pinned to the panel's bottom edge, whatever the help text takes.
    g.setFont(PanelFonts::mono(9.0f, false));
    g.drawText("Zellomar  v1.2.1", withSideMargins(bounds).removeFromBottom(versionHeight),
               juce::Justification::centredRight, true);
}
} // namespace

SorvandeEditor::SorvandeEditor(SorvandeAudioProcessor& processor)
    : juce::AudioProcessorEditor(processor), audioProcessor(processor)
{
    setSize(editorWidth, editorHeight);
    startTimerHz(repaintRateHz);
}

// Stops the callbacks before the rest of the editor is torn down.
SorvandeEditor::~SorvandeEditor() { stopTimer(); }

void SorvandeEditor::paint(juce::Graphics& g)
{
    // The flag is atomic because the audio callback writes it while this thread reads it.
    paintMemberPanel(g, getLocalBounds(), audioProcessor.connected.load());
}

void SorvandeEditor::timerCallback() { repaint(); }
