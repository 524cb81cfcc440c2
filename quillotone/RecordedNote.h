#pragma once

#include <cstdint>

// One sung note of the MIDI recording, timed in seconds of recorded audio.
struct RecordedNote
{
    // Most notes one recording holds; the list is reserved for this many before processing starts.
    static constexpr int maxNotes = 8192;

    // Seconds from the start of the recording to the note-on.
    double start = 0.0;

    // Seconds from note-on to note-off; 0 while the note is open.
    double length = 0.0;

    // MIDI note number.
    std::int32_t note = 0;

    // Note-on velocity, 1..127.
    std::int32_t velocity = 0;

    // True until the note-off has been recorded.
    bool open = false;
};
