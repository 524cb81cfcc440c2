/*
 * Pins down the binary form of the shared records, the packed note events and the owner tokens,
 * which separately built programs must agree on. The record layout is a table of offsets and
 * widths taken from the compiler and compared with literal numbers, so a moved, resized or
 * reordered field fails under its own name. Events and tokens are compared with fixed values in
 * the same way, rather than only packed and unpacked again.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "MidiRecord.h"
#include "OwnerToken.h"
#include "PackedNoteEvent.h"
#include "SongRecord.h"

namespace
{
struct FieldPlace
{
    const char* field;
    std::size_t offset;
    std::size_t expectedOffset;
    std::size_t width;
    std::size_t expectedWidth;
};

// Turns one field into a row: SongRecord and magic become the label "SongRecord.magic" next to the
// measured and the expected place. The macro needs no record object, since offsetof and sizeof
// work on the type alone.
#define FIELD_PLACE(Record, field, expectedOffset, expectedWidth)                                                      \
    FieldPlace { #Record "." #field, offsetof(Record, field), expectedOffset, sizeof(Record::field), expectedWidth }

const FieldPlace fieldPlaces[] = {
    FIELD_PLACE(SongRecord, magic, 0, 4),        FIELD_PLACE(SongRecord, version, 4, 4),
    FIELD_PLACE(SongRecord, active, 8, 4),       FIELD_PLACE(SongRecord, ownerToken, 12, 4),
    FIELD_PLACE(SongRecord, heartbeatMs, 16, 8), FIELD_PLACE(SongRecord, sampleRate, 24, 8),
    FIELD_PLACE(SongRecord, chroma, 32, 48),     FIELD_PLACE(SongRecord, chordMask, 80, 4),
    FIELD_PLACE(SongRecord, chordRoot, 84, 4),   FIELD_PLACE(SongRecord, chordMinor, 88, 4),
    FIELD_PLACE(SongRecord, keyRoot, 92, 4),     FIELD_PLACE(SongRecord, keyMinor, 96, 4),
    FIELD_PLACE(SongRecord, busName, 100, 32),   FIELD_PLACE(SongRecord, reserved, 132, 4),
    FIELD_PLACE(MidiRecord, magic, 0, 4),        FIELD_PLACE(MidiRecord, version, 4, 4),
    FIELD_PLACE(MidiRecord, active, 8, 4),       FIELD_PLACE(MidiRecord, ownerToken, 12, 4),
    FIELD_PLACE(MidiRecord, heartbeatMs, 16, 8), FIELD_PLACE(MidiRecord, writeIndex, 24, 4),
    FIELD_PLACE(MidiRecord, readIndex, 28, 4),   FIELD_PLACE(MidiRecord, events, 32, 4096),
};

#undef FIELD_PLACE
}

TEST(RecordLayout, EveryFieldSitsAtItsOffsetWithItsWidth)
{
    // The sizes equal the end of the last field, 132 + 4 and 32 + 4096, so neither record has
    // padding at its tail.
    EXPECT_EQ(sizeof(SongRecord), 136u);
    EXPECT_EQ(sizeof(MidiRecord), 4128u);

    for (const auto& place : fieldPlaces)
    {
        EXPECT_EQ(place.offset, place.expectedOffset) << place.field;
        EXPECT_EQ(place.width, place.expectedWidth) << place.field;
    }
}

TEST(RecordLayout, MagicValuesLieInMemoryAsTheirCharactersReversed)
{
    // Holds on a little-endian machine: G is the lowest byte of the value and therefore comes
    // first in memory.
    const unsigned char songBytes[] = { 0x47, 0x53, 0x58, 0x42 }; // G S X B
    const unsigned char midiBytes[] = { 0x49, 0x4D, 0x58, 0x42 }; // I M X B

    SongRecord song {};
    MidiRecord midi {};
    song.magic = songRecordMagic;
    midi.magic = midiRecordMagic;

    EXPECT_EQ(std::memcmp(&song, songBytes, 4), 0);
    EXPECT_EQ(std::memcmp(&midi, midiBytes, 4), 0);
    EXPECT_EQ(songRecordMagic, (std::uint32_t { 'B' } << 24) | ('X' << 16) | ('S' << 8) | 'G');
    EXPECT_EQ(midiRecordMagic, (std::uint32_t { 'B' } << 24) | ('X' << 16) | ('M' << 8) | 'I');
}

TEST(PackedNoteEvent, PacksStatusNoteAndVelocityIntoTheLowThreeBytes)
{
    // Status 0x90 in the lowest byte, note 60 = 0x3C above it, velocity 100 = 0x64 in the third
    // byte.
    EXPECT_EQ(PackedNoteEvent::pack(true, 60, 100), 0x00643C90u);
    EXPECT_EQ(PackedNoteEvent::pack(false, 127, 0), 0x00007F80u);
    // 0x1FF and 0x17F both keep just their low seven bits and become 0x7F.
    EXPECT_EQ(PackedNoteEvent::pack(true, 0x1FF, 0x17F), 0x007FFF90u); // only low bytes are kept

    const std::uint32_t on = PackedNoteEvent::pack(true, 64, 90);
    EXPECT_TRUE(PackedNoteEvent::isNoteOn(on));
    EXPECT_EQ(PackedNoteEvent::note(on), 64);
    EXPECT_EQ(PackedNoteEvent::noteOnVelocity(on), 90);

    EXPECT_FALSE(PackedNoteEvent::isNoteOn(PackedNoteEvent::pack(true, 64, 0))); // on with velocity 0 ends the note
    EXPECT_FALSE(PackedNoteEvent::isNoteOn(0x00643CB0u));                        // any other status too
    // Unpacking masks as well: a note or velocity byte of 0xFF, which pack would not produce,
    // reads as 127.
    EXPECT_EQ(PackedNoteEvent::note(0x0000FF90u), 127);
    EXPECT_EQ(PackedNoteEvent::noteOnVelocity(0x00FF3C90u), 127);
}

TEST(OwnerToken, FoldsProcessIdAndAddressAndIsNeverZero)
{
    struct Case
    {
        std::uint64_t processId, address;
        std::uint32_t token;
    };

    // Reference values computed independently of the product code.
    const Case cases[] = {
        { 1234, 0x7ffe12345678ull, 0xc85823e2u },
        { 1, 0, 0x9e37e78eu },
        { 0xffffffffull, 0xffffffffffffffffull, 0x79b861c8u },
        { 42, 0x5555aaaa0000ull, 0x0afff2a5u },
        { 4711, 4711ull * 0x9E3779B9ull, 1u }, // x == 0 folds to 0
        { 0, 0, 1u },
    };

    // Token 0 is what a free record holds, so no owner may get it. In the row for 4711 the address
    // equals the process id times the factor, the mix cancels to 0, and the result must be raised
    // to 1.
    for (const auto& c : cases)
        EXPECT_EQ(ownerTokenFor(c.processId, c.address), c.token) << c.processId << " " << c.address;

    int first = 0, second = 0;
    EXPECT_NE(makeOwnerToken(&first), 0u);
    EXPECT_NE(makeOwnerToken(&first), makeOwnerToken(&second));
}
