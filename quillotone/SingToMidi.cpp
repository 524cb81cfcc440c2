/*
 * Turns the pitch frames of each audio chunk into note events and passes them to two outputs: the
 * MIDI record, while this instance owns it, and the list of recorded notes. runSingToMidi settles
 * ownership and the start of a recording first, then feeds the tracker frame by frame and leaves
 * the rest of the chunk to trackNotesToEnd. Both refill the shared noteEvents for each tracker
 * call and send its events through handleNoteEvent.
 */
#include "BrantavoxAudioProcessor.h"

#include "MidiRing.h"
#include "PackedNoteEvent.h"
#include "RecordOwnership.h"
#include "SongKey.h"

#include <algorithm>

void BrantavoxAudioProcessor::runSingToMidi(int n, float chunkPeak, int root, int scale) noexcept
{
    const bool publish = readSwitch(rawSorvande, false);
    const bool recording = readSwitch(rawMidiRecord, false);
    const bool snap = readSwitch(rawMidiSnap, false);

    SingToMidiChunk chunk;
    chunk.record = midiLink.midiRecord();
    chunk.recording = recording;
    chunk.peak = chunkPeak;

    // Switching publishing off releases the link once: releaseMidiLink clears ownsMidiLink, so the
    // next chunk skips this branch.
    if (publish && chunk.record != nullptr)
        chunk.owning = claimRecord(*chunk.record, ownerToken);
    else if (!publish && ownsMidiLink.load())
        releaseMidiLink();
    ownsMidiLink = chunk.owning;

    // Only the change from off to on starts a recording, which is why wasRecording is updated at
    // the very end.
    if (recording && !wasRecording)
        startRecording();

    if (chunk.owning || recording)
    {
        setTrackerSnap(snap, root, scale);

        for (int i = 0; i < engine.getNumPitchFrames(); ++i)
        {
            const PitchFrame frame = engine.getPitchFrame(i);
            const int end = frame.offset < 0 ? 0 : std::min(frame.offset, n);
            // With n = 512 and offsets 100, 100 and 600, the tracker gets 100 samples, the
            // repeated offset is skipped, and the last one is cut to 512 and brings 412.
            if (end <= chunk.position)
                continue;

            // Each frame's pitch covers the samples up to its own offset.
            noteEvents.clear();
            noteTracker.process(frame.hz, chunk.peak, end - chunk.position, noteEvents);
            // All events of one tracker call share the time at which that call's samples begin.
            const double t = chunk.position / sampleRate + recordTimeSeconds;
            for (const auto& event : noteEvents)
                handleNoteEvent(chunk, event, t);
            chunk.position = end;
        }

        trackNotesToEnd(chunk, engine.isVoiced() ? engine.getDetectedPitch() : 0.0f, n);

        // Advanced only after the chunk's events have their times, since those add the position
        // within the chunk to this base.
        if (recording)
            recordTimeSeconds += n / sampleRate;
    }
    else
    {
        noteTracker.reset();
    }

    if (chunk.owning)
        refreshRecordIfOwner(*chunk.record, ownerToken);

    wasRecording = recording;
}

void BrantavoxAudioProcessor::startRecording() noexcept
{
    recordTimeSeconds = 0.0;

    // When the message thread holds the list, the old notes stay while the time base restarts.
    const juce::SpinLock::ScopedTryLockType lock(recordLock);
    if (!lock.isLocked())
        return;

    // Clearing a vector keeps its capacity, which recordNoteEvent relies on as its limit.
    recordedNotes.clear();
    ++recordChangeCount;
}

void BrantavoxAudioProcessor::setTrackerSnap(bool snap, int root, int scale) noexcept
{
    // The song key wins whenever the listener knows one, whether or not the correction follows it.
    const int songRoot = songKeyRoot.load();
    // Without a connection or a valid song root, the caller's root and scale apply, with an empty
    // chord mask.
    if (songConnected.load() && isSongKeyRoot(songRoot))
        noteTracker.setSnap(snap, songRoot, songKeyMinor.load(),
                            static_cast<std::uint16_t>(static_cast<std::uint32_t>(songChordMask.load()) & 0xFFFFu));
    else
        noteTracker.setSnap(snap, root, scale == 2, 0);
}

void BrantavoxAudioProcessor::trackNotesToEnd(SingToMidiChunk& chunk, float pitchHz, int n) noexcept
{
    // Nothing is left when the last frame already reached the end of the chunk.
    if (chunk.position >= n)
        return;

    noteEvents.clear();
    noteTracker.process(pitchHz, chunk.peak, n - chunk.position, noteEvents);
    const double t = chunk.position / sampleRate + recordTimeSeconds;
    for (const auto& event : noteEvents)
        handleNoteEvent(chunk, event, t);
    chunk.position = n;
}

void BrantavoxAudioProcessor::handleNoteEvent(SingToMidiChunk& chunk, const NoteEvent& event,
                                              double timeSeconds) noexcept
{
    if (chunk.owning)
        pushNoteEvent(*chunk.record, PackedNoteEvent::pack(event.on, event.note, event.velocity));

    if (chunk.recording)
        recordNoteEvent(event, timeSeconds);
}

void BrantavoxAudioProcessor::recordNoteEvent(const NoteEvent& event, double timeSeconds) noexcept
{
    // The audio thread only tries the lock; if it is taken, the event stays out of the list.
    const juce::SpinLock::ScopedTryLockType lock(recordLock);
    if (!lock.isLocked())
        return;

    if (event.on)
    {
        // The list never grows beyond what prepareToPlay reserved, so the audio thread never allocates.
        if (recordedNotes.size() < std::min(recordedNotes.capacity(), static_cast<size_t>(RecordedNote::maxNotes)))
            recordedNotes.push_back({ timeSeconds, 0.0, event.note, event.velocity, true });
    }
    else
    {
        // The same pitch can occur many times, so the search runs backwards to the latest note
        // still open. A start at 1.0 s and an end at 1.5 s give a length of 0.5.
        const auto newestOpen =
            std::find_if(recordedNotes.rbegin(), recordedNotes.rend(),
                         [&event](const RecordedNote& note) { return note.open && note.note == event.note; });
        if (newestOpen != recordedNotes.rend())
        {
            newestOpen->length = timeSeconds - newestOpen->start;
            newestOpen->open = false;
        }
    }

    ++recordChangeCount;
}

void BrantavoxAudioProcessor::releaseMidiLink() noexcept
{
    // The sounding note has to be read before the tracker is reset below.
    if (MidiRecord* record = midiLink.midiRecord())
        releaseMidiRecord(*record, ownerToken, noteTracker.getSoundingNote());

    noteTracker.reset();
    ownsMidiLink = false;
}
