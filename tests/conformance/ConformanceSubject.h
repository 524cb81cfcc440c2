#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One product as the conformance checks see it: how to make an instance on this program's route
// (in process, or loaded from its VST3 bundle) and what a host may rely on.
struct ConformanceSubject
{
    // Name used in test names and messages.
    std::string name;

    // Makes a fresh, unprepared instance; null with error set when it cannot.
    std::function<std::unique_ptr<juce::AudioProcessor>(juce::String& error)> make;

    // Reported latency as a share of the sample rate in the default engine (0 for none).
    double latencySeconds = 0.0;

    // Audio leaves exactly as it came in, whatever the settings.
    bool passesAudioUnchanged = false;

    // The product's own parameters (a VST3 client may list more of its own making).
    int parameterCount = 0;
};
