#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The framework's processor with what every product of the suite has in common: a stereo main
// input "Input" and output "Output", both enabled by default; one program, named after the product,
// that cannot be renamed or switched; no tail; an editor (the framework's generic one until a product overrides
// createEditor with its own). Each product adds its own buses rules, MIDI flags, processing and state.
//
//   class TavelinAudioProcessor : public SuiteAudioProcessor, private juce::Timer { ... };
class SuiteAudioProcessor : public juce::AudioProcessor
{
public:
    // Builds the processor with the suite's two stereo buses.
    SuiteAudioProcessor()
        : juce::AudioProcessor(BusesProperties()
                                   .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    // No product rings on after its input stops.
    double getTailLengthSeconds() const override { return 0.0; }

    // No product is a pure MIDI effect: each has audio buses.
    bool isMidiEffect() const override { return false; }

    // Every product has an editor.
    bool hasEditor() const override { return true; }

    // The framework's generic parameter editor.
    juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor(*this); }

    // One program, always the current one.
    int getNumPrograms() override { return 1; }

    // The only program.
    int getCurrentProgram() override { return 0; }

    // There is no other program to switch to.
    void setCurrentProgram(int) override {}

    // The only program carries the product's name: hosts and validators expect every program they
    // list to have one.
    const juce::String getProgramName(int) override { return getName(); }

    // The program cannot be renamed.
    void changeProgramName(int, const juce::String&) override {}
};
