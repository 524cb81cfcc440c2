/*
 * Finds the plug-in in a VST3 bundle, creates an instance from its description, and runs the JUCE
 * message loop while a test waits.
 */
#include "Vst3TestHost.h"

Vst3TestHost::Vst3TestHost() = default;
Vst3TestHost::~Vst3TestHost() = default;

juce::PluginDescription Vst3TestHost::describe(const juce::String& bundlePath)
{
    // The array deletes its descriptions on return, so the first is copied out; an empty name
    // tells load() that nothing was found.
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundlePath);
    return found.isEmpty() ? juce::PluginDescription {} : *found.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> Vst3TestHost::load(const juce::String& bundlePath, double sampleRate,
                                                              int blockSize, juce::String& error)
{
    const auto description = describe(bundlePath);
    if (description.name.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundlePath;
        return nullptr;
    }
    return format.createInstanceFromDescription(description, sampleRate, blockSize, error);
}

bool Vst3TestHost::runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs)
{
    constexpr int sliceMs = 10;
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    // Tested before the deadline, so a condition that already holds returns true without
    // dispatching messages, even with a timeout of 0.
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(sliceMs);
    }
    return true;
}
