// The editor's live displays: note text and cents of a pitch, the 30 Hz smoothing driven by the
// processor's atomics, and where the needle, the meter and the gate marker go.

#include "EditorFixture.h"

#include "EditorDrawing.h"
#include "Palette.h"

#include <cmath>

namespace
{
// One pitch with the note text and the cents offset expected for it. The frequencies are written
// with few decimals, so a note's own entry can carry a small offset: 261.63 Hz lies 0.03 cents
// above C4.
struct NoteCase
{
    float hz;
    const char* text;
    float cents;
};

// gtest finds this overload through the namespace of NoteCase and uses it to name the case in
// failure messages; without it the struct would be dumped as raw bytes.
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.hz << " Hz"; }

class PitchNoteText : public ::testing::TestWithParam<NoteCase>
{
};

TEST_P(PitchNoteText, NamesTheNearestNoteWithItsOctaveAndCents)
{
    const auto& c = GetParam();
    // Starts at a value no case expects, so the two "--" cases prove that the call writes 0 for
    // zero and negative frequencies. If it left the argument alone, 123 would fail the check
    // below.
    float cents = 123.0f;
    EXPECT_EQ(pitchToNoteText(c.hz, cents), juce::String(c.text));
    // The expected offsets are rounded to two decimals, and the tolerance covers that rounding.
    EXPECT_NEAR(cents, c.cents, 0.01f);
}

// Cents worked out as 1200 log2(f / note frequency).
INSTANTIATE_TEST_SUITE_P(Pitches, PitchNoteText,
                         ::testing::Values(NoteCase { 440.0f, "A4", 0.0f }, NoteCase { 261.63f, "C4", 0.03f },
                                           NoteCase { 445.0f, "A4", 19.56f }, NoteCase { 435.0f, "A4", -19.79f },
                                           NoteCase { 466.16f, "A#4", -0.01f }, NoteCase { 27.5f, "A0", 0.0f },
                                           NoteCase { 16.3516f, "C0", 0.0f }, NoteCase { 8.1758f, "C-1", 0.0f },
                                           // MIDI note -12: the pitch class wraps to C and the octave truncates.
                                           NoteCase { 4.0879f, "C-2", 0.0f }, NoteCase { 1975.53f, "B6", 0.0f },
                                           NoteCase { 0.0f, "--", 0.0f }, NoteCase { -20.0f, "--", 0.0f }));

TEST(CentsText, RoundsWithAPlusAboveZeroOnly)
{
    // The two escaped bytes form one UTF-8 character, so the expected text is wrapped as UTF-8; a
    // plain char literal would be taken as ASCII by juce::String.
    EXPECT_EQ(centsText(12.4f), juce::CharPointer_UTF8("+12\xc2\xa2"));
    // Rounds to the nearest whole cent, not towards zero, which would give -7.
    EXPECT_EQ(centsText(-7.6f), juce::CharPointer_UTF8("-8\xc2\xa2"));
    EXPECT_EQ(centsText(0.0f), juce::CharPointer_UTF8("0\xc2\xa2"));
    // The plus follows the value before rounding: 0.3 is above zero and keeps its sign although it
    // rounds to 0, while exactly 0 has none.
    EXPECT_EQ(centsText(0.3f), juce::CharPointer_UTF8("+0\xc2\xa2"));
    // A small negative value that rounds to 0 shows no minus sign.
    EXPECT_EQ(centsText(-0.3f), juce::CharPointer_UTF8("0\xc2\xa2"));
    EXPECT_EQ(centsText(49.6f), juce::CharPointer_UTF8("+50\xc2\xa2"));
}

TEST(ValueTexts, CarryTheUnitsUnderTheKnobs)
{
    EXPECT_EQ(amountText(90.0f), "90.0 %");
    // Amounts keep one decimal, rounded to nearest: 42.26 becomes 42.3. Speeds below are rounded
    // to whole milliseconds, so 36.2 becomes 36.
    EXPECT_EQ(amountText(42.26f), "42.3 %");
    EXPECT_EQ(speedText(60.0f), "60 ms");
    EXPECT_EQ(speedText(36.2f), "36 ms");
    EXPECT_EQ(gateText(-50.0f), "-50.0 dB");
    EXPECT_EQ(gateText(0.0f), "0.0 dB");
}

TEST(NoteColour, InTuneWithinEightCentsWhileVoiced)
{
    EXPECT_EQ(noteColour(true, 7.99f), Palette::pink);
    EXPECT_EQ(noteColour(true, -7.99f), Palette::pink);
    // The limit itself is already out of tune: the comparison is strict and works on the size of
    // the offset, so 8.0 and -8.0 both turn orange.
    EXPECT_EQ(noteColour(true, 8.0f), Palette::orange);
    EXPECT_EQ(noteColour(true, -8.0f), Palette::orange);
    EXPECT_EQ(noteColour(true, 30.0f), Palette::orange);
    // Being unvoiced wins over the cents: even a perfect 0 is grey.
    EXPECT_EQ(noteColour(false, 0.0f), Palette::grey);
}

// The pitch panel of the window: (18, 54, 424, 120), so L = 34, W = 392 and the scale span S = 388.
const juce::Rectangle<int> pitchPanel { 18, 54, 424, 120 };

TEST(PitchPanelRows, StackNoteTicksLabelsMeterAndPeakText)
{
    // The panel is inset by 16 at each side (18 + 16 = 34, 424 - 32 = 392) and by 11 at top and
    // bottom. From 65 the rows run 44 for the note, a gap of 6, 12 for ticks, 12 for labels, a gap
    // of 6, 6 for the meter and 12 for the peak text, which ends at 163 = 174 - 11.
    const auto rows = layoutPitchPanel(pitchPanel);
    EXPECT_EQ(rows.left, 34.0f);
    EXPECT_EQ(rows.width, 392.0f);
    EXPECT_EQ(rows.note, juce::Rectangle<float>(34, 65, 392, 44));
    EXPECT_EQ(rows.ticks, juce::Rectangle<float>(34, 115, 392, 12));
    EXPECT_EQ(rows.labels, juce::Rectangle<float>(34, 127, 392, 12));
    EXPECT_EQ(rows.meter, juce::Rectangle<float>(34, 145, 392, 6));
    EXPECT_EQ(rows.peakText, juce::Rectangle<float>(34, 151, 392, 12));
}

TEST(PitchPanelRows, ASmallPanelGivesRowsOfZeroHeight)
{
    // 30 high leaves 8 units: all to the note row.
    const auto rows = layoutPitchPanel({ 0, 0, 20, 30 });
    // 20 less the two side insets of 16 would be -12; the width is held at 0 so that no row has a
    // negative size.
    EXPECT_EQ(rows.width, 0.0f);
    EXPECT_EQ(rows.note.getHeight(), 8.0f);
    EXPECT_EQ(rows.ticks.getHeight(), 0.0f);
    EXPECT_EQ(rows.meter.getHeight(), 0.0f);
    EXPECT_EQ(rows.peakText.getHeight(), 0.0f);

    const auto tiny = layoutPitchPanel({ 0, 0, 10, 10 });
    // Here even the vertical insets (22) exceed the height of 10, so the note row gets 0 as well.
    EXPECT_EQ(tiny.note.getHeight(), 0.0f);
}

TEST(Needle, SitsOnItsPointOfTheCentsScale)
{
    const auto rows = layoutPitchPanel(pitchPanel);
    // Centre on the middle mark (34 + 2 + 194), a 12-unit circle on the middle of the ticks row.
    EXPECT_EQ(needleBounds(rows, 0.0f), juce::Rectangle<float>(224, 115, 12, 12));
    // +50 on the last tick (36 + 388), -50 on the first (36); beyond them it stays there.
    EXPECT_EQ(needleBounds(rows, 50.0f).getCentreX(), 424.0f);
    // The scale starts and ends 2 units inside the row, so the centre is 36 + (cents + 50) / 100 x
    // 388, with cents first limited to -50..50.
    EXPECT_EQ(needleBounds(rows, -50.0f).getCentreX(), 36.0f);
    EXPECT_EQ(needleBounds(rows, 80.0f).getCentreX(), 424.0f);
    EXPECT_EQ(needleBounds(rows, -200.0f).getCentreX(), 36.0f);
    // 25 cents is three quarters of the way from -50 to +50: 36 + 291 = 327.
    EXPECT_FLOAT_EQ(needleBounds(rows, 25.0f).getCentreX(), 36.0f + 0.75f * 388.0f);
}

TEST(Meter, FillsWithTheInputLevelFromMinus80dB)
{
    const auto rows = layoutPitchPanel(pitchPanel);
    EXPECT_FLOAT_EQ(inputLevelDb(1.0f), 0.0f);
    EXPECT_EQ(meterFill(rows, inputLevelDb(1.0f)), juce::Rectangle<float>(34, 145, 392, 6));
    // 0.5 is -6.02 dB: (80 - 6.02) / 80 = 92.5 % of the width.
    EXPECT_NEAR(meterFill(rows, inputLevelDb(0.5f)).getWidth(), 0.92474f * 392.0f, 0.01f);
    // An amplitude of 0.0001 is exactly -80 dB, the floor of the level. Zero has no finite decibel
    // value and is given the same floor, which keeps the fill width at 0 instead of negative.
    EXPECT_EQ(inputLevelDb(0.0001f), -80.0f);
    EXPECT_EQ(inputLevelDb(0.0f), -80.0f);
    EXPECT_EQ(meterFill(rows, inputLevelDb(0.0001f)).getWidth(), 0.0f);
    EXPECT_EQ(meterFill(rows, inputLevelDb(3.0f)).getWidth(), 392.0f) << "above 0 dB the fill stops at the end";
}

TEST(Meter, PeakTextShowsWholeDecibelsOrMinusInfinity)
{
    EXPECT_EQ(peakText(inputLevelDb(1.0f)), "0 dBFS");
    EXPECT_EQ(peakText(inputLevelDb(0.5f)), "-6 dBFS");
    // The level has a floor but no ceiling: 2.0 gives 6.02 dB and the text reports it, without a
    // plus sign. Only the meter's fill stops at 0 dB.
    EXPECT_EQ(peakText(inputLevelDb(2.0f)), "6 dBFS");
    EXPECT_EQ(peakText(inputLevelDb(0.0001f)), "-inf dBFS");
    // The text turns to minus infinity at -79.5, half a decibel above the floor; -79.4 still
    // rounds to -79.
    EXPECT_EQ(peakText(-79.5f), "-inf dBFS");
    EXPECT_EQ(peakText(-79.4f), "-79 dBFS");
}

TEST(GateMarker, MarksTheThresholdOnTheMeter)
{
    const auto rows = layoutPitchPanel(pitchPanel);
    // -50 dB is 37.5 % of the meter: 34 + 147 - 1, two units above to two below the meter.
    const auto marker = gateMarker(rows, -50.0f);
    // Must be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(*marker, juce::Rectangle<float>(180, 143, 2, 10));
    // The marker is 2 wide and centred on its level, so at 0 dB half of it reaches past the end of
    // the meter.
    EXPECT_EQ(gateMarker(rows, 0.0f)->getX(), 34.0f + 392.0f - 1.0f);
    EXPECT_TRUE(gateMarker(rows, -79.4f).has_value());
    // The same cut-off as for the peak text: from -79.5 dB downwards there is no marker.
    EXPECT_FALSE(gateMarker(rows, -79.5f).has_value()) << "where the gate never closes there is no marker";
    EXPECT_FALSE(gateMarker(rows, -80.0f).has_value());
}

// One state of the song link with the coloured pieces of text it must produce, in order from left
// to right.
struct StatusCase
{
    const char* name;
    // Filled by position. As the cases show, the first value is whether the link was found, then
    // come the key's pitch class (0 = C, so 9 = A) with its minor flag, and the chord's in the
    // same form; -1 stands for none.
    SongLinkReading song;
    std::vector<std::pair<const char*, juce::Colour>> segments;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class SongStatusLine : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P(SongStatusLine, ShowsTheLinkInColouredSegments)
{
    const auto& c = GetParam();
    const auto segments = songStatusSegments(c.song);
    // Must stop the test on a mismatch, because the loop indexes the expected list with the size
    // of the actual one.
    ASSERT_EQ(segments.size(), c.segments.size());
    for (size_t i = 0; i < segments.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].text, juce::String(c.segments[i].first));
        EXPECT_EQ(segments[i].colour, c.segments[i].second);
    }
}

// The first case keeps a key and a chord in the reading although the link is not found, so it
// proves that leftover values are not shown. The last has a key but no chord, and "--" takes the
// chord's place in the chord's colour.
INSTANTIATE_TEST_SUITE_P(LinkStates, SongStatusLine,
                         ::testing::Values(StatusCase { "notFound",
                                                        { false, 9, true, 5, false },
                                                        { { "Tavelin not found. Add it to your master bus.",
                                                            Palette::grey } } },
                                           StatusCase { "listening",
                                                        { true, -1, false, -1, false },
                                                        { { "Tavelin connected      ", Palette::grey },
                                                          { "listening for the key...", Palette::grey } } },
                                           StatusCase { "keyAndChord",
                                                        { true, 9, true, 5, false },
                                                        { { "Tavelin connected      ", Palette::grey },
                                                          { "A min", Palette::cream },
                                                          { "      now  ", Palette::grey },
                                                          { "F maj", Palette::pink } } },
                                           StatusCase { "keyWithoutChord",
                                                        { true, 1, false, -1, false },
                                                        { { "Tavelin connected      ", Palette::grey },
                                                          { "C# maj", Palette::cream },
                                                          { "      now  ", Palette::grey },
                                                          { "--", Palette::pink } } }),
                         [](const auto& info) { return std::string(info.param.name); });

// Tests here drive the display by hand: they set the processor's atomics and call the editor's
// tick themselves, so the number of smoothing steps is exact.
class LiveDisplay : public EditorFixture
{
protected:
    // A failure to open the editor is fatal inside SetUp, and gtest then skips the test body,
    // which would otherwise use a null editor.
    void SetUp() override { openEditor(); }

    // One call is one smoothing step. The pitch is stored before the tick because the tick reads
    // it; 0 means that no pitch is detected.
    void sing(float hz)
    {
        processor.detectedPitchHz = hz;
        Probe::tick(*editor);
    }

    // 1200 log2(445 / 440).
    static constexpr float centsOf445 = 19.5623f;
};

TEST_F(LiveDisplay, StartsSilent)
{
    EXPECT_EQ(Probe::noteText(*editor), "--");
    EXPECT_FALSE(Probe::pitchVoiced(*editor));
    EXPECT_EQ(Probe::displayCents(*editor), 0.0f);
    EXPECT_EQ(Probe::displayPeak(*editor), 0.0f);
    // A tick without a pitch must change nothing when no note has been shown yet.
    sing(0.0f);
    EXPECT_EQ(Probe::noteText(*editor), "--");
    EXPECT_FALSE(Probe::pitchVoiced(*editor));
    EXPECT_EQ(Probe::displayCents(*editor), 0.0f);
}

TEST_F(LiveDisplay, HoldingA440IsInTuneOnTheCentreMark)
{
    for (int tick = 0; tick < 10; ++tick)
        sing(440.0f);
    EXPECT_EQ(Probe::noteText(*editor), "A4");
    EXPECT_TRUE(Probe::pitchVoiced(*editor));
    // The display starts at 0 and the target is 0, so ten steps must not drift.
    EXPECT_NEAR(Probe::displayCents(*editor), 0.0f, 1e-4f);
    EXPECT_EQ(centsText(Probe::displayCents(*editor)), juce::CharPointer_UTF8("0\xc2\xa2"));
    EXPECT_EQ(noteColour(true, Probe::displayCents(*editor)), Palette::pink);
}

TEST_F(LiveDisplay, A445ApproachesPlus20CentsAThirdOfTheWayAtATime)
{
    sing(445.0f);
    // 0.35 of the way: 6.85 cents, still in tune.
    EXPECT_NEAR(Probe::displayCents(*editor), 0.35f * centsOf445, 2e-3f);
    EXPECT_EQ(centsText(Probe::displayCents(*editor)), juce::CharPointer_UTF8("+7\xc2\xa2"));
    EXPECT_EQ(noteColour(true, Probe::displayCents(*editor)), Palette::pink);

    sing(445.0f);
    // 6.847 + 0.35 x (19.562 - 6.847) = 11.297: out of tune.
    EXPECT_NEAR(Probe::displayCents(*editor), 11.2972f, 2e-3f);
    EXPECT_EQ(centsText(Probe::displayCents(*editor)), juce::CharPointer_UTF8("+11\xc2\xa2"));
    EXPECT_EQ(noteColour(true, Probe::displayCents(*editor)), Palette::orange);

    // After 42 steps in all, 0.65^42 of the distance is left, far below a hundredth of a cent, so
    // 19.56 is shown as +20.
    for (int tick = 0; tick < 40; ++tick)
        sing(445.0f);
    EXPECT_EQ(centsText(Probe::displayCents(*editor)), juce::CharPointer_UTF8("+20\xc2\xa2"));
}

TEST_F(LiveDisplay, WhenSingingStopsTheLastNoteStaysAndSmoothingResumesFromIt)
{
    sing(445.0f);
    sing(445.0f);
    const float held = Probe::displayCents(*editor);

    sing(0.0f);
    EXPECT_EQ(Probe::noteText(*editor), "A4");
    EXPECT_FALSE(Probe::pitchVoiced(*editor));
    // Compared exactly: an unvoiced tick leaves the cents untouched instead of letting them fall
    // towards 0. Only the voiced flag, and with it the colour, changes.
    EXPECT_EQ(Probe::displayCents(*editor), held);
    EXPECT_EQ(noteColour(Probe::pitchVoiced(*editor), held), Palette::grey);
    sing(0.0f);
    EXPECT_EQ(Probe::displayCents(*editor), held);

    sing(445.0f);
    // Resumes from the held 11.30, not from 0: 11.30 + 0.35 x 8.27 = 14.19.
    EXPECT_NEAR(Probe::displayCents(*editor), held + 0.35f * (centsOf445 - held), 1e-3f);

    // A new note replaces the text at once while its cents keep smoothing.
    sing(261.63f);
    EXPECT_EQ(Probe::noteText(*editor), "C4");
}

TEST_F(LiveDisplay, ThePeakFollowsTheInputThreeTenthsOfTheWayEveryTick)
{
    processor.inputPeak = 1.0f;
    Probe::tick(*editor);
    EXPECT_NEAR(Probe::displayPeak(*editor), 0.3f, 1e-6f);
    Probe::tick(*editor);
    // 0.3 + 0.3 x (1 - 0.3) = 0.51. The input peak was set only once, so this also shows that a
    // tick does not clear it.
    EXPECT_NEAR(Probe::displayPeak(*editor), 0.51f, 1e-6f);
    // Also while unvoiced, and down again.
    processor.inputPeak = 0.0f;
    Probe::tick(*editor);
    // Falling uses the same factor as rising: 0.51 x 0.7 = 0.357.
    EXPECT_NEAR(Probe::displayPeak(*editor), 0.357f, 1e-6f);
    EXPECT_FALSE(Probe::pitchVoiced(*editor));
}
} // namespace
