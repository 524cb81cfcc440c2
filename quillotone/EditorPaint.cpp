#include "BrantavoxAudioProcessorEditor.h"

#include "BrantavoxAudioProcessor.h"
#include "EditorDrawing.h"

namespace
{
constexpr float centsSmoothing = 0.35f;
constexpr float peakSmoothing = 0.3f;

constexpr int songPanelSeed = 37;

// A parameter's raw value, 0 when there is no such parameter.
float rawValue(juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    const auto* value = parameters.getRawParameterValue(id);
    return value != nullptr ? value->load() : 0.0f;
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
        displayCents += centsSmoothing * (cents - displayCents);
    }
    displayPeak += peakSmoothing * (peak - displayPeak);

    repaint();
}

void BrantavoxAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(Palette::background);
    g.addTransform(juce::AffineTransform::scale(layoutScale));

    drawPanelHeader(g, headerArea, "Quillotone", "VOCAL TRACK");

    auto& parameters = processorRef.parameters;
    paintPitchPanel(g, pitchPanelArea, { noteText, displayCents, pitchVoiced, displayPeak },
                    rawValue(parameters, "gate"));

    paintSongStatus(g, songStatusArea,
                    { processorRef.songConnected.load(), processorRef.songKeyRoot.load(),
                      processorRef.songKeyMinor.load(), processorRef.songChordRoot.load(),
                      processorRef.songChordMinor.load() });

    drawSketchPanel(g, songPanelArea.toFloat(), songPanelSeed, Palette::plum);
    drawSectionTitle(g, pitchTitleArea, "Pitch");
    drawSectionTitle(g, sorvandeTitleArea, "Sorvande");

    drawValueText(g, amountSlider, juce::String(rawValue(parameters, "amount"), 1) + " %");
    drawValueText(g, speedSlider, juce::String(juce::roundToInt(rawValue(parameters, "speed"))) + " ms");
    drawValueText(g, gateSlider, juce::String(rawValue(parameters, "gate"), 1) + " dB");

    paintVersionLine(g, footerArea);
}
