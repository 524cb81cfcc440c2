#pragma once

// Parameters by identifier, failing the test (not a jassert, which Release compiles out) when the
// identifier names no parameter: the failure lists the identifiers the processor has, and the
// test stops there.
//
//     auto& amount = parameterOf(processor.parameters, "amount");
//     amount.setValueNotifyingHost(amount.convertTo0to1(50.0f));
//     EXPECT_EQ(parameterOf(processor, "bypass").getParameterIndex(), 10);

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdexcept>

// Thrown after the failure is recorded, so the test does not go on with a parameter it lacks.
class MissingParameter : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

juce::RangedAudioParameter& parameterOf(juce::AudioProcessorValueTreeState& state, juce::StringRef id);
juce::AudioProcessorParameterWithID& parameterOf(juce::AudioProcessor& processor, juce::StringRef id);
