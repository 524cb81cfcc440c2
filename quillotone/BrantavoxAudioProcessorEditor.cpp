/*
 * Builds the plug-in's window and ties its controls to the processor. Knobs, boxes and toggles
 * reach the parameters through attachments, while the style, compare and Auto Key controls call
 * the processor directly and update their own text. The constructor fills the boxes first, then
 * attaches them, then sets the size and starts the timer, and later steps rely on earlier ones.
 * The window keeps a fixed aspect ratio and opens at the scale stored in the processor.
 */
#include "BrantavoxAudioProcessorEditor.h"

#include "BrantavoxAudioProcessor.h"
#include "EditorLayout.h"
#include "ParameterIds.h"
#include "Palette.h"
#include "PanelFonts.h"

#include <cmath>
#include <utility>

namespace
{
// Rate in Hz of the timer that the constructor starts as its last step.
constexpr int repaintHz = 30;

// The knobs turn from seven o'clock to five o'clock.
constexpr float rotaryStartRadians = 3.9269908f;
// Angles run clockwise from twelve o'clock. The start is 1.25 pi and the end 2.75 pi, a sweep of
// 270 degrees; the end exceeds 2 pi because the knob passes through the top.
constexpr float rotaryEndRadians = 8.6393798f;

// The window scales the user may drag the logical space to.
constexpr float smallestScale = 0.7f;
// Both limits serve the resize limits and openingScale, so a stored scale cannot open a window the
// user could not drag to.
constexpr float largestScale = 1.5f;

constexpr float captionHeight = 10.0f;
constexpr int captionWeight = 600;
constexpr float messageHeight = 11.5f;
constexpr int messageWeight = 400;

// Items in the order of the parameter's choices, ids from 1: the attachment maps the choice index
// to the item index, so the box must list exactly the parameter's choices.
void fillFromChoices(juce::ComboBox& box, juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    // If the parameter is missing or is not a choice, the cast gives null and the box stays empty.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameters.getParameter(id)))
        box.addItemList(choice->choices, 1);
}

void makeRotary(juce::Slider& slider)
{
    slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    // The last argument stops the knob at its ends, so dragging past the maximum does not jump to
    // the minimum.
    slider.setRotaryParameters(rotaryStartRadians, rotaryEndRadians, true);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
}

float openingScale(float stored)
{
    // A stored scale that is not a number opens at the default size.
    if (std::isnan(stored))
        return 1.0f;
    // A NaN would pass through this clamp, since its comparisons are all false, which is why it is
    // caught above. A stored 2.0 opens at 1.5 and 0.2 at 0.7.
    return juce::jlimit(smallestScale, largestScale, stored);
}
} // namespace

BrantavoxAudioProcessorEditor::BrantavoxAudioProcessorEditor(BrantavoxAudioProcessor& processor)
    : juce::AudioProcessorEditor(processor), processorRef(processor), draggableMidi(processor)
{
    // Children look up the look and feel through their parent, so setting it here covers those
    // added below.
    setLookAndFeel(&lookAndFeel);

    fillFromChoices(keyBox, processorRef.parameters, ParameterIds::root);
    fillFromChoices(scaleBox, processorRef.parameters, ParameterIds::scale);
    fillFromChoices(inputBox, processorRef.parameters, ParameterIds::input);
    for (auto* box : { &keyBox, &scaleBox, &inputBox })
        addAndMakeVisible(box);

    for (auto* slider : { &amountSlider, &speedSlider, &gateSlider })
    {
        makeRotary(*slider);
        addAndMakeVisible(slider);
    }

    addCaptions();
    addStyleBox();

    fillFromChoices(engineBox, processorRef.parameters, ParameterIds::latMode);
    addAndMakeVisible(engineBox);
    addAndMakeVisible(formantToggle);
    addAndMakeVisible(bypassToggle);

    addCompareButtons();

    // The look and feel draws the toggle with this id in the record colour.
    recordMidiToggle.setComponentID("record");
    for (auto* toggle : { &tuneToSongToggle, &chordLockToggle, &sorvandeToggle, &midiSnapToggle, &recordMidiToggle })
        addAndMakeVisible(toggle);

    addAutoKeyControls();
    addAndMakeVisible(draggableMidi);

    // Attachments set each control to its parameter's current value at once, so the boxes must
    // already hold their items.
    attachParameters();
    setInitialSize();

    // The flag turns true only after setInitialSize, whose setSize call already runs resized()
    // during construction.
    editorReady = true;
    startTimerHz(repaintHz);
}

BrantavoxAudioProcessorEditor::~BrantavoxAudioProcessorEditor()
{
    // No timer callback should arrive while the window is being taken apart.
    stopTimer();
    // The children still point at the look and feel, which goes before the base class lets them go.
    setLookAndFeel(nullptr);
}

void BrantavoxAudioProcessorEditor::addCaptions()
{
    const std::pair<juce::Label*, const char*> captions[] = {
        { &keyLabel, "KEY" },       { &scaleLabel, "SCALE" },   { &inputLabel, "INPUT" },
        { &amountLabel, "AMOUNT" }, { &speedLabel, "SPEED" },   { &gateLabel, "GATE" },
        { &styleLabel, "STYLE" },   { &engineLabel, "ENGINE" }, { &compareLabel, "COMPARE" },
    };
    for (const auto& [label, text] : captions)
    {
        label->setText(text, juce::dontSendNotification);
        label->setFont(PanelFonts::body(captionHeight, captionWeight));
        label->setColour(juce::Label::textColourId, Palette::grey);
        label->setJustificationType(juce::Justification::centred);
    }
    for (const auto& caption : captions)
        addAndMakeVisible(caption.first);
}

void BrantavoxAudioProcessorEditor::addStyleBox()
{
    // Item ids start at 1 because a combo box uses 0 for "nothing selected"; styleChosen subtracts
    // the 1 again. The style is not a parameter, so the box opens without a selection even if a
    // preset was applied earlier.
    for (int k = 0; k < processorRef.getNumStylePresets(); ++k)
        styleBox.addItem(processorRef.getStylePresetName(k), k + 1);
    styleBox.setTextWhenNothingSelected("Pick a style...");
    styleBox.onChange = [this] { styleChosen(); };
    addAndMakeVisible(styleBox);
}

void BrantavoxAudioProcessorEditor::addCompareButtons()
{
    abButton.onClick = [this]
    {
        // The processor switches slots first, since showCompareSlot reads slotAActive to choose
        // the new texts.
        processorRef.toggleCompareSlot();
        showCompareSlot();
    };
    // Copying leaves the active slot as it is, so the button texts need no refresh.
    copyButton.onClick = [this] { processorRef.copyToOtherSlot(); };
    showCompareSlot();
    addAndMakeVisible(abButton);
    addAndMakeVisible(copyButton);
}

void BrantavoxAudioProcessorEditor::showCompareSlot()
{
    const bool slotA = processorRef.slotAActive;
    abButton.setButtonText(slotA ? "A" : "B");
    // The button names the inactive slot, which is where copyToOtherSlot writes: with A active it
    // reads "Copy to B".
    copyButton.setButtonText(slotA ? "Copy to B" : "Copy to A");
}

void BrantavoxAudioProcessorEditor::addAutoKeyControls()
{
    autoKeyButton.onClick = [this] { autoKeyPressed(); };
    resetButton.onClick = [this] { resetPressed(); };

    messageLabel.setFont(PanelFonts::body(messageHeight, messageWeight));
    // The result lives in the processor, so a key found before the window was closed is shown
    // again when it reopens.
    const auto storedKey = processorRef.getAutoKeyText();
    if (storedKey.isNotEmpty())
        showMessage("Key found: " + storedKey, Palette::pink);
    else
        showMessage("Sing, and I'll find your key.", Palette::grey);

    addAndMakeVisible(autoKeyButton);
    addAndMakeVisible(resetButton);
    addAndMakeVisible(messageLabel);
}

// Connects controls and parameters in both directions, so host automation moves the controls too.
// An attachment refers to its control and has to be destroyed before it.
void BrantavoxAudioProcessorEditor::attachParameters()
{
    auto& state = processorRef.parameters;
    keyAttachment = std::make_unique<ComboBoxAttachment>(state, ParameterIds::root, keyBox);
    scaleAttachment = std::make_unique<ComboBoxAttachment>(state, ParameterIds::scale, scaleBox);
    inputAttachment = std::make_unique<ComboBoxAttachment>(state, ParameterIds::input, inputBox);
    engineAttachment = std::make_unique<ComboBoxAttachment>(state, ParameterIds::latMode, engineBox);
    amountAttachment = std::make_unique<SliderAttachment>(state, ParameterIds::amount, amountSlider);
    speedAttachment = std::make_unique<SliderAttachment>(state, ParameterIds::speed, speedSlider);
    gateAttachment = std::make_unique<SliderAttachment>(state, ParameterIds::gate, gateSlider);
    tuneToSongAttachment = std::make_unique<ButtonAttachment>(state, ParameterIds::tuneToSong, tuneToSongToggle);
    chordLockAttachment = std::make_unique<ButtonAttachment>(state, ParameterIds::chordLock, chordLockToggle);
    sorvandeAttachment = std::make_unique<ButtonAttachment>(state, ParameterIds::sorvande, sorvandeToggle);
    midiSnapAttachment = std::make_unique<ButtonAttachment>(state, ParameterIds::midiSnap, midiSnapToggle);
    recordMidiAttachment = std::make_unique<ButtonAttachment>(state, ParameterIds::midiRecord, recordMidiToggle);
    formantAttachment = std::make_unique<ButtonAttachment>(state, ParameterIds::formant, formantToggle);
    bypassAttachment = std::make_unique<ButtonAttachment>(state, ParameterIds::bypass, bypassToggle);
}

void BrantavoxAudioProcessorEditor::setInitialSize()
{
    setResizable(true, true);
    using EditorLayout::logicalHeight, EditorLayout::logicalWidth;
    // The limits and the ratio are in place before setSize, and they are multiples of the logical
    // size, so the layout keeps its proportions at each allowed scale.
    setResizeLimits(juce::roundToInt(logicalWidth * smallestScale), juce::roundToInt(logicalHeight * smallestScale),
                    juce::roundToInt(logicalWidth * largestScale), juce::roundToInt(logicalHeight * largestScale));
    // The cast avoids an integer division, which would round the ratio down to a whole number.
    getConstrainer()->setFixedAspectRatio(static_cast<double>(logicalWidth) / logicalHeight);

    const float scale = openingScale(processorRef.uiScale);
    setSize(juce::roundToInt(logicalWidth * scale), juce::roundToInt(logicalHeight * scale));
}

void BrantavoxAudioProcessorEditor::styleChosen()
{
    // The box keeps showing the chosen style's name.
    const int id = styleBox.getSelectedId();
    // An id of 0 means that nothing is selected and is skipped; id 3 applies preset 2.
    if (id > 0)
        processorRef.applyStylePreset(id - 1);
}

void BrantavoxAudioProcessorEditor::autoKeyPressed()
{
    // findKey also sets the root and scale parameters, so the key and scale boxes follow through
    // their attachments. The message is shown for success and failure alike, and only the colour
    // differs.
    const auto result = processorRef.findKey();
    showMessage(result.message, result.found ? Palette::pink : Palette::grey);
}

void BrantavoxAudioProcessorEditor::resetPressed()
{
    // Only the collected singing is cleared. The stored key stays, so a window opened later shows
    // it again instead of this message.
    processorRef.resetKeyListening();
    showMessage("Listening again. Sing, then press Auto Key.", Palette::grey);
}

void BrantavoxAudioProcessorEditor::showMessage(const juce::String& text, juce::Colour colour)
{
    // The text is set without notifying listeners, because this is a display change and not an
    // edit by the user.
    messageLabel.setText(text, juce::dontSendNotification);
    messageLabel.setColour(juce::Label::textColourId, colour);
}
