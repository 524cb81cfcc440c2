// Pictures of the editor: pixel probes at the places the painting fixes, and whole pictures of
// the main states compared with committed references, at window scales 1 and 1.5.

#include "EditorScenes.h"

#include "ComponentPicture.h"
#include "PanelFonts.h"
#include "Palette.h"
#include "ReferencePicture.h"

#include <gtest/gtest.h>

namespace
{
using Probe = BrantavoxEditorProbe;

// The states a singer meets, each a row of the tests below.
const EditorState states[] = {
    { "idle", [](EditorScene&) {} },
    { "singingInTune", [](EditorScene& s) { s.singSteadily(440.0f, 0.5f); } },
    { "singingOutOfTune", [](EditorScene& s) { s.singSteadily(445.0f, 0.25f); } },
    { "songConnected",
      [](EditorScene& s)
      {
          // The parameters and the link only change the processor's state; singSteadily comes last
          // because its 60 ticks are what bring the live display up to date. With C as 0, the link
          // means A minor (9) with an F major chord (5).
          s.set("auto", 1.0f);
          s.set("chordlock", 1.0f);
          s.linkSong(9, true, 5, false);
          s.singSteadily(220.0f, 0.7f);
      } },
    { "recording",
      [](EditorScene& s)
      {
          s.set("sorvande", 1.0f);
          s.set("midirecord", 1.0f);
          s.singSteadily(261.63f, 0.4f);
      } },
    { "clipReady",
      [](EditorScene& s)
      {
          // recordNotes ends with pitch and level at zero and runs no tick itself, so settle is
          // needed before the picture shows the clip beside a silent meter.
          s.recordNotes({ 60, 64, 67 });
          s.settle();
      } },
    { "exportFailed",
      [](EditorScene& s)
      {
          // HOME has to point at the impossible folder before the drag, because the drag is what
          // starts the export; the closing tick then brings the outcome onto the display.
          s.recordNotes({ 60, 64 });
          s.makeExportsFail();
          s.dragFromClipArea();
          s.settle();
      } },
};

struct ScaledState
{
    EditorState state;
    float windowScale;
};

// GoogleTest accepts only letters, digits and underscores in a parameter name, so 1.5 is spelt
// 1_5: idle gives idleAt1 and idleAt1_5. Every scale other than 1 gets the second ending, so a
// third scale would need its own spelling to keep the names unique.
std::string nameOf(const ScaledState& s)
{
    return std::string(s.state.name) + (s.windowScale == 1.0f ? "At1" : "At1_5");
}

// GoogleTest finds this overload through the namespace of the type; without it, a failure would
// print the raw bytes of the row.
void PrintTo(const ScaledState& s, std::ostream* os) { *os << nameOf(s); }

// Seven states at two scales give 14 rows, with scale 1 first. A new entry in the states array
// joins at both scales and then needs two reference pictures.
std::vector<ScaledState> everyStateAtBothScales()
{
    std::vector<ScaledState> rows;
    for (const float scale : { 1.0f, 1.5f })
        for (const auto& state : states)
            rows.push_back({ state, scale });
    return rows;
}

// One empty slot is enough to answer false, since text drawn in a single fallback face already
// changes a whole picture.
bool embeddedFacesLoaded()
{
    const auto& registry = FontRegistry::instance();
    for (int slot = 0; slot < FontRegistry::slotCount; ++slot)
        if (registry.typeface(static_cast<FontRegistry::Slot>(slot)) == nullptr)
            return false;
    return true;
}

class EditorPicture : public EditorScene, public ::testing::WithParamInterface<ScaledState>
{
};

TEST_P(EditorPicture, MatchesItsReference)
{
    // The test is skipped rather than failed here, so a build without the faces reports no false
    // difference.
    if (!embeddedFacesLoaded())
        GTEST_SKIP() << "whole pictures need the embedded faces; fallback fonts differ between machines";
    const auto& [state, scale] = GetParam();
    // The scale goes in while the editor opens, and the arrange step must follow, because scenes
    // such as singSteadily tick the open editor.
    openAt(scale);
    state.arrange(*this);
    const auto picture = renderComponent(*editor);
    // The logical width is 460, so the picture is 460 pixels wide at scale 1 and 690 at 1.5.
    EXPECT_EQ(picture.getWidth(), juce::roundToInt(460 * scale));
    // The reference's file name keeps the dot that the test name cannot have: editor-idle-1.5
    // belongs to idleAt1_5.
    const juce::String scaleName = scale == 1.0f ? "1" : "1.5";
    EXPECT_TRUE(matchesReference(picture, "quillotone/editor-" + juce::String(state.name) + "-" + scaleName));
}

INSTANTIATE_TEST_SUITE_P(States, EditorPicture, ::testing::ValuesIn(everyStateAtBothScales()),
                         [](const auto& info) { return nameOf(info.param); });

// One pixel that the painting fixes, in logical units, in a state of the editor.
struct PixelProbe
{
    const char* name;
    // Must equal a name in the states array, letter for letter; stateNamed throws for anything
    // else.
    const char* state;
    // Stays in units of the unscaled window; the test multiplies it by the window scale.
    juce::Point<int> at;
    juce::Colour expected;
};

// Gives the colour left after painting one translucent layer, and nests for several. For opaque
// palette colours, grey at 0.32 on plum and then amber at 0.7 leaves 70 % amber, 9.6 % grey and
// 20.4 % plum.
juce::Colour over(juce::Colour background, juce::Colour colour, float alpha)
{
    return background.overlaidWith(colour.withAlpha(alpha));
}

const EditorState& stateNamed(const char* name)
{
    // The juce::String makes this a comparison of text; two const char pointers would be compared
    // by address. The result refers into the static array, so it stays valid after the return.
    for (const auto& s : states)
        if (juce::String(s.name) == name)
            return s;
    // A misspelt state ends the test with an exception that carries the name, instead of probing
    // the wrong scene.
    throw std::invalid_argument(name);
}

// Positions from the layout: the pitch panel (18, 54, 424, 120) gives L = 34 and W = 392, ticks
// at y 115..127 from x = 36 every 38.8, the centre mark (229, 113, 2, 16), the meter (34, 145, 392,
// 6); the song status dot (18, 189.5, 9, 9); the pitch title's rule on y = 270 up to x = 442.
const PixelProbe probes[] = {
    { "backgroundBelowTheFooter", "idle", { 8, 830 }, Palette::background },
    { "backgroundBetweenPanels", "idle", { 10, 180 }, Palette::background },
    { "pitchPanelFill", "idle", { 26, 100 }, Palette::plum },
    { "firstTick", "idle", { 36, 118 }, over(Palette::plum, Palette::grey, 0.32f) },
    { "lastTick", "idle", { 424, 118 }, over(Palette::plum, Palette::grey, 0.32f) },
    { "betweenTicks", "idle", { 40, 118 }, Palette::plum },
    { "centreMarkAboveTheTicks", "idle", { 230, 114 }, over(Palette::plum, Palette::amber, 0.7f) },
    // The middle tick lies under the centre mark.
    { "centreMarkWithoutNeedle",
      "idle",
      { 230, 121 },
      over(over(Palette::plum, Palette::grey, 0.32f), Palette::amber, 0.7f) },
    { "silentMeterTrack", "idle", { 40, 148 }, Palette::dark },
    { "silentMeterEnd", "idle", { 420, 148 }, Palette::dark },
    { "gateMarkerAtMinus50", "idle", { 181, 144 }, over(Palette::plum, Palette::cream, 0.8f) },
    { "gateMarkerOverTheMeter", "idle", { 180, 148 }, over(Palette::dark, Palette::cream, 0.8f) },
    { "besideTheGateMarker", "idle", { 184, 144 }, Palette::plum },
    { "greyDotWhenNotLinked", "idle", { 22, 194 }, Palette::grey },
    { "songPanelFill", "idle", { 24, 240 }, Palette::plum },
    { "pitchTitleRule", "idle", { 430, 270 }, Palette::line },
    { "aboveThePitchTitleRule", "idle", { 430, 268 }, Palette::background },
    { "sorvandeTitleRule", "idle", { 430, 592 }, Palette::line },
    { "clipAreaFill", "idle", { 26, 712 }, Palette::plum },
    { "pinkNeedleInTune", "singingInTune", { 230, 121 }, Palette::pink },
    { "meterFilledAtHalfPeak", "singingInTune", { 390, 148 }, Palette::amber },
    { "meterTrackBeyondHalfPeak", "singingInTune", { 400, 148 }, Palette::dark },
    { "orangeNeedleOutOfTune", "singingOutOfTune", { 308, 121 }, Palette::orange },
    { "noNeedleOnTheCentreOutOfTune",
      "singingOutOfTune",
      { 230, 121 },
      over(over(Palette::plum, Palette::grey, 0.32f), Palette::amber, 0.7f) },
    { "pinkDotWhenLinked", "songConnected", { 22, 194 }, Palette::pink },
    { "recordToggleInMagenta", "recording", { 25, 668 }, Palette::magenta },
    { "sorvandeToggleInAmber", "recording", { 25, 616 }, Palette::amber },
};

struct ScaledProbe
{
    PixelProbe probe;
    float windowScale;
};

void PrintTo(const ScaledProbe& p, std::ostream* os) { *os << p.probe.name << " at " << p.windowScale; }

// Each row opens an editor and renders a picture of its own, so no probe depends on what another
// one left on the display.
std::vector<ScaledProbe> everyProbeAtBothScales()
{
    std::vector<ScaledProbe> rows;
    for (const float scale : { 1.0f, 1.5f })
        for (const auto& probe : probes)
            rows.push_back({ probe, scale });
    return rows;
}

class EditorPixel : public EditorScene, public ::testing::WithParamInterface<ScaledProbe>
{
};

// Unlike the whole pictures, the probes run without the embedded faces too, so new ones should sit
// where no text is drawn.
TEST_P(EditorPixel, ShowsTheColourThePaintingFixes)
{
    const auto& [probe, scale] = GetParam();
    openAt(scale);
    stateNamed(probe.state).arrange(*this);
    const auto picture = renderComponent(*editor);
    // The window scales the logical picture as a whole.
    const juce::Point<int> pixel(static_cast<int>(static_cast<float>(probe.at.x) * scale),
                                 static_cast<int>(static_cast<float>(probe.at.y) * scale));
    // The scaled position is cut to whole pixels: at 1.5 the probe at (181, 144) falls on (271.5,
    // 216) and reads pixel (271, 216).
    EXPECT_TRUE(pixelIs(picture, pixel, probe.expected, 3));
}

INSTANTIATE_TEST_SUITE_P(Probes, EditorPixel, ::testing::ValuesIn(everyProbeAtBothScales()),
                         [](const auto& info) {
                             return std::string(info.param.probe.name) +
                                    (info.param.windowScale == 1.0f ? "At1" : "At1_5");
                         });
} // namespace
