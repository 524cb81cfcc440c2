// The editor's wiring: every control moves its parameter and follows it back through the
// attachments; the style box, the compare buttons and Auto Key call the processor and show what
// it answers.

#include "EditorFixture.h"

#include "Palette.h"
#include "ParameterLookup.h"
#include "PendingMessages.h"

#include <functional>

namespace
{
using Probe = BrantavoxEditorProbe;
using Editor = BrantavoxAudioProcessorEditor;

// One control and its parameter: a value the user picks and a value the host sets, in the
// parameter's own units, and how the control shows a value.
struct Wire
{
    // Serves as the test's name as well, so it must be unique among the wires and hold only
    // letters, digits or underscores.
    const char* id;
    // Has to finish the whole user action before it returns, because the test reads the parameter
    // straight afterwards.
    std::function<void(Editor&, float)> move;
    std::function<float(Editor&)> shown;
    // The two must differ; with equal values the host step would pass even if the control never
    // followed.
    float fromControl, fromHost;
};

void PrintTo(const Wire& w, std::ostream* os) { *os << w.id; }

// The value is the zero-based item index, which equals the parameter's own value: 9 for "root"
// selects "A", whose item ID is 10. Synchronous notification makes the attachment write the
// parameter before the call returns.
template <typename Getter>
Wire comboWire(const char* id, Getter box, float fromControl, float fromHost)
{
    return { id,
             [box](Editor& e, float index)
             { box(e).setSelectedItemIndex(static_cast<int>(index), juce::sendNotificationSync); },
             [box](Editor& e) { return static_cast<float>(box(e).getSelectedItemIndex()); }, fromControl, fromHost };
}

// Slider and parameter share their units, so -20 for "gate" goes in and comes out without
// conversion.
template <typename Getter>
Wire sliderWire(const char* id, Getter slider, float fromControl, float fromHost)
{
    return { id, [slider](Editor& e, float v) { slider(e).setValue(v, juce::sendNotificationSync); },
             [slider](Editor& e) { return static_cast<float>(slider(e).getValue()); }, fromControl, fromHost };
}

// A toggle is clicked, as the user does, and shows its state.
template <typename Getter>
Wire toggleWire(const char* id, Getter toggle)
{
    // No values are passed in, since a toggle has just two: the user step asks for 1 and the host
    // step for 0.
    return { id,
             [toggle](Editor& e, float on)
             {
                 // A click flips the toggle, so it is sent only when the state differs; clicking
                 // one that is already on would turn it off. For a toggle that opens on, the first
                 // step changes nothing and the host's 0 does the real checking.
                 if (toggle(e).getToggleState() != (on > 0.5f))
                 {
                     toggle(e).triggerClick();
                     // triggerClick only posts a message, so the click takes effect when the queue
                     // is run here.
                     deliverPendingMessages();
                 }
             },
             [toggle](Editor& e) { return toggle(e).getToggleState() ? 1.0f : 0.0f; }, 1.0f, 0.0f };
}

// Four boxes, three sliders and seven toggles make up the fourteen of the suite's name. The style
// box is absent because it sets several parameters at once; it has a test of its own below.
const Wire wires[] = {
    comboWire("root", Probe::keyBox, 9, 4),
    comboWire("scale", Probe::scaleBox, 8, 2),
    comboWire("input", Probe::inputBox, 2, 1),
    comboWire("latmode", Probe::engineBox, 1, 0),
    sliderWire("amount", Probe::amountSlider, 42.5f, 12.3f),
    sliderWire("speed", Probe::speedSlider, 150.2f, 3.4f),
    sliderWire("gate", Probe::gateSlider, -20.0f, -75.5f),
    toggleWire("auto", Probe::tuneToSongToggle),
    toggleWire("chordlock", Probe::chordLockToggle),
    toggleWire("sorvande", Probe::sorvandeToggle),
    toggleWire("midisnap", Probe::midiSnapToggle),
    toggleWire("midirecord", Probe::recordMidiToggle),
    toggleWire("formant", Probe::formantToggle),
    toggleWire("bypass", Probe::bypassToggle),
};

class EditorWiring : public EditorFixture, public ::testing::WithParamInterface<Wire>
{
};

TEST_P(EditorWiring, TheControlMovesItsParameterAndFollowsItBack)
{
    const auto& wire = GetParam();
    openEditor();
    auto& parameter = parameterOf(processor.parameters, wire.id);

    // Checked before anything moves, so it covers the first synchronisation when the editor is
    // built.
    EXPECT_FLOAT_EQ(wire.shown(*editor), valueOf(wire.id)) << "the control opens on the parameter's value";

    wire.move(*editor, wire.fromControl);
    // The tolerance allows for rounding, as the value passes through the host's 0 to 1 range and
    // back.
    EXPECT_NEAR(valueOf(wire.id), wire.fromControl, 1e-4f);

    // Hosts speak in 0 to 1, so the value in the parameter's units is converted first. Running the
    // queue afterwards covers a control update that arrives as a message.
    parameter.setValueNotifyingHost(parameter.convertTo0to1(wire.fromHost));
    deliverPendingMessages();
    EXPECT_NEAR(wire.shown(*editor), wire.fromHost, 1e-4f);
    // Read again after the control has moved, to show that following the host did not write a
    // different value back.
    EXPECT_NEAR(valueOf(wire.id), wire.fromHost, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(FourteenParameters, EditorWiring, ::testing::ValuesIn(wires),
                         [](const auto& info) { return std::string(info.param.id); });

class EditorControls : public EditorFixture
{
protected:
    // Clicks as a user would and runs the posted message, so the button's handler has finished
    // when this returns.
    void click(juce::Button& button)
    {
        button.triggerClick();
        deliverPendingMessages();
    }

    juce::Colour messageColour() { return Probe::messageLabel(*editor).findColour(juce::Label::textColourId); }
    juce::String messageText() { return Probe::messageLabel(*editor).getText(); }
};

// Collects the texts and also checks that IDs run from 1 without gaps. JUCE keeps ID 0 for
// "nothing selected", so no item may use it.
juce::StringArray itemsOf(const juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
    {
        items.add(box.getItemText(i));
        EXPECT_EQ(box.getItemId(i), i + 1);
    }
    return items;
}

// The order is part of the meaning, as the index is what the parameter stores: moving "Major" from
// index 1 would change the scale of saved settings. The preset test below likewise picks "Robot"
// as 3 and "Gentle" as 4.
TEST_F(EditorControls, BoxesListTheChoicesInTheirOrder)
{
    openEditor();
    EXPECT_EQ(itemsOf(Probe::keyBox(*editor)),
              juce::StringArray({ "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }));
    EXPECT_EQ(itemsOf(Probe::scaleBox(*editor)),
              juce::StringArray({ "Chromatic", "Major", "Minor", "Harmonic Minor", "Dorian", "Mixolydian",
                                  "Major Pentatonic", "Minor Pentatonic", "Blues" }));
    EXPECT_EQ(itemsOf(Probe::inputBox(*editor)), juce::StringArray({ "Vocal", "Bass", "Lead / Instrument" }));
    EXPECT_EQ(itemsOf(Probe::engineBox(*editor)), juce::StringArray({ "Best quality", "Low latency" }));
    EXPECT_EQ(itemsOf(Probe::styleBox(*editor)),
              juce::StringArray({ "Natural", "Standard", "Hard snap", "Robot", "Gentle" }));
}

TEST_F(EditorControls, ControlsCarryTheirTextsAndOnlyTheRecordToggleAnId)
{
    openEditor();
    auto& e = *editor;
    // Pointers, because components cannot be copied. "A" and "Copy to B" are the texts while slot
    // A is active, as it is for a new processor.
    const std::pair<juce::Button*, const char*> buttons[] = {
        { &Probe::formantToggle(e), "Keep my vocal character (formants)" },
        { &Probe::bypassToggle(e), "Bypass" },
        { &Probe::abButton(e), "A" },
        { &Probe::copyButton(e), "Copy to B" },
        { &Probe::tuneToSongToggle(e), "Tune to the song" },
        { &Probe::chordLockToggle(e), "Lock to chord notes" },
        { &Probe::sorvandeToggle(e), "Sing to MIDI  (play synths with your voice)" },
        { &Probe::midiSnapToggle(e), "Snap MIDI to the song / key" },
        { &Probe::recordMidiToggle(e), "Record MIDI  (to drag out)" },
        { &Probe::autoKeyButton(e), "Auto Key: find my key" },
        { &Probe::resetButton(e), "Reset" },
    };
    for (const auto& [button, text] : buttons)
        EXPECT_EQ(button->getButtonText(), juce::String(text));

    // Goes through all direct children, so a control added later with an ID of its own fails here
    // until the test names it.
    for (auto* child : e.getChildren())
        EXPECT_EQ(child->getComponentID(), child == &Probe::recordMidiToggle(e) ? "record" : "");

    const std::pair<juce::Label*, const char*> captions[] = {
        { &Probe::keyLabel(e), "KEY" },         { &Probe::scaleLabel(e), "SCALE" },
        { &Probe::inputLabel(e), "INPUT" },     { &Probe::amountLabel(e), "AMOUNT" },
        { &Probe::speedLabel(e), "SPEED" },     { &Probe::gateLabel(e), "GATE" },
        { &Probe::styleLabel(e), "STYLE" },     { &Probe::engineLabel(e), "ENGINE" },
        { &Probe::compareLabel(e), "COMPARE" },
    };
    for (const auto& [label, text] : captions)
    {
        // Adds the caption to a failure message; otherwise the nine labels' failures would look
        // alike.
        SCOPED_TRACE(text);
        EXPECT_EQ(label->getText(), juce::String(text));
        EXPECT_EQ(label->findColour(juce::Label::textColourId), Palette::grey);
        EXPECT_EQ(label->getJustificationType(), juce::Justification::centred);
        // Barlow Condensed SemiBold at 10 x 1.14.
        EXPECT_NEAR(label->getFont().getHeight(), 11.4f, 1e-4f);
    }
}

TEST_F(EditorControls, KnobsAreRotaryFromSevenToFiveOClockWithoutTextBoxes)
{
    openEditor();
    for (auto* slider : { &Probe::amountSlider(*editor), &Probe::speedSlider(*editor), &Probe::gateSlider(*editor) })
    {
        EXPECT_EQ(slider->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        const auto rotary = slider->getRotaryParameters();
        // JUCE measures clockwise from twelve o'clock: 1.25 pi is 225 degrees, at the lower left.
        // The end, 2.75 pi, is 495 degrees, the same direction as 135, at the lower right. It is
        // kept above the start so that the 270 degree sweep runs over the top.
        EXPECT_NEAR(rotary.startAngleRadians, 1.25f * juce::MathConstants<float>::pi, 1e-6f);
        EXPECT_NEAR(rotary.endAngleRadians, 2.75f * juce::MathConstants<float>::pi, 1e-6f);
        // Stops a drag at either end instead of letting it jump between the highest and lowest
        // value.
        EXPECT_TRUE(rotary.stopAtEnd);
        EXPECT_EQ(slider->getTextBoxPosition(), juce::Slider::NoTextBox);
    }
}

TEST_F(EditorControls, TheStyleBoxAppliesTheChosenPresetAndKeepsShowingIt)
{
    openEditor();
    auto& box = Probe::styleBox(*editor);
    // ID 0 means that no style is selected, which is when the box shows its placeholder text.
    EXPECT_EQ(box.getSelectedId(), 0);
    EXPECT_EQ(box.getTextWhenNothingSelected(), "Pick a style...");

    box.setSelectedItemIndex(3, juce::sendNotificationSync);
    // "Robot": 100 %, 2 ms, formants off; the key and scale stay.
    EXPECT_FLOAT_EQ(valueOf("amount"), 100.0f);
    EXPECT_FLOAT_EQ(valueOf("speed"), 2.0f);
    EXPECT_EQ(valueOf("formant"), 0.0f);
    EXPECT_EQ(box.getText(), "Robot");
    // The controls follow the preset through their attachments.
    EXPECT_FLOAT_EQ(static_cast<float>(Probe::amountSlider(*editor).getValue()), 100.0f);
    EXPECT_FALSE(Probe::formantToggle(*editor).getToggleState());

    // "Gentle" differs from "Robot" in all three values, so leftovers of the first preset would
    // show.
    box.setSelectedItemIndex(4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(valueOf("amount"), 45.0f);
    EXPECT_FLOAT_EQ(valueOf("speed"), 130.0f);
    EXPECT_EQ(valueOf("formant"), 1.0f);
    EXPECT_EQ(box.getText(), "Gentle");

    // Clearing the box applies nothing.
    box.setSelectedId(0, juce::sendNotificationSync);
    // Still the value of "Gentle", so the empty selection reached no preset.
    EXPECT_FLOAT_EQ(valueOf("amount"), 45.0f);
    EXPECT_EQ(box.getSelectedId(), 0);
}

TEST_F(EditorControls, TheCompareButtonsNameTheActiveSlot)
{
    openEditor();
    auto& ab = Probe::abButton(*editor);
    auto& copy = Probe::copyButton(*editor);
    EXPECT_EQ(ab.getButtonText(), "A");
    EXPECT_EQ(copy.getButtonText(), "Copy to B");

    // The first press parks the setting in A and makes B active.
    click(ab);
    EXPECT_FALSE(processor.slotAActive);
    // The first button names the active slot and the second the slot a copy would go to, so both
    // texts change together.
    EXPECT_EQ(ab.getButtonText(), "B");
    EXPECT_EQ(copy.getButtonText(), "Copy to A");

    // The host value 0.2 changes slot B, which is active now; the next press parks it there and
    // brings A back.
    parameterOf(processor.parameters, "amount").setValueNotifyingHost(0.2f);
    click(ab);
    EXPECT_TRUE(processor.slotAActive);
    EXPECT_EQ(ab.getButtonText(), "A");
    // 90 is the amount the editor opened with, parked in A by the first press.
    EXPECT_FLOAT_EQ(valueOf("amount"), 90.0f) << "slot A's setting is back";

    // Copy fills the other slot and changes no text.
    parameterOf(processor.parameters, "amount").setValueNotifyingHost(0.3f);
    click(copy);
    EXPECT_EQ(ab.getButtonText(), "A");
    EXPECT_EQ(copy.getButtonText(), "Copy to B");
    click(ab);
    // B was left at 0.2, so reading 30 rather than 20 proves that the copy replaced it.
    EXPECT_FLOAT_EQ(valueOf("amount"), 30.0f) << "B holds the copy";
}

TEST_F(EditorControls, AnEditorOpenedOnSlotBShowsB)
{
    // Switched before the editor exists, so the texts must come from the processor's state at
    // opening and not from a click.
    processor.toggleCompareSlot();
    openEditor();
    EXPECT_EQ(Probe::abButton(*editor).getButtonText(), "B");
    EXPECT_EQ(Probe::copyButton(*editor).getButtonText(), "Copy to A");
    click(Probe::abButton(*editor));
    EXPECT_EQ(Probe::abButton(*editor).getButtonText(), "A");
    EXPECT_EQ(Probe::copyButton(*editor).getButtonText(), "Copy to B");
}

TEST_F(EditorControls, WithoutAStoredKeyTheMessageInvitesSinging)
{
    openEditor();
    EXPECT_EQ(messageText(), "Sing, and I'll find your key.");
    EXPECT_EQ(messageColour(), Palette::grey);
    // Barlow Condensed Regular at 11.5 x 1.14.
    EXPECT_NEAR(Probe::messageLabel(*editor).getFont().getHeight(), 13.11f, 1e-3f);
    EXPECT_EQ(Probe::messageLabel(*editor).getJustificationType(), juce::Justification::centredLeft);
}

TEST_F(EditorControls, AStoredKeyIsShownWithoutItsSource)
{
    // Stored before opening, because the test is about what a new editor shows. Root 9 counted
    // from C is A. The source flag is set on purpose: the expected text leaves it out, while a
    // fresh press of Auto Key names the source.
    processor.autoKeyRoot = 9;
    processor.autoKeyMinor = true;
    processor.autoKeyFromSong = true;
    openEditor();
    EXPECT_EQ(messageText(), "Key found: A minor");
    EXPECT_EQ(messageColour(), Palette::pink);
}

TEST_F(EditorControls, AutoKeyShowsWhatItFoundOrWhyNot)
{
    openEditor();
    // Nothing has been sung yet, so the press must explain itself instead of reporting a key.
    click(Probe::autoKeyButton(*editor));
    EXPECT_EQ(messageText(), "Sing a few lines first, then press Auto Key again.");
    EXPECT_EQ(messageColour(), Palette::grey);

    {
        // Equal seconds on C, E and G, as the audio thread would have counted them.
        const juce::SpinLock::ScopedLockType lock(processor.keyHistogramLock);
        // Pitch classes count up from C as 0, so 0, 4 and 7 are C, E and G.
        for (const int pc : { 0, 4, 7 })
            processor.pitchClassSeconds[pc] = 1.0f;
        // Kept equal to the sum of the classes, 3 x 1.0. The lock ends with this block, before the
        // click: juce::SpinLock is not re-entrant, so a handler taking it on this thread would
        // otherwise wait forever.
        processor.pitchClassTotalSeconds = 3.0f;
    }
    click(Probe::autoKeyButton(*editor));
    EXPECT_EQ(messageText(), "Key found: C major (from your singing)");
    EXPECT_EQ(messageColour(), Palette::pink);
    // 1 is the index of "Major" in the scale box, so Auto Key sets the parameter as well as the
    // message.
    EXPECT_EQ(valueOf("scale"), 1.0f);
    EXPECT_EQ(Probe::scaleBox(*editor).getText(), "Major") << "the box follows the key Auto Key set";

    click(Probe::resetButton(*editor));
    EXPECT_EQ(messageText(), "Listening again. Sing, then press Auto Key.");
    EXPECT_EQ(messageColour(), Palette::grey);
    EXPECT_EQ(processor.pitchClassTotalSeconds.load(), 0.0f);

    // Pressing again after Reset gives the first message, which shows that the earlier C major is
    // not reported from memory.
    click(Probe::autoKeyButton(*editor));
    EXPECT_EQ(messageText(), "Sing a few lines first, then press Auto Key again.");
}
} // namespace
