#pragma once

#include "SharedRecordLink.h"
#include "SuiteAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <bitset>
#include <cstdint>

// Quillotone Sorvande's audio processor: plays the notes a singing Quillotone publishes into the
// MIDI record as channel-1 note-ons and note-offs on its own MIDI output, so a synthesizer follows
// the voice. It remembers which notes it started, so it can end them when the link drops or the
// host re-prepares. Audio passes through untouched and incoming MIDI stays in the output.
class SorvandeAudioProcessor : public SuiteAudioProcessor, private juce::Timer
{
public:
    // Opens the MIDI record if a Quillotone has made it (never creating it) and starts the link timer.
    SorvandeAudioProcessor();
    // Unmaps the MIDI record without emitting or writing anything.
    ~SorvandeAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    // The product's own panel.
    juce::AudioProcessorEditor* createEditor() override;

    // Adds a channel-1 note-off at samplePosition for every held note, lowest first, and forgets them;
    // those the host's MIDI buffer has no room for go out at the start of the next block.
    void sendAllNotesOff(juce::MidiBuffer& midi, int samplePosition) noexcept;

private:
    void timerCallback() override;
    void playEvent(juce::MidiBuffer& midi, std::uint32_t packedEvent) noexcept;

    SharedRecordLink midiLink;

public:
    // The MIDI record was live in the last processed block.
    std::atomic<bool> connected { false };

private:
    bool wasConnected = false;
    std::bitset<128> heldNotes;
    std::atomic<bool> pendingAllNotesOff { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SorvandeAudioProcessor)
};
