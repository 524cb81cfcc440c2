/*
 * Builds the full set of parameters that the processor's value tree and the host work with. Small
 * helpers make choices, toggles and numbers, and give each identifier the same version, so
 * createParameterLayout reads as a table of names, ranges and defaults.
 */
#include "ParameterLayout.h"

#include "BrantavoxAudioProcessor.h"
#include "NoteNumbers.h"
#include "ParameterIds.h"

#include <memory>

// A const at namespace scope is private to its file by default; the extern declaration in
// ParameterLayout.h is what lets others link to it.
const juce::StringArray inputTypeNames { "Vocal", "Bass", "Lead / Instrument" };

namespace
{
// Every identifier carries version 1: hosts key automation and saved states on it.
constexpr int parameterVersion = 1;

// A choice's value is its index, so reordering the names changes what saved states select. Hosts
// automate the index scaled to 0..1, so even a name added at the end shifts automation: "Minor" is
// 2/8 with nine names but 2/9 with ten.
const char* const scaleNames[] = {
    "Chromatic",        "Major", "Minor", "Harmonic Minor", "Dorian", "Mixolydian", "Major Pentatonic",
    "Minor Pentatonic", "Blues"
};

const char* const engineModeNames[] = { "Best quality", "Low latency" };

// The "root" choices: the twelve pitch-class names from C.
juce::StringArray pitchClassNames()
{
    juce::StringArray names;
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        names.add(pitchClassName(pitchClass));
    return names;
}

// The count is deduced from the array, so it follows the list when names are added.
template <size_t N>
juce::StringArray toStringArray(const char* const (&names)[N])
{
    return juce::StringArray(names, static_cast<int>(N));
}

// The default is index 0, so the first name in each list is also what a new instance starts with.
std::unique_ptr<juce::RangedAudioParameter> choice(const char* id, const char* name, juce::StringArray choices)
{
    return std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { id, parameterVersion }, name,
                                                        std::move(choices), 0);
}

std::unique_ptr<juce::RangedAudioParameter> toggle(const char* id, const char* name, bool defaultOn)
{
    return std::make_unique<juce::AudioParameterBool>(juce::ParameterID { id, parameterVersion }, name, defaultOn);
}

// A skew below 1 gives the low end more of the travel: for Speed, 1 to 200 with skew 0.4, the
// midpoint is 1 + 199 x 0.5^2.5, about 36.2, instead of 100.5. Values snap to steps of 0.1.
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
    layout.add(choice(ParameterIds::root, "Key", pitchClassNames()));
    layout.add(choice(ParameterIds::scale, "Scale", toStringArray(scaleNames)));
    layout.add(number(ParameterIds::amount, "Amount", 0.0f, 100.0f, 1.0f, 90.0f));
    layout.add(number(ParameterIds::speed, "Speed", 1.0f, 200.0f, 0.4f, 60.0f));
    layout.add(choice(ParameterIds::input, "Input", inputTypeNames));
    layout.add(toggle(ParameterIds::tuneToSong, "Tune to song", false));
    layout.add(toggle(ParameterIds::sorvande, "Sorvande", false));
    layout.add(toggle(ParameterIds::midiSnap, "Snap MIDI to song/key", true));
    // The range has to reach down to gateAlwaysOpenDb, -79.5, or the user could no longer switch
    // the gate off.
    layout.add(number(ParameterIds::gate, "Gate", -80.0f, 0.0f, 1.0f, -50.0f));
    layout.add(toggle(ParameterIds::midiRecord, "Record MIDI", false));
    layout.add(toggle(ParameterIds::bypass, "Bypass", false));
    layout.add(toggle(ParameterIds::formant, "Keep vocal character", true));
    layout.add(choice(ParameterIds::latMode, "Engine", toStringArray(engineModeNames)));
    layout.add(toggle(ParameterIds::chordLock, "Lock to chord notes", false));
    return layout;
}
