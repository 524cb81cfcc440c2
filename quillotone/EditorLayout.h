#pragma once

#include <juce_graphics/juce_graphics.h>

// Where everything of Quillotone's window sits, in the logical space of 460 x 840 units that the
// window scales as a whole. Three columns of 134, 134 and 136 units with 10-unit gaps span
// x = 18 to 442, as does every full-width row.
namespace EditorLayout
{
struct Box
{
    int x, y, width, height;

    juce::Rectangle<int> toRectangle() const noexcept { return { x, y, width, height }; }
};

constexpr int logicalWidth = 460;
constexpr int logicalHeight = 840;

// The scales the layout pass accepts: wider than the window's own size limits.
constexpr float smallestLayoutScale = 0.5f;
constexpr float largestLayoutScale = 2.0f;

constexpr Box header { 0, 0, 460, 42 };
constexpr Box pitchPanel { 18, 54, 424, 120 };
constexpr Box songStatus { 18, 184, 424, 20 };
constexpr Box songPanel { 18, 212, 424, 42 };
constexpr int songToggleInset = 13;
constexpr int tuneToSongWidth = 190;
constexpr Box pitchTitle { 18, 264, 424, 14 };
constexpr Box autoKeyButton { 18, 284, 176, 34 };
constexpr Box resetButton { 202, 284, 56, 34 };
constexpr Box messageLabel { 268, 284, 174, 34 };
constexpr Box keyLabel { 18, 326, 134, 16 };
constexpr Box scaleLabel { 162, 326, 134, 16 };
constexpr Box inputLabel { 306, 326, 136, 16 };
constexpr Box keyBox { 18, 342, 134, 34 };
constexpr Box scaleBox { 162, 342, 134, 34 };
constexpr Box inputBox { 306, 342, 136, 34 };
constexpr Box amountLabel { 18, 386, 134, 14 };
constexpr Box speedLabel { 162, 386, 134, 14 };
constexpr Box gateLabel { 306, 386, 136, 14 };
constexpr Box amountSlider { 46, 400, 78, 78 };
constexpr Box speedSlider { 190, 400, 78, 78 };
constexpr Box gateSlider { 335, 400, 78, 78 };
constexpr Box styleLabel { 18, 500, 134, 16 };
constexpr Box engineLabel { 162, 500, 134, 16 };
constexpr Box compareLabel { 306, 500, 136, 16 };
constexpr Box styleBox { 18, 516, 134, 34 };
constexpr Box engineBox { 162, 516, 134, 34 };
constexpr Box abButton { 306, 516, 40, 34 };
constexpr Box copyButton { 352, 516, 90, 34 };
constexpr Box formantToggle { 18, 558, 328, 24 };
constexpr Box bypassToggle { 346, 558, 96, 24 };
constexpr Box sorvandeTitle { 18, 586, 424, 14 };
constexpr Box sorvandeToggle { 18, 604, 424, 24 };
constexpr Box midiSnapToggle { 18, 630, 424, 24 };
constexpr Box recordMidiToggle { 18, 656, 424, 24 };
constexpr Box draggableMidi { 18, 688, 424, 44 };
constexpr Box footer { 18, 742, 424, 80 };
} // namespace EditorLayout
