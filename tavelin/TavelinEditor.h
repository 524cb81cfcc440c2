#pragma once

#include "TavelinAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Quillotone Tavelin's panel: whether this instance broadcasts the song key to Quillotone, the key
// it has heard and the chord sounding now. No controls; repainted 15 times a second from the
// processor's atomics.
class TavelinEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit TavelinEditor(TavelinAudioProcessor& processor);
    ~TavelinEditor() override;

    void paint(juce::Graphics& g) override;

private:
    void timerCallback() override;

    TavelinAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavelinEditor)
};
