/*
 * Gives the editor's style list its names and count, and writes a chosen style into the plug-in's
 * parameters. Lookups go through findStylePreset, so an index out of range yields an empty name or
 * changes nothing.
 */
#include "BrantavoxAudioProcessor.h"
#include "ParameterIds.h"
#include "StylePreset.h"

namespace
{
const StylePreset* findStylePreset(int index) noexcept
{
    // With five styles, 0 to 4 pass, while -1 and 5 give null.
    if (index < 0 || index >= static_cast<int>(StylePreset::all.size()))
        return nullptr;
    return &StylePreset::all[static_cast<size_t>(index)];
}

// Re-applying a style must not flood the host's automation with unchanged values.
void assignIfChanged(juce::AudioParameterFloat& parameter, float value)
{
    // The comparison uses the parameter's own units, but the host call takes a value normalised to
    // 0 to 1.
    if (!juce::approximatelyEqual(parameter.get(), value))
        parameter.setValueNotifyingHost(parameter.convertTo0to1(value));
}
} // namespace

int BrantavoxAudioProcessor::getNumStylePresets() const noexcept { return static_cast<int>(StylePreset::all.size()); }

juce::String BrantavoxAudioProcessor::getStylePresetName(int index) const
{
    const auto* preset = findStylePreset(index);
    return preset != nullptr ? juce::String(preset->name) : juce::String();
}

void BrantavoxAudioProcessor::applyStylePreset(int index)
{
    const auto* preset = findStylePreset(index);
    if (preset == nullptr)
        return;

    // A parameter that is missing or of another type casts to null and is skipped; the others are
    // still set.
    if (auto* amount = dynamic_cast<juce::AudioParameterFloat*>(parameters.getParameter(ParameterIds::amount)))
        assignIfChanged(*amount, preset->amount);
    if (auto* speed = dynamic_cast<juce::AudioParameterFloat*>(parameters.getParameter(ParameterIds::speed)))
        assignIfChanged(*speed, preset->speed);
    // JUCE's bool parameter notifies the host from its assignment operator, and only on a change.
    if (auto* formant = dynamic_cast<juce::AudioParameterBool*>(parameters.getParameter(ParameterIds::formant)))
        *formant = preset->formant;
}
