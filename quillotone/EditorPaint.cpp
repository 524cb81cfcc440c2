/*
 * Refreshes the editor from the processor's live values and redraws only the areas whose look has
 * changed. A timer tick smooths pitch and level, readLiveView gathers them with the parameters and
 * song state into one snapshot, and repaintChangedParts compares that with the snapshot of the
 * tick before. paint takes a fresh snapshot of its own, so it draws current values whatever caused
 * the repaint.
 */
#include "BrantavoxAudioProcessorEditor.h"

#include "BrantavoxAudioProcessor.h"
#include "ParameterIds.h"
#include "EditorDrawing.h"
#include "Palette.h"
#include "PanelDrawing.h"

#include <algorithm>

namespace
{
// The share of the remaining distance covered on one timer tick: from 0 towards 20 cents the
// display moves to 7, then to 11.55.
constexpr float centsSmoothing = 0.35f;
constexpr float peakSmoothing = 0.3f;

constexpr int songPanelSeed = 37;

// Hand-drawn outlines may stray this far outside the areas they belong to.
constexpr int outlineMargin = 2;

// A parameter's raw value, 0 when there is no such parameter.
float rawValue(const juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    const auto* value = parameters.getRawParameterValue(id);
    return value != nullptr ? value->load() : 0.0f;
}

// The meter shows nothing of the input below its floor, so levels there look the same.
bool looksTheSame(const PitchReading& a, const PitchReading& b)
{
    // The cents are compared exactly, so the panel keeps repainting for as long as the smoothing
    // still moves them.
    return a.noteText == b.noteText && a.cents == b.cents && a.voiced == b.voiced &&
           inputLevelDb(a.peak) == inputLevelDb(b.peak);
}
} // namespace

void BrantavoxAudioProcessorEditor::timerCallback()
{
    const float pitchHz = processorRef.detectedPitchHz.load();
    const float peak = processorRef.inputPeak.load();

    pitchVoiced = pitchHz > 0.0f;
    float cents = 0.0f;
    const auto text = pitchToNoteText(pitchHz, cents);
    // Once the voice stops, the last note stays on screen.
    if (pitchVoiced)
    {
        noteText = text;
        // The cents also hold during silence, so the next note glides from the last sung value
        // instead of from 0.
        displayCents += centsSmoothing * (cents - displayCents);
    }
    // Unlike the cents, the peak is smoothed without a voice too, so the meter falls back in
    // silence: 0.5, then 0.35, then 0.245.
    displayPeak += peakSmoothing * (peak - displayPeak);

    repaintChangedParts(readLiveView());
}

// Values are turned into their display texts here, so a parameter change too small to alter its
// text causes no repaint of that text.
BrantavoxAudioProcessorEditor::LiveView BrantavoxAudioProcessorEditor::readLiveView() const
{
    const auto& parameters = processorRef.parameters;
    // Read once, so the gate level drawn in the pitch panel and the gate's text come from the same
    // value.
    const float gateDb = rawValue(parameters, ParameterIds::gate);
    return { { noteText, displayCents, pitchVoiced, displayPeak },
             gateDb,
             { processorRef.songConnected.load(), processorRef.songKeyRoot.load(), processorRef.songKeyMinor.load(),
               processorRef.songChordRoot.load(), processorRef.songChordMinor.load() },
             amountText(rawValue(parameters, ParameterIds::amount)),
             speedText(rawValue(parameters, ParameterIds::speed)),
             gateText(gateDb),
             draggableMidi.getStatusText(),
             rawValue(parameters, ParameterIds::midiRecord) > 0.5f };
}

void BrantavoxAudioProcessorEditor::repaintChangedParts(const LiveView& now)
{
    // The first tick has no earlier view to compare with, so everything is repainted.
    if (!shownView.has_value())
    {
        repaint();
        shownView = now;
        return;
    }
    const auto& before = *shownView;
    if (!looksTheSame(before.pitch, now.pitch) || before.gateDb != now.gateDb)
        repaintLogical(pitchPanelArea);
    if (before.song != now.song)
        repaintLogical(songStatusArea);
    if (before.amountText != now.amountText)
        repaintLogical(valueTextArea(amountSlider));
    if (before.speedText != now.speedText)
        repaintLogical(valueTextArea(speedSlider));
    if (before.gateText != now.gateText)
        repaintLogical(valueTextArea(gateSlider));
    // paint draws neither the drag status nor the recording state, so the component showing them
    // is repainted directly.
    if (before.dragStatus != now.dragStatus || before.recording != now.recording)
        draggableMidi.repaint();
    // The reference named before points into shownView, so this must come after the last
    // comparison.
    shownView = now;
}

void BrantavoxAudioProcessorEditor::repaintLogical(juce::Rectangle<int> area)
{
    // Areas are in unscaled layout units, while repaint takes window coordinates. The margin is
    // added first so that it scales too, and the result is rounded outwards: at a scale of 1.25, a
    // span of 11 to 50 becomes 9 to 52, then 11.25 to 65, then 11 to 65.
    const auto inWindow =
        area.expanded(outlineMargin).toFloat().transformedBy(juce::AffineTransform::scale(layoutScale));
    repaint(inWindow.getSmallestIntegerContainer());
}

void BrantavoxAudioProcessorEditor::paint(juce::Graphics& g)
{
    const auto view = readLiveView();

    g.fillAll(Palette::background);
    // Must be the same scale as in repaintLogical, or the invalidated areas would miss what is
    // drawn from here on.
    g.addTransform(juce::AffineTransform::scale(layoutScale));

    drawPanelHeader(g, headerArea, "Quillotone", "VOCAL TRACK");
    paintPitchPanel(g, pitchPanelArea, view.pitch, view.gateDb);
    paintSongStatus(g, songStatusArea, view.song);
    drawSketchPanel(g, songPanelArea.toFloat(), songPanelSeed, Palette::plum);
    drawSectionTitle(g, pitchTitleArea, "Pitch");
    drawSectionTitle(g, sorvandeTitleArea, "Sorvande");
    drawValueText(g, amountSlider, view.amountText);
    drawValueText(g, speedSlider, view.speedText);
    drawValueText(g, gateSlider, view.gateText);
    paintVersionLine(g, footerArea);
}
