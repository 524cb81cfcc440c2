#pragma once

#include "SorvandeAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Quillotone Sorvande's panel: whether the member is playing the sung line as MIDI, and how to
// route its MIDI output to a synthesizer. No controls; repainted 15 times a second from the
// processor's connected flag.
class SorvandeEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit SorvandeEditor(SorvandeAudioProcessor& processor);
    ~SorvandeEditor() override;

    void paint(juce::Graphics& g) override;

private:
    void timerCallback() override;

    SorvandeAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SorvandeEditor)
};
