// The editor's layout: every child and painted area at its logical place, the window size from the
// stored scale, and the scale written back after every resize.

#include "EditorFixture.h"

#include "EditorDrawing.h"

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using Probe = BrantavoxEditorProbe;
using Editor = BrantavoxAudioProcessorEditor;

// One row of the layout table: how to fetch a part's rectangle from an editor, and where it must
// be in the logical 460 by 840 layout.
struct PlacedPart
{
    const char* name;
    // Takes the editor as an argument because the table is built at program start, before any
    // editor exists. One type holds both the painted areas, which return a rectangle directly, and
    // the children, wrapped by child().
    std::function<juce::Rectangle<int>(Editor&)> bounds;
    int x, y, width, height;
};

// getBounds leaves out the component's own transform, which is where the window's scale goes, so
// the result stays in logical units at every window size.
juce::Rectangle<int> boundsOf(juce::Component& c) { return c.getBounds(); }

// Turns a getter that returns some component into one that returns its rectangle. The template
// accepts getters for different widget types, and the lambda keeps its own copy of the getter.
template <typename Getter>
std::function<juce::Rectangle<int>(Editor&)> child(Getter getter)
{
    return [getter](Editor& e) { return boundsOf(getter(e)); };
}

void PrintTo(const PlacedPart& part, std::ostream* os) { *os << part.name; }

// Logical units; they do not depend on the window's size.
const PlacedPart placedParts[] = {
    { "headerArea", Probe::headerArea, 0, 0, 460, 42 },
    { "pitchPanelArea", Probe::pitchPanelArea, 18, 54, 424, 120 },
    { "songStatusArea", Probe::songStatusArea, 18, 184, 424, 20 },
    { "songPanelArea", Probe::songPanelArea, 18, 212, 424, 42 },
    { "tuneToSongToggle", child(Probe::tuneToSongToggle), 31, 212, 190, 42 },
    { "chordLockToggle", child(Probe::chordLockToggle), 221, 212, 208, 42 },
    { "pitchTitleArea", Probe::pitchTitleArea, 18, 264, 424, 14 },
    { "autoKeyButton", child(Probe::autoKeyButton), 18, 284, 176, 34 },
    { "resetButton", child(Probe::resetButton), 202, 284, 56, 34 },
    { "messageLabel", child(Probe::messageLabel), 268, 284, 174, 34 },
    { "keyLabel", child(Probe::keyLabel), 18, 326, 134, 16 },
    { "scaleLabel", child(Probe::scaleLabel), 162, 326, 134, 16 },
    { "inputLabel", child(Probe::inputLabel), 306, 326, 136, 16 },
    { "keyBox", child(Probe::keyBox), 18, 342, 134, 34 },
    { "scaleBox", child(Probe::scaleBox), 162, 342, 134, 34 },
    { "inputBox", child(Probe::inputBox), 306, 342, 136, 34 },
    { "amountLabel", child(Probe::amountLabel), 18, 386, 134, 14 },
    { "speedLabel", child(Probe::speedLabel), 162, 386, 134, 14 },
    { "gateLabel", child(Probe::gateLabel), 306, 386, 136, 14 },
    { "amountSlider", child(Probe::amountSlider), 46, 400, 78, 78 },
    { "speedSlider", child(Probe::speedSlider), 190, 400, 78, 78 },
    { "gateSlider", child(Probe::gateSlider), 335, 400, 78, 78 },
    { "styleLabel", child(Probe::styleLabel), 18, 500, 134, 16 },
    { "engineLabel", child(Probe::engineLabel), 162, 500, 134, 16 },
    { "compareLabel", child(Probe::compareLabel), 306, 500, 136, 16 },
    { "styleBox", child(Probe::styleBox), 18, 516, 134, 34 },
    { "engineBox", child(Probe::engineBox), 162, 516, 134, 34 },
    { "abButton", child(Probe::abButton), 306, 516, 40, 34 },
    { "copyButton", child(Probe::copyButton), 352, 516, 90, 34 },
    { "formantToggle", child(Probe::formantToggle), 18, 558, 328, 24 },
    { "bypassToggle", child(Probe::bypassToggle), 346, 558, 96, 24 },
    { "sorvandeTitleArea", Probe::sorvandeTitleArea, 18, 586, 424, 14 },
    { "sorvandeToggle", child(Probe::sorvandeToggle), 18, 604, 424, 24 },
    { "midiSnapToggle", child(Probe::midiSnapToggle), 18, 630, 424, 24 },
    { "recordMidiToggle", child(Probe::recordMidiToggle), 18, 656, 424, 24 },
    { "draggableMidi", child(Probe::draggableMidi), 18, 688, 424, 44 },
    { "footerArea", Probe::footerArea, 18, 742, 424, 80 },
    // The value texts under the knobs.
    { "amountValueText", [](Editor& e) { return valueTextArea(Probe::amountSlider(e)); }, 46, 478, 78, 16 },
    { "speedValueText", [](Editor& e) { return valueTextArea(Probe::speedSlider(e)); }, 190, 478, 78, 16 },
    { "gateValueText", [](Editor& e) { return valueTextArea(Probe::gateSlider(e)); }, 335, 478, 78, 16 },
};

// Uses WithParamInterface instead of TestWithParam, because EditorFixture already brings in
// gtest's Test class and a second copy of that base would be ambiguous.
class EditorLayout : public EditorFixture, public ::testing::WithParamInterface<PlacedPart>
{
};

TEST_P(EditorLayout, EachPartSitsAtItsLogicalPlaceAtEveryWindowSize)
{
    const auto& part = GetParam();
    openEditor();
    const juce::Rectangle<int> expected(part.x, part.y, part.width, part.height);
    EXPECT_EQ(part.bounds(*editor), expected) << "at the opening size";

    // 200 and 1000 lie outside the window's limits of 322 to 690; setSize does not pass through
    // the constrainer, so they check that the logical places hold there too.
    for (const int width : { 575, 322, 690, 200, 1000 })
    {
        SCOPED_TRACE(width);
        // Multiplies before dividing: in integers 840 / 460 alone would be 1, while 575 x 840 /
        // 460 gives 1050.
        editor->setSize(width, width * 840 / 460);
        EXPECT_EQ(part.bounds(*editor), expected);
    }
}

// The part names become test names, so they must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(EveryPart, EditorLayout, ::testing::ValuesIn(placedParts),
                         [](const auto& info) { return std::string(info.param.name); });

class EditorWindow : public EditorFixture
{
};

// A scale found in the processor when the editor opens, and the window size that must come of it.
struct OpeningScale
{
    float stored;
    int width, height;
};

class EditorOpening : public EditorFixture, public ::testing::WithParamInterface<OpeningScale>
{
};

TEST_P(EditorOpening, OpensAtTheStoredScaleWithinTheLimits)
{
    const auto [stored, width, height] = GetParam();
    // Must be stored before the editor is opened, since opening is what turns it into the window
    // size.
    processor.uiScale = stored;
    openEditor();
    EXPECT_EQ(editor->getWidth(), width);
    EXPECT_EQ(editor->getHeight(), height);
    // The layout follows the window's real width, not the stored value: a stored 0.4 opens 322
    // wide and lays out at 0.7.
    EXPECT_FLOAT_EQ(Probe::layoutScale(*editor), static_cast<float>(width) / 460.0f);
    // NaN is unequal to itself, so EXPECT_EQ would fail even when the value was left alone.
    if (std::isnan(stored))
        EXPECT_TRUE(std::isnan(processor.uiScale)) << "only a layout pass after construction changes the stored scale";
    else
        EXPECT_EQ(processor.uiScale, stored) << "only a layout pass after construction changes the stored scale";
}

// In range the size is the scale times 460 by 840. 0.4 is raised to 0.7, 3.0 and infinity are
// lowered to 1.5, and NaN, which has no place in a range, opens at 1.0.
INSTANTIATE_TEST_SUITE_P(StoredScales, EditorOpening,
                         ::testing::Values(OpeningScale { 1.0f, 460, 840 }, OpeningScale { 1.5f, 690, 1260 },
                                           OpeningScale { 0.7f, 322, 588 }, OpeningScale { 1.25f, 575, 1050 },
                                           OpeningScale { 0.4f, 322, 588 }, OpeningScale { 3.0f, 690, 1260 },
                                           OpeningScale { std::numeric_limits<float>::infinity(), 690, 1260 },
                                           OpeningScale { std::numeric_limits<float>::quiet_NaN(), 460, 840 }));

TEST_F(EditorWindow, ResizingKeepsTheAspectAndWritesTheScaleBack)
{
    openEditor();
    struct Drag
    {
        // The width the drag asks for; the editor's current height is passed along with it and
        // must be replaced by the one the aspect gives, so 575 ends at 1050. Each drag starts from
        // the size the one before it left.
        int wantedWidth;
        int width, height;
    };
    // The window's limits are 0.7 to 1.5 times the logical size, with its fixed aspect.
    for (const auto [wanted, width, height] :
         { Drag { 575, 575, 1050 }, Drag { 200, 322, 588 }, Drag { 1000, 690, 1260 }, Drag { 460, 460, 840 } })
    {
        SCOPED_TRACE(wanted);
        // As when the user drags the window's right edge.
        editor->getConstrainer()->setBoundsForComponent(editor.get(), { 0, 0, wanted, editor->getHeight() }, false,
                                                        false, false, true);
        EXPECT_EQ(editor->getWidth(), width);
        EXPECT_EQ(editor->getHeight(), height);
        EXPECT_FLOAT_EQ(Probe::layoutScale(*editor), static_cast<float>(width) / 460.0f);
        // Here the scale is written back, unlike on opening, and it is the limited one: a drag to
        // 200 stores 0.7, not 0.43.
        EXPECT_FLOAT_EQ(processor.uiScale, static_cast<float>(width) / 460.0f);
    }
}

// Covers a size set directly, without the constrainer. The layout then applies its own wider
// limits, 0.5 to 2.0, instead of the window's 0.7 to 1.5.
TEST_F(EditorWindow, AForcedSizeLaysOutBetweenHalfAndDoubleScale)
{
    openEditor();
    struct Forced
    {
        int width;
        float scale;
    };
    // 200 / 460 is 0.43 and becomes 0.5; 1000 / 460 is 2.17 and becomes 2.0.
    for (const auto [width, scale] : { Forced { 575, 1.25f }, Forced { 200, 0.5f }, Forced { 1000, 2.0f },
                                       Forced { 100, 0.5f }, Forced { 2000, 2.0f } })
    {
        SCOPED_TRACE(width);
        // The height stays 840 throughout, so the scale can only come from the width; at 575 by
        // 840 the height alone would give 1.0.
        editor->setSize(width, 840);
        EXPECT_FLOAT_EQ(Probe::layoutScale(*editor), scale);
        // The limited scale is also what gets stored, so the processor and the layout hold the
        // same value.
        EXPECT_FLOAT_EQ(processor.uiScale, scale);
    }
}

TEST_F(EditorWindow, EveryChildButTheResizeCornerIsScaledAsOnePicture)
{
    processor.uiScale = 1.25f;
    openEditor();
    // Must be an ASSERT: the loop tells the corner from the other children by this pointer, so a
    // null one would make its checks meaningless.
    ASSERT_NE(editor->resizableCorner, nullptr) << "the corner resizer is shown";
    for (auto* child : editor->getChildren())
    {
        if (child == editor->resizableCorner.get())
        {
            // The corner belongs to the window rather than to the scaled picture: it has no
            // transform, and its bounds are in window pixels, 18 by 18 at the bottom right of 575
            // by 1050.
            EXPECT_TRUE(child->getTransform().isIdentity());
            EXPECT_EQ(child->getBounds(), juce::Rectangle<int>(575 - 18, 1050 - 18, 18, 18));
        }
        else
        {
            // Each child carries the scale in its own transform, so a child added without it would
            // appear at its unscaled place and size.
            EXPECT_EQ(child->getTransform(), juce::AffineTransform::scale(1.25f));
        }
    }
    // The pitch panel then covers (22.5, 67.5, 530, 150) in window pixels.
    const auto panel = Probe::pitchPanelArea(*editor).toFloat().transformedBy(juce::AffineTransform::scale(1.25f));
    // The products are exact in binary floating point, for example 18 x 1.25 = 22.5, so the
    // rectangles can be compared without a tolerance.
    EXPECT_EQ(panel, juce::Rectangle<float>(22.5f, 67.5f, 530.0f, 150.0f));
}

TEST_F(EditorWindow, ChildrenStackInTheOrderTheyWereAdded)
{
    openEditor();
    auto& e = *editor;
    // getChildren lists components from back to front, so this order is also the stacking order. A
    // new child must be entered here at the position where the editor adds it.
    const std::vector<juce::Component*> expected = {
        &Probe::keyBox(e),         &Probe::scaleBox(e),         &Probe::inputBox(e),        &Probe::amountSlider(e),
        &Probe::speedSlider(e),    &Probe::gateSlider(e),       &Probe::keyLabel(e),        &Probe::scaleLabel(e),
        &Probe::inputLabel(e),     &Probe::amountLabel(e),      &Probe::speedLabel(e),      &Probe::gateLabel(e),
        &Probe::styleLabel(e),     &Probe::engineLabel(e),      &Probe::compareLabel(e),    &Probe::styleBox(e),
        &Probe::engineBox(e),      &Probe::formantToggle(e),    &Probe::bypassToggle(e),    &Probe::abButton(e),
        &Probe::copyButton(e),     &Probe::tuneToSongToggle(e), &Probe::chordLockToggle(e), &Probe::sorvandeToggle(e),
        &Probe::midiSnapToggle(e), &Probe::recordMidiToggle(e), &Probe::autoKeyButton(e),   &Probe::resetButton(e),
        &Probe::messageLabel(e),   &Probe::draggableMidi(e),
    };
    std::vector<juce::Component*> children;
    // The corner is left out because it is not one of the editor's own controls; its place among
    // them is not checked.
    for (auto* c : e.getChildren())
        if (c != e.resizableCorner.get())
            children.push_back(c);
    // Compares pointers, so a missing, extra or swapped child fails the test.
    EXPECT_EQ(children, expected);
    for (auto* c : children)
        EXPECT_TRUE(c->isVisible());
}
} // namespace
