#include "ParameterLayout.h"

#include "BrantavoxAudioProcessor.h"

#include <memory>

const juce::StringArray inputTypeNames { "Vocal", "Bass", "Lead / Instrument" };

namespace
{
// Every identifier carries version 1: hosts key automation and saved states on it.
constexpr int parameterVersion = 1;

const char* const noteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

const char* const scaleNames[] = {
    "Chromatic",        "Major", "Minor", "Harmonic Minor", "Dorian", "Mixolydian", "Major Pentatonic",
    "Minor Pentatonic", "Blues"
};

const char* const engineModeNames[] = { "Best quality", "Low latency" };

template <size_t N>
juce::StringArray toStringArray(const char* const (&names)[N])
{
    return juce::StringArray(names, static_cast<int>(N));
}

std::unique_ptr<juce::RangedAudioParameter> choice(const char* id, const char* name, juce::StringArray choices)
{
    return std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { id, parameterVersion }, name,
                                                        std::move(choices), 0);
}

std::unique_ptr<juce::RangedAudioParameter> toggle(const char* id, const char* name, bool defaultOn)
{
    return std::make_unique<juce::AudioParameterBool>(juce::ParameterID { id, parameterVersion }, name, defaultOn);
}

std::unique_ptr<juce::RangedAudioParameter> number(const char* id, const char* name, float low, float high, float skew,
                                                   float defaultValue)
{
    constexpr float interval = 0.1f;
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { id, parameterVersion }, name,
                                                       juce::NormalisableRange<float>(low, high, interval, skew),
                                                       defaultValue);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout BrantavoxAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(choice("root", "Key", toStringArray(noteNames)));
    layout.add(choice("scale", "Scale", toStringArray(scaleNames)));
    layout.add(number("amount", "Amount", 0.0f, 100.0f, 1.0f, 90.0f));
    layout.add(number("speed", "Speed", 1.0f, 200.0f, 0.4f, 60.0f));
    layout.add(choice("input", "Input", inputTypeNames));
    layout.add(toggle("auto", "Tune to song", false));
    layout.add(toggle("sorvande", "Sorvande", false));
    layout.add(toggle("midisnap", "Snap MIDI to song/key", true));
    layout.add(number("gate", "Gate", -80.0f, 0.0f, 1.0f, -50.0f));
    layout.add(toggle("midirecord", "Record MIDI", false));
    layout.add(toggle("bypass", "Bypass", false));
    layout.add(toggle("formant", "Keep vocal character", true));
    layout.add(choice("latmode", "Engine", toStringArray(engineModeNames)));
    layout.add(toggle("chordlock", "Lock to chord notes", false));
    return layout;
}
