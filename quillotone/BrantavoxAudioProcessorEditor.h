#pragma once

#include "BrantavoxLookAndFeel.h"
#include "DraggableMidi.h"
#include "EditorDrawing.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

class BrantavoxAudioProcessor;

// Quillotone's window: the controls tied to the fourteen parameters, the style, compare and Auto
// Key buttons, the live pitch display and the drag-out MIDI area, laid out in a logical space
// 460 x 840 that is scaled as one picture with the window.
//
// The member order carries the lifetimes: the look and feel comes before every control, so it is
// destroyed after all of them, and the attachments come after the controls they drive, so they
// go first.
class BrantavoxAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit BrantavoxAudioProcessorEditor(BrantavoxAudioProcessor& processor);
    ~BrantavoxAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The 30 Hz refresh of the live displays.
    void timerCallback() override;

private:
    void addCaptions();
    void addStyleBox();
    void addCompareButtons();
    void showCompareSlot();
    void addAutoKeyControls();
    void attachParameters();
    void setInitialSize();

    void styleChosen();
    void autoKeyPressed();
    void resetPressed();
    void showMessage(const juce::String& text, juce::Colour colour);

    // Everything the painted parts of the window show, read from the display members and the processor.
    struct LiveView
    {
        PitchReading pitch;
        float gateDb;
        SongLinkReading song;
        juce::String amountText, speedText, gateText;
        juce::String dragStatus;
        bool recording;
    };
    LiveView readLiveView() const;
    void repaintChangedParts(const LiveView& now);
    void repaintLogical(juce::Rectangle<int> area);

    BrantavoxAudioProcessor& processorRef;
    BrantavoxLookAndFeel lookAndFeel;

    juce::ComboBox keyBox, scaleBox, inputBox;
    juce::Slider amountSlider, speedSlider, gateSlider;
    juce::Label keyLabel, scaleLabel, inputLabel, amountLabel, speedLabel, gateLabel;
    juce::ComboBox styleBox, engineBox;
    juce::Label styleLabel, engineLabel, compareLabel;
    juce::ToggleButton formantToggle { "Keep my vocal character (formants)" };
    juce::ToggleButton bypassToggle { "Bypass" };
    juce::TextButton abButton { "A" };
    juce::TextButton copyButton { "Copy to B" };
    juce::ToggleButton tuneToSongToggle { "Tune to the song" };
    juce::ToggleButton chordLockToggle { "Lock to chord notes" };
    juce::ToggleButton sorvandeToggle { "Sing to MIDI  (play synths with your voice)" };
    juce::ToggleButton midiSnapToggle { "Snap MIDI to the song / key" };
    juce::ToggleButton recordMidiToggle { "Record MIDI  (to drag out)" };
    juce::TextButton autoKeyButton { "Auto Key: find my key" };
    juce::TextButton resetButton { "Reset" };
    juce::Label messageLabel;

    float layoutScale = 1.0f;
    bool editorReady = false;

    DraggableMidi draggableMidi;

    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::unique_ptr<ComboBoxAttachment> keyAttachment, scaleAttachment, inputAttachment, engineAttachment;
    std::unique_ptr<SliderAttachment> amountAttachment, speedAttachment, gateAttachment;
    std::unique_ptr<ButtonAttachment> tuneToSongAttachment, chordLockAttachment, sorvandeAttachment, midiSnapAttachment,
        recordMidiAttachment, formantAttachment, bypassAttachment;

    // Live displays, changed only by the timer.
    float displayCents = 0.0f;
    float displayPeak = 0.0f;
    juce::String noteText { "--" };
    bool pitchVoiced = false;

    // Painted areas in logical units, set by the layout pass.
    juce::Rectangle<int> headerArea, pitchPanelArea, songStatusArea, songPanelArea, pitchTitleArea, sorvandeTitleArea,
        footerArea;

    // What the live parts showed after the last tick. Repainting only the parts that change keeps
    // an idle window nearly free; a full repaint of the whole window 30 times a second is not.
    std::optional<LiveView> shownView;

    // Tests read the members above through this probe.
    friend struct BrantavoxEditorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BrantavoxAudioProcessorEditor)
};
