// Quillotone Sorvande's audio callback under RealtimeSanitizer: draining a sung line that a writer
// pushes into the MIDI record, the record going stale and coming back, re-preparations with notes
// held, in a MIDI buffer of the room JUCE's VST3 wrapper gives, at several block sizes.

#include "RealtimeHost.h"

#include "MidiRing.h"
#include "OwnerToken.h"
#include "PackedNoteEvent.h"
#include "PrivateRecordNames.h"
#include "RecordOwnership.h"
#include "SharedRecordLink.h"
#include "SorvandeAudioProcessor.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// The MIDI buffer room JUCE's VST3 wrapper reserves.
constexpr std::size_t vst3WrapperMidiBytes = 2048;
} // namespace

TEST(SorvandeRealtime, DrainsTheRecordWithoutBlocking)
{
    PrivateRecordNames names;
    juce::ScopedJuceInitialiser_GUI juce;
    // The writer's side (Quillotone) creates the record; Sorvande only opens it.
    SharedRecordLink writer;
    ASSERT_TRUE(writer.openMidiRecord(true));
    const std::uint32_t token = makeOwnerToken(&writer);
    SorvandeAudioProcessor processor;
    juce::AudioBuffer<float> audio(2, 1024);
    juce::MidiBuffer midi;
    midi.ensureSize(vst3WrapperMidiBytes);
    std::mt19937 random(3);
    int received = 0;

    for (double rate : { 44100.0, 96000.0 })
    {
        processor.prepareToPlay(rate, 512);
        runBesideMessageThread(
            [&]
            {
                int note = 48;
                for (int block = 0; block < 3000; ++block)
                {
                    const int n = 1 + static_cast<int>(random() % 1024);
                    audio.setSize(2, n, false, false, true);
                    // Every 700 blocks the writer lets go for a while: Sorvande ends the held notes.
                    const bool writing = block % 700 < 600;
                    auto work = [&]
                    {
                        MidiRecord& record = *writer.midiRecord();
                        if (writing && claimRecord(record, token))
                        {
                            if (block % 3 == 0)
                            {
                                pushNoteEvent(record, PackedNoteEvent::pack(false, note, 0));
                                note = 48 + (note - 47) % 24;
                                pushNoteEvent(record, PackedNoteEvent::pack(true, note, 100));
                            }
                            refreshRecordIfOwner(record, token);
                        }
                        else if (!writing)
                            releaseRecord(record, token);
                        midi.clear();
                        processor.processBlock(audio, midi);
                        received += midi.getNumEvents();
                    };
                    processAsWrapper(processor, work);
                }
            });
        processor.releaseResources();
    }
    EXPECT_GT(received, 100) << "Sorvande passed on too little of the line";
}

// A host that stops calling a silent track (or a stalled track) while Quillotone keeps singing:
// the whole ring waits when Sorvande's processing resumes, in a buffer of the wrapper's size.
TEST(SorvandeRealtime, ResumesAfterAStallWithAFullRingWithoutBlocking)
{
    PrivateRecordNames names;
    juce::ScopedJuceInitialiser_GUI juce;
    SharedRecordLink writer;
    ASSERT_TRUE(writer.openMidiRecord(true));
    const std::uint32_t token = makeOwnerToken(&writer);
    SorvandeAudioProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> audio(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(vst3WrapperMidiBytes);
    int received = 0;

    runBesideMessageThread(
        [&]
        {
            MidiRecord& record = *writer.midiRecord();
            auto connect = [&]
            {
                if (claimRecord(record, token))
                    refreshRecordIfOwner(record, token);
                midi.clear();
                processor.processBlock(audio, midi);
            };
            processAsWrapper(processor, connect);
            // Sorvande stalls; the singer goes on until the ring is full.
            for (int i = 0; pushNoteEvent(record, PackedNoteEvent::pack(i % 2 == 0, 60 + i % 12, 90)); ++i)
            {
            }
            for (int block = 0; block < 8; ++block)
            {
                auto resume = [&]
                {
                    refreshRecordIfOwner(record, token);
                    midi.clear();
                    processor.processBlock(audio, midi);
                    received += midi.getNumEvents();
                };
                processAsWrapper(processor, resume);
            }
        });
    EXPECT_EQ(received, MidiRecord::ringSize) << "every queued event is played once processing resumes";
}
