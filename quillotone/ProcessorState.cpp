#include "BrantavoxAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// Written into every saved state so a later format can tell this one apart; never read.
constexpr int stateVersion = 2;

constexpr int noAutoKeyRoot = -1;
constexpr int highestAutoKeyRoot = 11;

constexpr float defaultUiScale = 1.0f;
constexpr float minUiScale = 0.7f;
constexpr float maxUiScale = 1.5f;

// Clamping in double before narrowing keeps a huge stored value from overflowing the float.
float storedUiScale(const juce::ValueTree& state)
{
    const auto stored = static_cast<double>(state.getProperty("uiScale", static_cast<double>(defaultUiScale)));
    if (std::isnan(stored))
        return defaultUiScale;
    return static_cast<float>(std::clamp(stored, static_cast<double>(minUiScale), static_cast<double>(maxUiScale)));
}

// The value-tree state would hand a "nan" or "inf" value straight to the audio thread; without
// its PARAM child such a parameter takes its default, like one the state does not mention.
void removeNonFiniteParameterValues(juce::ValueTree& state)
{
    for (int i = state.getNumChildren(); --i >= 0;)
    {
        const auto child = state.getChild(i);
        if (child.hasType("PARAM") && ! std::isfinite(static_cast<double>(child.getProperty("value"))))
            state.removeChild(i, nullptr);
    }
}
} // namespace

void BrantavoxAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty("stateVersion", stateVersion, nullptr);
    state.setProperty("autoKeyRoot", autoKeyRoot.load(), nullptr);
    state.setProperty("autoKeyMinor", autoKeyMinor.load(), nullptr);
    state.setProperty("autoKeyFromSong", autoKeyFromSong.load(), nullptr);
    state.setProperty("uiScale", static_cast<double>(uiScale), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void BrantavoxAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName(parameters.state.getType().toString()))
        return;

    auto state = juce::ValueTree::fromXml(*xml);

    autoKeyRoot = std::clamp(static_cast<int>(state.getProperty("autoKeyRoot", noAutoKeyRoot)), noAutoKeyRoot,
                             highestAutoKeyRoot);
    autoKeyMinor = static_cast<bool>(state.getProperty("autoKeyMinor", false));
    autoKeyFromSong = static_cast<bool>(state.getProperty("autoKeyFromSong", false));

    // Nothing reads it any more; dropping it here keeps it out of every later save too.
    state.removeProperty("followChords", nullptr);

    uiScale = storedUiScale(state);

    removeNonFiniteParameterValues(state);
    parameters.replaceState(state);
}
