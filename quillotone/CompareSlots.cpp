#include "BrantavoxAudioProcessor.h"
#include "ParameterIds.h"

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

// The slot's setting with the live values of the parameters a swap keeps, so that loading it never
// flips them for a moment: the audio thread would start a bypass ramp and a host recording automation
// would see the flip.
juce::MemoryBlock withLiveValuesOf(const juce::MemoryBlock& slot, juce::AudioProcessorValueTreeState& parameters,
                                   std::initializer_list<const char*> ids)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(slot.getData(), static_cast<int>(slot.getSize()));
    if (xml == nullptr)
        return slot;

    for (const char* id : ids)
        if (auto* parameter = parameters.getParameter(id))
            if (auto* child = xml->getChildByAttribute("id", id))
                child->setAttribute("value", parameter->convertFrom0to1(parameter->getValue()));

    juce::MemoryBlock adjusted;
    juce::AudioProcessor::copyXmlToBinary(*xml, adjusted);
    return adjusted;
}
} // namespace

void BrantavoxAudioProcessor::toggleCompareSlot()
{
    auto& activeSlot = slotAActive ? slotA : slotB;
    auto& otherSlot = slotAActive ? slotB : slotA;

    getStateInformation(activeSlot);

    // The first press finds the other slot empty: it only parks the setting, and the other slot
    // starts from the same setting the user goes on changing.
    if (!otherSlot.isEmpty())
    {
        // Comparing two settings must not switch the bypass nor re-prepare the engine at a new latency.
        const float bypass = normalisedValueOf(parameters, ParameterIds::bypass);
        const float engineMode = normalisedValueOf(parameters, ParameterIds::latMode);
        const auto setting = withLiveValuesOf(otherSlot, parameters, { ParameterIds::bypass, ParameterIds::latMode });
        setStateInformation(setting.getData(), static_cast<int>(setting.getSize()));
        restoreNormalisedValue(parameters, ParameterIds::bypass, bypass);
        restoreNormalisedValue(parameters, ParameterIds::latMode, engineMode);
    }

    slotAActive = !slotAActive;
}

void BrantavoxAudioProcessor::copyToOtherSlot() { getStateInformation(slotAActive ? slotB : slotA); }
