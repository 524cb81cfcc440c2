/*
 * Places the window's contents for its current size. Positions are set in the fixed logical units
 * of EditorLayout, and one transform per child then scales them to window pixels, so a resize
 * changes the scale and not the arrangement. The pass also stores the areas of the painted parts,
 * in the same logical units, and hands the scale to the processor once the editor is ready.
 */
#include "BrantavoxAudioProcessorEditor.h"

#include "BrantavoxAudioProcessor.h"
#include "EditorLayout.h"

void BrantavoxAudioProcessorEditor::resized()
{
    using namespace EditorLayout;

    // Only the width decides the scale: 460 pixels give 1.0 and 690 give 1.5, while 200 is held at
    // 0.5.
    layoutScale = juce::jlimit(smallestLayoutScale, largestLayoutScale,
                               static_cast<float>(getWidth()) / static_cast<float>(logicalWidth));

    // While the constructor sizes the window, the passes must not overwrite the stored scale.
    if (editorReady)
        processorRef.uiScale = layoutScale;

    headerArea = header.toRectangle();
    pitchPanelArea = pitchPanel.toRectangle();
    songStatusArea = songStatus.toRectangle();
    songPanelArea = songPanel.toRectangle();
    pitchTitleArea = pitchTitle.toRectangle();
    sorvandeTitleArea = sorvandeTitle.toRectangle();
    footerArea = footer.toRectangle();

    // The two song toggles share the row of the panel behind them.
    auto songRow = songPanelArea.reduced(songToggleInset, 0);
    // removeFromLeft also shrinks songRow, so the order matters: the first toggle takes x = 31 to
    // 221 and the second the remaining 208 units.
    tuneToSongToggle.setBounds(songRow.removeFromLeft(tuneToSongWidth));
    chordLockToggle.setBounds(songRow);

    // The boxes need the EditorLayout prefix because the editor's members of the same names hide
    // them here.
    const std::pair<juce::Component*, Box> children[] = {
        { &autoKeyButton, EditorLayout::autoKeyButton },
        { &resetButton, EditorLayout::resetButton },
        { &messageLabel, EditorLayout::messageLabel },
        { &keyLabel, EditorLayout::keyLabel },
        { &scaleLabel, EditorLayout::scaleLabel },
        { &inputLabel, EditorLayout::inputLabel },
        { &keyBox, EditorLayout::keyBox },
        { &scaleBox, EditorLayout::scaleBox },
        { &inputBox, EditorLayout::inputBox },
        { &amountLabel, EditorLayout::amountLabel },
        { &speedLabel, EditorLayout::speedLabel },
        { &gateLabel, EditorLayout::gateLabel },
        { &amountSlider, EditorLayout::amountSlider },
        { &speedSlider, EditorLayout::speedSlider },
        { &gateSlider, EditorLayout::gateSlider },
        { &styleLabel, EditorLayout::styleLabel },
        { &engineLabel, EditorLayout::engineLabel },
        { &compareLabel, EditorLayout::compareLabel },
        { &styleBox, EditorLayout::styleBox },
        { &engineBox, EditorLayout::engineBox },
        { &abButton, EditorLayout::abButton },
        { &copyButton, EditorLayout::copyButton },
        { &formantToggle, EditorLayout::formantToggle },
        { &bypassToggle, EditorLayout::bypassToggle },
        { &sorvandeToggle, EditorLayout::sorvandeToggle },
        { &midiSnapToggle, EditorLayout::midiSnapToggle },
        { &recordMidiToggle, EditorLayout::recordMidiToggle },
        { &draggableMidi, EditorLayout::draggableMidi },
    };
    for (const auto& [child, box] : children)
        child->setBounds(box.toRectangle());

    // Everything but the resize corner grows and shrinks as one picture; the corner stays in window pixels.
    const auto scale = juce::AffineTransform::scale(layoutScale);
    // Without a resize corner the pointer is null, matches no child, and all of them are scaled. A
    // child added after this pass stays unscaled until the next one.
    for (auto* child : getChildren())
        if (child != resizableCorner.get())
            child->setTransform(scale);
}
