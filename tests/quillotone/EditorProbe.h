/*
 * Opens the editor's members to tests through static functions that take the editor and hold no
 * state of their own. Controls come back as references to the live objects, so a change made
 * through them runs the same listeners and attachments as a user's action. Display values and
 * layout areas are for reading only. The tick function calls the timer callback directly, so a
 * test advances the display step by step without waiting for a running timer. If the editor keeps
 * these members private, it has to name this struct as a friend.
 */
#pragma once

#include "BrantavoxAudioProcessorEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Reads and drives what a user sees in Quillotone's editor: its controls, live display members and
// painted areas. Tests go through the controls and the processor's atomics, as a user and the
// audio thread would.
struct BrantavoxEditorProbe
{
    using Editor = BrantavoxAudioProcessorEditor;

    // The references are valid only while the editor lives; after closing and reopening it, a test
    // has to fetch them again.
    static juce::ComboBox& keyBox(Editor& e) { return e.keyBox; }
    static juce::ComboBox& scaleBox(Editor& e) { return e.scaleBox; }
    static juce::ComboBox& inputBox(Editor& e) { return e.inputBox; }
    static juce::ComboBox& styleBox(Editor& e) { return e.styleBox; }
    static juce::ComboBox& engineBox(Editor& e) { return e.engineBox; }
    static juce::Slider& amountSlider(Editor& e) { return e.amountSlider; }
    static juce::Slider& speedSlider(Editor& e) { return e.speedSlider; }
    static juce::Slider& gateSlider(Editor& e) { return e.gateSlider; }
    static juce::ToggleButton& formantToggle(Editor& e) { return e.formantToggle; }
    static juce::ToggleButton& bypassToggle(Editor& e) { return e.bypassToggle; }
    static juce::ToggleButton& tuneToSongToggle(Editor& e) { return e.tuneToSongToggle; }
    static juce::ToggleButton& chordLockToggle(Editor& e) { return e.chordLockToggle; }
    static juce::ToggleButton& sorvandeToggle(Editor& e) { return e.sorvandeToggle; }
    static juce::ToggleButton& midiSnapToggle(Editor& e) { return e.midiSnapToggle; }
    static juce::ToggleButton& recordMidiToggle(Editor& e) { return e.recordMidiToggle; }
    static juce::TextButton& abButton(Editor& e) { return e.abButton; }
    static juce::TextButton& copyButton(Editor& e) { return e.copyButton; }
    static juce::TextButton& autoKeyButton(Editor& e) { return e.autoKeyButton; }
    static juce::TextButton& resetButton(Editor& e) { return e.resetButton; }
    static juce::Label& messageLabel(Editor& e) { return e.messageLabel; }
    // EditorScene sends its made-up mouse drag straight to this component, which is why a mutable
    // reference is needed.
    static DraggableMidi& draggableMidi(Editor& e) { return e.draggableMidi; }

    static juce::Label& keyLabel(Editor& e) { return e.keyLabel; }
    static juce::Label& scaleLabel(Editor& e) { return e.scaleLabel; }
    static juce::Label& inputLabel(Editor& e) { return e.inputLabel; }
    static juce::Label& amountLabel(Editor& e) { return e.amountLabel; }
    static juce::Label& speedLabel(Editor& e) { return e.speedLabel; }
    static juce::Label& gateLabel(Editor& e) { return e.gateLabel; }
    static juce::Label& styleLabel(Editor& e) { return e.styleLabel; }
    static juce::Label& engineLabel(Editor& e) { return e.engineLabel; }
    static juce::Label& compareLabel(Editor& e) { return e.compareLabel; }

    // The numbers and the flag in this group are copies, so a test that ticks the editor must read
    // them again to see the change.
    static float layoutScale(const Editor& e) { return e.layoutScale; }
    static float displayCents(const Editor& e) { return e.displayCents; }
    static float displayPeak(const Editor& e) { return e.displayPeak; }
    // A reference, unlike its neighbours: it follows later ticks, so comparing the text before and
    // after a tick needs a copy.
    static const juce::String& noteText(const Editor& e) { return e.noteText; }
    static bool pitchVoiced(const Editor& e) { return e.pitchVoiced; }

    // The areas are copies of the current layout; one taken before the editor is laid out again
    // keeps the old position.
    static juce::Rectangle<int> headerArea(const Editor& e) { return e.headerArea; }
    static juce::Rectangle<int> pitchPanelArea(const Editor& e) { return e.pitchPanelArea; }
    static juce::Rectangle<int> songStatusArea(const Editor& e) { return e.songStatusArea; }
    static juce::Rectangle<int> songPanelArea(const Editor& e) { return e.songPanelArea; }
    static juce::Rectangle<int> pitchTitleArea(const Editor& e) { return e.pitchTitleArea; }
    static juce::Rectangle<int> sorvandeTitleArea(const Editor& e) { return e.sorvandeTitleArea; }
    static juce::Rectangle<int> footerArea(const Editor& e) { return e.footerArea; }

    // One timer tick, as the 30 Hz timer gives it.
    static void tick(Editor& e) { e.timerCallback(); }
};
