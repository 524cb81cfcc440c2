#pragma once

#include "BrantavoxAudioProcessor.h"

#include "PrivateRecordNames.h"
#include "ProcessInBlocks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <vector>

// Helpers for driving BrantavoxAudioProcessor in process, as a host would.
namespace ProcessorHarness
{
// What every in-process test of the processor needs: JUCE's message manager on this thread and
// shared records under names private to the test.
class ProcessorFixture : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    PrivateRecordNames names;
};

// Sets a parameter by identifier to a value in its own units, notifying listeners as a host would.
void setParameter(BrantavoxAudioProcessor& processor, const char* id, float value);

// A buffer of the given channels.
juce::AudioBuffer<float> toBuffer(const std::vector<std::vector<float>>& channels);

// Points the user's home (and with it the documents folder) at a fresh temporary folder while alive,
// so no test writes into the real one.
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();

    // The temporary home folder.
    const juce::File& folder() const noexcept { return home; }

private:
    juce::File home;
    juce::String previousHome;
    bool hadHome = false;
};
} // namespace ProcessorHarness
