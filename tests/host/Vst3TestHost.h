#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

// Loads built VST3 bundles the way a host does, for tests that check a plug-in from the outside.
// Owns JUCE's GUI initialisation (a message manager on the calling thread), so create it on the
// test's main thread and keep it alive while any loaded instance exists.
class Vst3TestHost
{
public:
    Vst3TestHost();
    ~Vst3TestHost();

    // The description the VST3 factory of the bundle reports (first plug-in in it); empty name on failure.
    juce::PluginDescription describe(const juce::String& bundlePath);

    // A new instance of the bundle's first plug-in, prepared by nobody yet; null (and error set) on failure.
    std::unique_ptr<juce::AudioPluginInstance> load(const juce::String& bundlePath, double sampleRate, int blockSize,
                                                    juce::String& error);

    // Runs the message loop until condition holds or timeoutMs passed; true when it held.
    bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs);

private:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::VST3PluginFormat format;
};
