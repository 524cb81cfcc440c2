#pragma once

#include <cstdint>

// One note event as it travels through the MIDI record's ring: status | note << 8 | velocity << 16,
// channel 1, top byte zero.
struct PackedNoteEvent
{
    // Status byte of a channel-1 note-on.
    static constexpr std::uint32_t noteOnStatus = 0x90;
    // Status byte of a channel-1 note-off.
    static constexpr std::uint32_t noteOffStatus = 0x80;

    // Packs a note-on or note-off; only the low byte of note and velocity is kept.
    static constexpr std::uint32_t pack(bool noteOn, int note, int velocity) noexcept
    {
        return (noteOn ? noteOnStatus : noteOffStatus) | (static_cast<std::uint32_t>(note) & 0xFFu) << 8 |
               (static_cast<std::uint32_t>(velocity) & 0xFFu) << 16;
    }

    // The status byte (bits 0 to 7).
    static constexpr std::uint32_t status(std::uint32_t event) noexcept { return event & 0xFFu; }

    // The note number, limited to the MIDI range 0 to 127.
    static constexpr int note(std::uint32_t event) noexcept { return static_cast<int>((event >> 8) & 0x7Fu); }

    // The velocity byte (bits 16 to 23) as stored.
    static constexpr int velocity(std::uint32_t event) noexcept { return static_cast<int>((event >> 16) & 0xFFu); }

    // True only for a note-on status with a non-zero velocity; every other event ends its note.
    static constexpr bool isNoteOn(std::uint32_t event) noexcept
    {
        return status(event) == noteOnStatus && velocity(event) != 0;
    }

    // The velocity of a note-on, clamped to the MIDI maximum of 127.
    static constexpr int noteOnVelocity(std::uint32_t event) noexcept
    {
        return velocity(event) < 127 ? velocity(event) : 127;
    }
};
