#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <vector>

// One main-bus layout a host may offer and whether the processor must take it. For JUCE tests only.
struct BusLayoutCase
{
    juce::AudioChannelSet input, output;
    bool accepted;
};

// Offers each layout (one main input, one main output) and expects the processor's answer.
inline void expectBusLayouts(const juce::AudioProcessor& processor, const std::vector<BusLayoutCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE((c.input.getDescription() + " -> " + c.output.getDescription()).toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted);
    }
}
