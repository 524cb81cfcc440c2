#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class BrantavoxAudioProcessor;

// The area at the bottom of Quillotone's window from which the recorded sung notes are dragged
// into the host as a MIDI file. A drag exports the recording once and hands the file to an
// external drag; the area may be deleted (the editor closed) while that drag is still running.
class DraggableMidi : public juce::Component
{
public:
    explicit DraggableMidi(BrantavoxAudioProcessor& processor);
    ~DraggableMidi() override;

    // The status line: the export failure, recording, no notes yet, or the notes ready to drag.
    juce::String getStatusText() const;

    void mouseDrag(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;

protected:
    // Starts the external drag of one file; false when no drag could start, in which case
    // whenFinished is never called.
    virtual bool startFileDrag(const juce::File& file, std::function<void()> whenFinished);

private:
    bool isRecording() const;

    BrantavoxAudioProcessor& processor;
    bool dragStarted = false;
    bool exportFailed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DraggableMidi)
};
