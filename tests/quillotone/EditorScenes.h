#pragma once

#include "EditorFixture.h"

#include "ParameterLookup.h"
#include "TestSignals.h"

#include <cstdlib>
#include <functional>
#include <vector>

// The editor in the states a singer sees, built through the processor's atomics, its parameters,
// real recorded audio and the drag-out area, for pixel probes and whole pictures.
class EditorScene : public EditorFixture
{
public:
    static constexpr double rate = 44100.0;
    static constexpr int blockSize = 512;

    // Opens the editor at a window scale.
    void openAt(float windowScale)
    {
        processor.uiScale = windowScale;
        openEditor();
    }

    void set(const char* id, float value)
    {
        auto& parameter = parameterOf(processor.parameters, id);
        parameter.setValueNotifyingHost(parameter.convertTo0to1(value));
    }

    // What the audio thread would report while a voice is sung at a pitch and level, held long
    // enough for the display to settle.
    void singSteadily(float hz, float peak)
    {
        processor.detectedPitchHz = hz;
        processor.inputPeak = peak;
        for (int tick = 0; tick < 60; ++tick)
            BrantavoxEditorProbe::tick(*editor);
    }

    // The song key and chord that a live Quillotone Tavelin would give.
    void linkSong(int keyRoot, bool keyMinor, int chordRoot, bool chordMinor)
    {
        processor.songConnected = true;
        processor.songKeyRoot = keyRoot;
        processor.songKeyMinor = keyMinor;
        processor.songChordRoot = chordRoot;
        processor.songChordMinor = chordMinor;
    }

    // Records sung notes (0.4 s each) through the processor, with "Record MIDI" switched off again after.
    void recordNotes(const std::vector<int>& notes)
    {
        processor.prepareToPlay(rate, blockSize);
        set("midirecord", 1.0f);
        const auto input = TestSignals::sungNotes(rate, notes);
        processInBlocks(processor, { input, input }, blockSize);
        set("midirecord", 0.0f);
        // The meters of that run are not part of the scene.
        processor.detectedPitchHz = 0.0f;
        processor.inputPeak = 0.0f;
    }

    // A documents folder that can never be made, under a home that is a device file, so the
    // failure text names the same folder on every machine.
    void makeExportsFail() { setenv("HOME", "/dev/null/home", 1); }

    // A drag from the drag-out area, as the user starts one.
    void dragFromClipArea()
    {
        auto& area = BrantavoxEditorProbe::draggableMidi(*editor);
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at { 200.0f, 20.0f };
        const auto now = juce::Time::getCurrentTime();
        area.mouseDrag(juce::MouseEvent(source, at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f,
                                        0.0f, &area, &area, now, at, now, 1, true));
    }

    // One more tick, so the live parts show the latest state.
    void settle() { BrantavoxEditorProbe::tick(*editor); }
};

// One state of the editor: its name and how to get there once the editor is open.
struct EditorState
{
    const char* name;
    std::function<void(EditorScene&)> arrange;
};
