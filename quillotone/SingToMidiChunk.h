#pragma once

struct MidiRecord;

// What one chunk's sing-to-MIDI step holds while it runs the tracker: whether this instance
// publishes into the MIDI record, the record view read once for the chunk, whether it records,
// the chunk's input peak (the note velocity's level) and how far the tracker has got.
struct SingToMidiChunk
{
    // This instance owns the MIDI record in this chunk.
    bool owning = false;

    // The MIDI record as mapped at the start of the step; null when not mapped.
    MidiRecord* record = nullptr;

    // The notes are being recorded for export.
    bool recording = false;

    // Linear peak of the chunk's mono input.
    float peak = 0.0f;

    // Samples of the chunk already handed to the tracker.
    int position = 0;
};
