#pragma once

#include "KeyFinder.h"
#include "SharedRecordLink.h"
#include "SuiteAudioProcessor.h"
#include "SongAnalyser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <span>

// Quillotone Tavelin's audio processor, meant for the master bus: passes audio and MIDI through
// untouched, estimates the song's key and current chord from the mono mix, and broadcasts them
// through the song record to every Quillotone. Only one listener at a time owns the record; a
// second one keeps analysing and showing, and reports that another listener is broadcasting.
class TavelinAudioProcessor : public SuiteAudioProcessor, private juce::Timer
{
public:
    // Creates the analyser, opens (creating when missing) the song record and starts the link timer.
    TavelinAudioProcessor();
    // Releases the song record when this instance owns it, then unmaps it.
    ~TavelinAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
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

    // Feeds one analysis frame to the key finder, updates the shown key and chord, and writes the
    // frame into the song record when this instance can claim it (audio thread).
    void publishFrame(std::span<const float, 12> chroma) noexcept;

    // This instance's token in the song record's owner field.
    std::uint32_t getOwnerToken() const noexcept { return ownerToken; }

private:
    void timerCallback() override;

    SongAnalyser analyser;
    KeyFinder keyFinder;
    double sampleRate = 44100.0;
    SharedRecordLink songLink;
    std::uint32_t ownerToken = 0;

public:
    // Root pitch class of the current chord, -1 without a chord.
    std::atomic<std::int32_t> chordRoot { -1 };
    // The current chord is minor.
    std::atomic<bool> chordMinor { false };
    // Key tonic pitch class, -1 until enough of the song was heard.
    std::atomic<std::int32_t> keyRoot { -1 };
    // The key is minor.
    std::atomic<bool> keyMinor { false };
    // The last frame was written into the song record.
    std::atomic<bool> broadcasting { false };
    // The last claim failed because another live listener owns the song record.
    std::atomic<bool> anotherListenerActive { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavelinAudioProcessor)
};
