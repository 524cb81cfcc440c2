/*
 * Checks pitchClassName against a table of note numbers and names, one generated test per row, so
 * a failure message gives the note that got the wrong name.
 */
#include "NoteNumbers.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct NamedNote
{
    long long note;
    const char* name;
};

class PitchClassName : public ::testing::TestWithParam<NamedNote>
{
};

// Sharps only, C first; every integer names the pitch class of its note, below 0 too.
const NamedNote namedNotes[] = {
    { 0, "C" },   { 1, "C#" },  { 2, "D" },   { 3, "D#" },  { 4, "E" },   { 5, "F" },    { 6, "F#" },  { 7, "G" },
    { 8, "G#" },  { 9, "A" },   { 10, "A#" }, { 11, "B" },  { 12, "C" },  { 60, "C" },   { 61, "C#" }, { 69, "A" },
    { 70, "A#" }, { 127, "G" }, { -1, "B" },  { -12, "C" }, { -13, "B" }, { -11, "C#" },
};
} // namespace

TEST_P(PitchClassName, NamesThePitchClassOfTheNote)
{
    // Building a std::string makes the comparison one of characters, never of pointer addresses.
    EXPECT_EQ(std::string(pitchClassName(GetParam().note)), GetParam().name) << "note " << GetParam().note;
}

INSTANTIATE_TEST_SUITE_P(NoteNumbers, PitchClassName, ::testing::ValuesIn(namedNotes));
