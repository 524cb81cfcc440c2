#pragma once

#include <cstddef>
#include <cstdint>

// The MIDI record: a ring of packed note events (see PackedNoteEvent) from the Quillotone instance
// that sings to MIDI to Quillotone Sorvande. Separately built programs map these bytes, so every
// field keeps its offset and the layout is little-endian with natural alignment.
struct MidiRecord
{
    // Number of slots of the event ring; a power of two that divides 2^32, so wrapped indexes stay valid.
    static constexpr std::uint32_t ringSize = 1024;
    // Mask that turns an event number into its slot.
    static constexpr std::uint32_t ringMask = ringSize - 1;

    // midiRecordMagic once a creator has initialised the record; stored after everything else.
    std::uint32_t magic;
    // Format version, written at creation and tested by no reader.
    std::uint32_t version;
    // 1 while the owner publishes, 0 after it released the record.
    std::int32_t active;
    // Token of the owning Quillotone instance; 0 while the record is free.
    std::int32_t ownerToken;
    // The owner's last claim or refresh time in steadyMillis milliseconds.
    std::int64_t heartbeatMs;
    // Count of events ever pushed, advanced only by the owner; wraps at 2^32.
    std::uint32_t writeIndex;
    // Count of events consumed, advanced or reset only by the reader; wraps at 2^32.
    std::uint32_t readIndex;
    // Event number i lives in slot i & ringMask.
    std::uint32_t events[ringSize];
};

// "BXMI" with B in the most significant byte, so memory holds 0x49 0x4D 0x58 0x42.
inline constexpr std::uint32_t midiRecordMagic = 0x42584D49u;
// The version a creator writes into a new MIDI record.
inline constexpr std::uint32_t midiRecordVersion = 2;
// The shared-memory object name of the MIDI record.
inline constexpr const char* midiRecordName = "QuillotoneMidiV2";

static_assert(sizeof(MidiRecord) == 4128);
static_assert(alignof(MidiRecord) == 8);
static_assert(offsetof(MidiRecord, magic) == 0);
static_assert(offsetof(MidiRecord, version) == 4);
static_assert(offsetof(MidiRecord, active) == 8);
static_assert(offsetof(MidiRecord, ownerToken) == 12);
static_assert(offsetof(MidiRecord, heartbeatMs) == 16);
static_assert(offsetof(MidiRecord, writeIndex) == 24);
static_assert(offsetof(MidiRecord, readIndex) == 28);
static_assert(offsetof(MidiRecord, events) == 32);
