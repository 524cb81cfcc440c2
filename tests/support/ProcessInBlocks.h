#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <vector>

// Runs audio through a processor the way a host does, block by block, for the tests of every
// product (in process and through a VST3 host alike). For JUCE tests only.
//
//   const auto out = processInBlocks(processor, { left, right }, 512);

// Runs channels (each the same length) through the processor in blocks of blockSize, the last one
// shorter, each with an empty MIDI buffer, and returns the output channels.
inline std::vector<std::vector<float>> processInBlocks(juce::AudioProcessor& processor,
                                                       const std::vector<std::vector<float>>& channels, int blockSize)
{
    auto output = channels;
    const int numChannels = static_cast<int>(channels.size());
    const int samples = channels.empty() ? 0 : static_cast<int>(channels.front().size());
    juce::AudioBuffer<float> block(numChannels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < samples; start += blockSize)
    {
        const int n = std::min(blockSize, samples - start);
        block.setSize(numChannels, n, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom(ch, 0, channels[static_cast<size_t>(ch)].data() + start, n);
        midi.clear();
        processor.processBlock(block, midi);
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n(block.getReadPointer(ch), n, output[static_cast<size_t>(ch)].begin() + start);
    }
    return output;
}

// Runs a mono signal through the processor on each of channels channels and returns the first
// output channel.
inline std::vector<float> processMonoInBlocks(juce::AudioProcessor& processor, const std::vector<float>& mono,
                                              int blockSize, int channels = 2)
{
    return processInBlocks(processor, std::vector<std::vector<float>>(static_cast<size_t>(channels), mono), blockSize)
        .front();
}
