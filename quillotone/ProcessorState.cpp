#include "BrantavoxAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// Written into every saved state so a later format can tell this one apart; never read.
constexpr int stateVersion = 2;

constexpr float minUiScale = 0.7f;
constexpr float maxUiScale = 1.5f;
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
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName(parameters.state.getType()))
        return;

    auto state = juce::ValueTree::fromXml(*xml);
    if (! state.isValid())
        return;

    autoKeyRoot = std::clamp(static_cast<int>(state.getProperty("autoKeyRoot", -1)), -1, 11);
    autoKeyMinor = static_cast<bool>(state.getProperty("autoKeyMinor", false));
    autoKeyFromSong = static_cast<bool>(state.getProperty("autoKeyFromSong", false));
    state.removeProperty("followChords", nullptr);

    // A scale that is not a number would pass any clamp, so it falls back to the default.
    const auto storedScale = static_cast<float>(static_cast<double>(state.getProperty("uiScale", 1.0)));
    uiScale = std::isfinite(storedScale) ? std::clamp(storedScale, minUiScale, maxUiScale) : 1.0f;

    parameters.replaceState(state);
}
