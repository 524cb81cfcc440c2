// Key and chord names as the panels write them.

#include "KeyName.h"

#include <gtest/gtest.h>

namespace
{
// One row of the table below: the arguments for keyName and the text it has to return.
struct KeyNameCase
{
    // Semitones above C. Values from 12 up wrap round the octave; a negative value means there is
    // no key.
    int root;
    bool minor;
    const char* text;
};

class KeyNameCases : public testing::TestWithParam<KeyNameCase>
{
};

// -12 would wrap to C if negative roots were folded like the others, but has to give "--",
// whatever the minor flag says. At the other end 21 is 12 + 9, an A, and 1000 is 83 x 12 + 4, an
// E.
INSTANTIATE_TEST_SUITE_P(Roots, KeyNameCases,
                         testing::Values(KeyNameCase { -1, true, "--" }, KeyNameCase { -1, false, "--" },
                                         KeyNameCase { -12, false, "--" }, KeyNameCase { 0, false, "C maj" },
                                         KeyNameCase { 1, false, "C# maj" }, KeyNameCase { 2, true, "D min" },
                                         KeyNameCase { 3, false, "D# maj" }, KeyNameCase { 4, true, "E min" },
                                         KeyNameCase { 5, false, "F maj" }, KeyNameCase { 6, false, "F# maj" },
                                         KeyNameCase { 7, true, "G min" }, KeyNameCase { 8, false, "G# maj" },
                                         KeyNameCase { 9, true, "A min" }, KeyNameCase { 10, false, "A# maj" },
                                         KeyNameCase { 11, true, "B min" }, KeyNameCase { 12, false, "C maj" },
                                         KeyNameCase { 21, true, "A min" }, KeyNameCase { 1000, false, "E maj" }));

TEST_P(KeyNameCases, NamesTheRoot)
{
    const auto& c = GetParam();
    // The root and mode are added to the message so that a failure names its row.
    EXPECT_EQ(keyName(c.root, c.minor), juce::String(c.text)) << "root " << c.root << (c.minor ? " minor" : " major");
}
} // namespace
