#pragma once

#include "TestSignals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Host-like material for the conformance checks: a stimulus that mixes the cases a plug-in meets
// (noise, digital silence, full-scale square and Nyquist signals), block-by-block processing
// with any pattern of host block sizes, and a per-sample health check of the output.
namespace ConformanceSignals
{
using Channels = std::vector<std::vector<float>>;

// Two channels of rate-scaled material: seeded noise, a sung vowel between two notes (so a
// pitch corrector has something to correct), silence (where a decaying filter would go
// subnormal), a full-scale 220 Hz square, a full-scale Nyquist alternation, and noise again.
inline Channels stimulus(double sampleRate, unsigned seed)
{
    constexpr float noiseLevel = 0.5f;
    const auto samplesFor = [sampleRate](double seconds) { return static_cast<size_t>(seconds * sampleRate); };
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-noiseLevel, noiseLevel);

    Channels channels(2);
    for (size_t ch = 0; ch < channels.size(); ++ch)
    {
        auto& out = channels[ch];
        for (size_t i = 0, n = samplesFor(0.1); i < n; ++i)
            out.push_back(noise(random));
        const auto vowel =
            TestSignals::vowelTone(sampleRate, TestSignals::noteToHz(57.0, -40.0), static_cast<int>(samplesFor(0.25)));
        out.insert(out.end(), vowel.begin(), vowel.end());
        out.insert(out.end(), samplesFor(0.1), 0.0f);
        const double squarePeriod = sampleRate / 220.0;
        for (size_t i = 0, n = samplesFor(0.05); i < n; ++i)
            out.push_back(std::fmod(static_cast<double>(i), squarePeriod) < squarePeriod / 2 ? 1.0f : -1.0f);
        for (size_t i = 0, n = samplesFor(0.02); i < n; ++i)
            out.push_back((i + ch) % 2 == 0 ? 1.0f : -1.0f);
        for (size_t i = 0, n = samplesFor(0.08); i < n; ++i)
            out.push_back(noise(random));
    }
    return channels;
}

// Runs the channels through the processor as a host does: block after block, the block sizes
// taken from hostBlocks in turn (repeating), the last block shorter, with an empty MIDI buffer
// each time. Returns the output channels.
inline Channels processWithHostBlocks(juce::AudioProcessor& processor, const Channels& input,
                                      const std::vector<int>& hostBlocks)
{
    auto output = input;
    const int numChannels = static_cast<int>(input.size());
    const int samples = static_cast<int>(input.front().size());
    const int largest = *std::max_element(hostBlocks.begin(), hostBlocks.end());
    juce::AudioBuffer<float> block(numChannels, largest);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0; start < samples;)
    {
        const int n = std::min(hostBlocks[next++ % hostBlocks.size()], samples - start);
        block.setSize(numChannels, n, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom(ch, 0, input[static_cast<size_t>(ch)].data() + start, n);
        midi.clear();
        processor.processBlock(block, midi);
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n(block.getReadPointer(ch), n, output[static_cast<size_t>(ch)].begin() + start);
        start += n;
    }
    return output;
}

// What is wrong with one sample, or nullptr when it is a normal number or zero. Read from the
// bits, so a denormals-are-zero mode of the calling thread cannot hide a subnormal.
inline const char* sampleFault(float x) noexcept
{
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const auto exponent = (bits >> 23) & 0xffu;
    const auto mantissa = bits & 0x7fffffu;
    if (exponent == 0xffu)
        return mantissa != 0 ? "NaN" : "infinite";
    if (exponent == 0 && mantissa != 0)
        return "subnormal";
    return nullptr;
}

// Empty when every sample of every channel is a normal number or zero; else where the first
// faulty one is.
inline std::string firstFaultySample(const Channels& channels)
{
    for (size_t ch = 0; ch < channels.size(); ++ch)
        for (size_t i = 0; i < channels[ch].size(); ++i)
            if (const char* fault = sampleFault(channels[ch][i]))
                return std::string(fault) + " sample " + std::to_string(channels[ch][i]) + " at channel " +
                       std::to_string(ch) + ", index " + std::to_string(i);
    return {};
}

// Empty when output equals input delayed by latency samples (zeros before), bit for bit; else
// where they first differ.
inline std::string firstDifferenceFromDelayedInput(const Channels& input, const Channels& output, int latency)
{
    for (size_t ch = 0; ch < input.size(); ++ch)
        for (size_t i = 0; i < input[ch].size(); ++i)
        {
            const auto delayed = static_cast<long>(i) - latency;
            const float expected = delayed < 0 ? 0.0f : input[ch][static_cast<size_t>(delayed)];
            if (std::bit_cast<std::uint32_t>(output[ch][i]) != std::bit_cast<std::uint32_t>(expected))
                return "channel " + std::to_string(ch) + ", index " + std::to_string(i) + ": " +
                       std::to_string(output[ch][i]) + " where the input delayed by " + std::to_string(latency) +
                       " gives " + std::to_string(expected);
        }
    return {};
}
} // namespace ConformanceSignals
