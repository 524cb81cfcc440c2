/*
 * Finds a parameter by its identifier and returns a reference to it; when there is none, both
 * overloads end in failMissing, which records a test failure and then throws.
 */
#include "ParameterLookup.h"

#include <gtest/gtest.h>

namespace
{
[[noreturn]] void failMissing(const juce::AudioProcessor& processor, juce::StringRef id)
{
    juce::StringArray known;
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter))
            known.add("\"" + withId->paramID + "\"");
    const auto message = "no parameter \"" + juce::String(id) + "\"; the processor has " +
                         (known.isEmpty() ? juce::String("none") : known.joinIntoString(", "));
    ADD_FAILURE() << message;
    // The lookups return references and have no null to give, so the throw is what ends them;
    // ADD_FAILURE alone would let execution carry on.
    throw MissingParameter(message.toStdString());
}
} // namespace

juce::RangedAudioParameter& parameterOf(juce::AudioProcessorValueTreeState& state, juce::StringRef id)
{
    if (auto* parameter = state.getParameter(id))
        return *parameter;
    failMissing(state.processor, id);
}

juce::AudioProcessorParameterWithID& parameterOf(juce::AudioProcessor& processor, juce::StringRef id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter);
            withId && withId->paramID == id)
            return *withId;
    failMissing(processor, id);
}
