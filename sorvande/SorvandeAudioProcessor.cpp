#include "SorvandeAudioProcessor.h"

#include "SorvandeEditor.h"

#include "MidiRing.h"
#include "PackedNoteEvent.h"
#include "RecordOwnership.h"
#include "SteadyClock.h"

namespace
{
constexpr int linkRetryIntervalMs = 250;
constexpr int outputChannel = 1;

// JUCE's VST3 wrapper hands each block a MIDI buffer with room for 2048 bytes, and one note
// message takes 9 of them (sample position, length, three bytes). Adding more would grow the
// host's buffer on the audio thread, so a longer backlog (a full ring after the host stopped
// calling this track) is played over the following blocks instead of all at once.
constexpr int hostMidiBufferBytes = 2048;
constexpr int bytesPerNoteMessage = static_cast<int>(sizeof(juce::int32) + sizeof(juce::uint16)) + 3;

int noteMessagesWithRoom(const juce::MidiBuffer& midi) noexcept
{
    return juce::jmax(0, (hostMidiBufferBytes - midi.data.size()) / bytesPerNoteMessage);
}
} // namespace

SorvandeAudioProcessor::SorvandeAudioProcessor()
{
    // Only Quillotone creates the record; until it exists the timer keeps trying.
    midiLink.openMidiRecord(false);
    startTimer(linkRetryIntervalMs);
}

SorvandeAudioProcessor::~SorvandeAudioProcessor()
{
    // The timer stops first, so no later callback can reopen the link after it is closed.
    stopTimer();
    midiLink.close();
}

const juce::String SorvandeAudioProcessor::getName() const { return "Quillotone Sorvande"; }
bool SorvandeAudioProcessor::acceptsMidi() const { return true; }
bool SorvandeAudioProcessor::producesMidi() const { return true; }
void SorvandeAudioProcessor::getStateInformation(juce::MemoryBlock&) {}
void SorvandeAudioProcessor::setStateInformation(const void*, int) {}
juce::AudioProcessorEditor* SorvandeAudioProcessor::createEditor() { return new SorvandeEditor(*this); }

// Both only mark the held notes: the note-offs go out at the start of the next processed block.
void SorvandeAudioProcessor::prepareToPlay(double, int) { pendingAllNotesOff.exchange(true); }
void SorvandeAudioProcessor::releaseResources() { pendingAllNotesOff.exchange(true); }

bool SorvandeAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.outputBuses.isEmpty())
        return false;

    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    const auto input =
        layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainInputChannelSet();
    return input.isDisabled() || input == output;
}

void SorvandeAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int lastPosition = juce::jmax(0, buffer.getNumSamples() - 1);

    if (pendingAllNotesOff.exchange(false))
        sendAllNotesOff(midi, 0);

    MidiRecord* record = midiLink.midiRecord();
    if (isRecordLive(record, steadyMillis()))
    {
        // Notes queued while nobody listened are stale: play only what is sung from now on.
        if (!wasConnected)
            discardBacklog(*record);

        const int room = juce::jmin(maxEventsPerDrain, noteMessagesWithRoom(midi));
        std::uint32_t event = 0;
        for (int played = 0; played < room && takeNoteEvent(*record, event); ++played)
            playEvent(midi, event);
        wasConnected = true;
        connected.exchange(true);
        return;
    }

    if (wasConnected)
        sendAllNotesOff(midi, lastPosition);

    wasConnected = false;
    connected.exchange(false);
}

// The note must be 0 to 127: the bitset's set and reset throw beyond its 128 entries, and an
// exception leaving a noexcept method ends the process.
void SorvandeAudioProcessor::playEvent(juce::MidiBuffer& midi, std::uint32_t event) noexcept
{
    const int note = PackedNoteEvent::note(event);

    if (PackedNoteEvent::isNoteOn(event))
    {
        const auto velocity = static_cast<juce::uint8>(PackedNoteEvent::noteOnVelocity(event));
        midi.addEvent(juce::MidiMessage::noteOn(outputChannel, note, velocity), 0);
        heldNotes.set(static_cast<std::size_t>(note));
        return;
    }

    // Note-offs, released notes and malformed status bytes all end the note, so nothing can hang.
    midi.addEvent(juce::MidiMessage::noteOff(outputChannel, note), 0);
    heldNotes.reset(static_cast<std::size_t>(note));
}

void SorvandeAudioProcessor::sendAllNotesOff(juce::MidiBuffer& midi, int samplePosition) noexcept
{
    int room = noteMessagesWithRoom(midi);
    for (int note = 0; note < static_cast<int>(heldNotes.size()) && heldNotes.any(); ++note)
    {
        if (!heldNotes.test(static_cast<std::size_t>(note)))
            continue;
        if (room == 0)
        {
            // The rest end at the start of the next block.
            pendingAllNotesOff.exchange(true);
            return;
        }
        midi.addEvent(juce::MidiMessage::noteOff(outputChannel, note), samplePosition);
        heldNotes.reset(static_cast<std::size_t>(note));
        --room;
    }
}

void SorvandeAudioProcessor::timerCallback()
{
    // A held view follows its record when the record was removed and made again.
    if (!midiLink.hasView())
        midiLink.openMidiRecord(false);
    else
        midiLink.reopenIfReplaced(false);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new SorvandeAudioProcessor(); }
