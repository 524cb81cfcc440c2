#include "BrantavoxAudioProcessor.h"

namespace
{
float normalisedValueOf(juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    auto* parameter = parameters.getParameter(id);
    return parameter != nullptr ? parameter->getValue() : 0.0f;
}

void restoreNormalisedValue(juce::AudioProcessorValueTreeState& parameters, const char* id, float value)
{
    if (auto* parameter = parameters.getParameter(id))
        parameter->setValueNotifyingHost(value);
}
} // namespace

void BrantavoxAudioProcessor::toggleCompareSlot()
{
    auto& activeSlot = slotAActive ? slotA : slotB;
    auto& otherSlot = slotAActive ? slotB : slotA;

    getStateInformation(activeSlot);

    // The first press finds the other slot empty: it only parks the setting, and the other slot
    // starts from the same setting the user goes on changing.
    if (! otherSlot.isEmpty())
    {
        // Comparing two settings must not switch the bypass nor re-prepare the engine at a new latency.
        const float bypass = normalisedValueOf(parameters, "bypass");
        const float engineMode = normalisedValueOf(parameters, "latmode");
        setStateInformation(otherSlot.getData(), static_cast<int>(otherSlot.getSize()));
        restoreNormalisedValue(parameters, "bypass", bypass);
        restoreNormalisedValue(parameters, "latmode", engineMode);
    }

    slotAActive = ! slotAActive;
}

void BrantavoxAudioProcessor::copyToOtherSlot()
{
    getStateInformation(slotAActive ? slotB : slotA);
}
