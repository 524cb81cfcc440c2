#include "RecordedMidiClip.h"

#include <algorithm>
#include <cmath>

namespace
{
// Tempo assumed when the host reports none, or nothing that is a tempo.
constexpr double defaultBpm = 120.0;

// The fastest tempo hosts offer. A play head reporting far more (1e6 bpm) would push the ticks past
// what a MIDI file's delta times and JUCE's integer timestamps can hold.
constexpr double maxBpm = 999.0;

// Length written for a note still open when the recording is exported.
constexpr double openNoteSeconds = 0.25;

// Length written for a closed note whose recorded length is not positive, so it stays audible.
constexpr double shortNoteSeconds = 0.1;
} // namespace

double recordedClipBpm(double hostBpm) noexcept
{
    if (!std::isfinite(hostBpm) || hostBpm <= 1.0)
        return defaultBpm;
    return std::min(hostBpm, maxBpm);
}

juce::MidiFile makeRecordedMidiClip(const std::vector<RecordedNote>& notes, double hostBpm)
{
    const double bpm = recordedClipBpm(hostBpm);
    const auto toTicks = [bpm](double seconds) { return seconds * (bpm / 60.0) * recordedClipTicksPerQuarterNote; };

    juce::MidiMessageSequence sequence;
    for (const auto& note : notes)
    {
        const double length = note.open ? openNoteSeconds : (note.length > 0.0 ? note.length : shortNoteSeconds);
        sequence.addEvent(juce::MidiMessage::noteOn(1, note.note, static_cast<juce::uint8>(note.velocity)),
                          toTicks(note.start));
        sequence.addEvent(juce::MidiMessage::noteOff(1, note.note, static_cast<juce::uint8>(0)),
                          toTicks(note.start + length));
    }
    sequence.updateMatchedPairs();

    juce::MidiFile clip;
    clip.setTicksPerQuarterNote(recordedClipTicksPerQuarterNote);
    clip.addTrack(sequence);
    return clip;
}
