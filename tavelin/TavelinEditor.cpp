/*
 * Paints a fixed-size panel without controls from values the audio thread leaves in the
 * processor's atomics. A timer requests repaints; each paint copies the atomics into a
 * ListenerStatus and draws from that copy alone. The layout runs downwards by cutting strips off
 * one content rectangle, so the order of the drawing calls is the order on screen.
 */
#include "TavelinEditor.h"

#include "KeyName.h"
#include "Palette.h"
#include "PanelFonts.h"
#include "PanelRows.h"

#include <algorithm>

namespace
{
constexpr int editorWidth = 300;
constexpr int editorHeight = 268;
constexpr int repaintRateHz = 15;

constexpr int sideMargin = 18;
constexpr int gapBelowHeader = 14;
constexpr int statusRowHeight = 18;
constexpr int separatorGap = 14;
constexpr int footerGap = 9;
constexpr int footerHeight = 48;
constexpr int footerMaxLines = 3;
constexpr int versionHeight = 14;

// What one paint shows, read once from the processor's atomics.
struct ListenerStatus
{
    bool broadcasting;
    bool anotherListenerActive;
    int keyRoot;
    bool keyMinor;
    int chordRoot;
    bool chordMinor;
};

// Both flags can be true in one paint, because publishFrame sets anotherListenerActive before it
// clears broadcasting; the order of the tests decides which text wins.
juce::String statusText(const ListenerStatus& status)
{
    // Another listener owning the record matters more than this instance's own last write.
    if (status.anotherListenerActive)
        return "Another Tavelin is already broadcasting.";
    if (status.broadcasting)
        return "Broadcasting to Quillotone";
    return "Waiting for audio...";
}

void paintListenerPanel(juce::Graphics& g, juce::Rectangle<int> area, const ListenerStatus& status)
{
    g.fillAll(Palette::background);
    drawHeaderBand(g, area, "Tavelin", "MASTER BUS");

    // At the editor's width of 300 this leaves 264 pixels, starting 18 from the left; the lower
    // bound of 0 keeps a very narrow area from giving a negative width.
    auto content = area.withTrimmedLeft(sideMargin).withWidth(std::max(0, area.getWidth() - 2 * sideMargin));
    content.removeFromTop(gapBelowHeader);
    drawStatusRow(g, content.removeFromTop(statusRowHeight), status.broadcasting, statusText(status));

    const LabelRow label { g, content };
    const ValueRow value { g, content };
    label("SONG KEY");
    // Only the key gets a placeholder here; a chord root of -1 is handed on to keyName as it is.
    value(status.keyRoot < 0 ? juce::String("listening...") : keyName(status.keyRoot, status.keyMinor), Palette::cream);
    label("NOW PLAYING");
    value(keyName(status.chordRoot, status.chordMinor), Palette::pink);

    content.removeFromTop(separatorGap);
    g.setColour(Palette::line);
    g.fillRect(content.removeFromTop(1));

    content.removeFromTop(footerGap);
    g.setColour(Palette::grey);
    g.setFont(PanelFonts::italic(12.0f));
    g.drawFittedText("Put this on your master bus. Audio passes through untouched.",
                     content.removeFromTop(footerHeight), juce::Justification::topLeft, footerMaxLines, 0.0f);

    g.setFont(PanelFonts::mono(9.0f, false));
    g.drawText("Zellomar  v1.2.1", content.removeFromTop(versionHeight), juce::Justification::centredRight, true);
}
} // namespace

TavelinEditor::TavelinEditor(TavelinAudioProcessor& processor)
    : juce::AudioProcessorEditor(processor), audioProcessor(processor)
{
    setSize(editorWidth, editorHeight);
    startTimerHz(repaintRateHz);
}

TavelinEditor::~TavelinEditor() { stopTimer(); }

void TavelinEditor::paint(juce::Graphics& g)
{
    // Loading everything up front keeps one paint consistent with itself: the status row's flag
    // and its text come from the same value of broadcasting, even if a frame is published
    // meanwhile.
    const ListenerStatus status { audioProcessor.broadcasting.load(), audioProcessor.anotherListenerActive.load(),
                                  audioProcessor.keyRoot.load(),      audioProcessor.keyMinor.load(),
                                  audioProcessor.chordRoot.load(),    audioProcessor.chordMinor.load() };
    paintListenerPanel(g, getLocalBounds(), status);
}

void TavelinEditor::timerCallback() { repaint(); }
