#pragma once

#include <cstdint>

// One note message of the sung line, as the note tracker sends it towards MIDI.
struct NoteEvent
{
    // True for a note-on, false for a note-off.
    bool on = false;

    // MIDI note number, 0..127.
    std::int32_t note = 0;

    // 1..127 for a note-on (40..127 from a level of 0..1), 0 for a note-off.
    std::int32_t velocity = 0;
};
