/*
 * Turns a mouse drag on the area into an export of the processor's recorded notes and an external
 * drag of the resulting file, and paints the area with its status line. Two flags carry state
 * between events. dragStarted holds back further drag events until the external drag reports its
 * end, and exportFailed is set by a drag and read by the status text at the next paint. The
 * recording state and note count are read afresh from the processor whenever they are needed.
 */
#include "DraggableMidi.h"

#include "BrantavoxAudioProcessor.h"
#include "ParameterIds.h"
#include "Palette.h"
#include "PanelFonts.h"
#include "WobblyPaths.h"

namespace
{
constexpr int outlineSeed = 61;
constexpr float outlineWobble = 1.0f;
constexpr float outlineStep = 14.0f;
constexpr float outlineThickness = 1.3f;
constexpr float dashLengths[] = { 5.0f, 4.0f };
constexpr float statusFontHeight = 12.5f;
constexpr int textInset = 8;
} // namespace

DraggableMidi::DraggableMidi(BrantavoxAudioProcessor& p) : processor(p) {}

DraggableMidi::~DraggableMidi() = default;

bool DraggableMidi::isRecording() const
{
    // The switch is stored as a float, so anything above one half counts as on. An id the
    // processor doesn't know gives a null pointer and reads as not recording.
    const auto* value = processor.parameters.getRawParameterValue(ParameterIds::midiRecord);
    return value != nullptr && value->load() > 0.5f;
}

juce::String DraggableMidi::getStatusText() const
{
    // A failed export outranks the other texts, and its message stays until a later drag gets past
    // the failure check in mouseDrag.
    if (exportFailed)
        return "Couldn't save the MIDI file in " + BrantavoxAudioProcessor::getMidiExportFolder().getFullPathName();
    if (isRecording())
        return "Recording MIDI: sing, then drag the clip out from here";
    const int count = processor.getNumRecordedNotes();
    if (count <= 0)
        return "Turn on Record MIDI, sing, then drag the clip from here";
    return "Drag MIDI (" + juce::String(count) + (count == 1 ? " note" : " notes") + ") to your DAW";
}

void DraggableMidi::mouseDrag(const juce::MouseEvent&)
{
    // One export and one drag per gesture.
    if (dragStarted)
        return;

    const auto file = processor.exportRecordedMidi();
    // The count tells two cases of a missing file apart: with notes recorded the export failed,
    // with none there was simply nothing to drag.
    const int count = processor.getNumRecordedNotes();
    if (count > 0 && !file.existsAsFile())
    {
        // The next drag event of the same gesture tries again.
        exportFailed = true;
        repaint();
        return;
    }

    exportFailed = false;
    if (!file.existsAsFile())
        return;

    // Set before the call, because a finish callback that ran during it would otherwise have its
    // reset overwritten, leaving the area blocked.
    dragStarted = true;
    // The safe pointer turns null when the component is deleted, so a drag that outlives the
    // editor finishes without touching freed memory.
    juce::Component::SafePointer<DraggableMidi> self(this);
    const bool started = startFileDrag(file,
                                       [self]
                                       {
                                           if (self != nullptr)
                                               self->dragStarted = false;
                                       });
    // A drag that never started never finishes either: without this the area would refuse every later drag.
    if (!started)
        dragStarted = false;
}

bool DraggableMidi::startFileDrag(const juce::File& file, std::function<void()> whenFinished)
{
    // The false argument offers the file for copying only, so the drop target isn't allowed to
    // move it away.
    return juce::DragAndDropContainer::performExternalDragDropOfFiles({ file.getFullPathName() }, false, this,
                                                                      std::move(whenFinished));
}

void DraggableMidi::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const bool recording = isRecording();
    const int count = processor.getNumRecordedNotes();

    const juce::Rectangle<float> area(static_cast<float>(bounds.getX() + 1), static_cast<float>(bounds.getY() + 1),
                                      static_cast<float>(std::max(bounds.getWidth() - 2, 0)),
                                      static_cast<float>(std::max(bounds.getHeight() - 2, 0)));
    g.setColour(Palette::plum);
    g.fillRect(area);

    juce::Path dashed;
    // The dashes come out as a closed shape, 5 units on and 4 off, which is why the result is
    // filled and not stroked.
    juce::PathStrokeType(outlineThickness)
        .createDashedStroke(dashed, makeWobblyRectPath(area, outlineSeed, outlineWobble, outlineStep), dashLengths, 2);
    g.setColour(recording ? Palette::magenta : Palette::line);
    g.fillPath(dashed);

    const juce::Rectangle<int> textArea(bounds.getX() + textInset, bounds.getY(),
                                        std::max(bounds.getWidth() - 2 * textInset, 0),
                                        std::max(bounds.getHeight(), 0));
    g.setColour(recording ? Palette::magenta : (count <= 0 ? Palette::grey : Palette::cream));
    g.setFont(PanelFonts::italic(statusFontHeight));
    g.drawFittedText(getStatusText(), textArea, juce::Justification::centred, 2, 0.0f);
}
