// The drag-out MIDI area: its four status texts and their colours, one export and one external
// drag per gesture into the (redirected) documents folder, the failure text for a folder that
// cannot be made, and an area deleted while its drag runs.

#include "ComponentPicture.h"
#include "DraggableMidi.h"
#include "ProcessorHarness.h"

#include "Palette.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using ProcessorHarness::setParameter;

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

std::vector<float> sing(const std::vector<int>& notes) { return TestSignals::sungNotes(rate, notes); }

// The area with its external drag recorded instead of handed to the desktop.
class RecordingDrags : public DraggableMidi
{
public:
    using DraggableMidi::DraggableMidi;

    std::vector<juce::File> dragged;
    std::function<void()> finishDrag;
    bool dragsCanStart = true;

protected:
    bool startFileDrag(const juce::File& file, std::function<void()> whenFinished) override
    {
        dragged.push_back(file);
        if (!dragsCanStart)
            return false;
        finishDrag = std::move(whenFinished);
        return true;
    }
};

class DragOutArea : public ProcessorHarness::ProcessorFixture
{
protected:
    void SetUp() override
    {
        area.setSize(424, 44);
        processor.prepareToPlay(rate, blockSize);
    }

    void record(const std::vector<int>& notes)
    {
        setParameter(processor, "midirecord", 1.0f);
        const auto input = sing(notes);
        processInBlocks(processor, { input, input }, blockSize);
        setParameter(processor, "midirecord", 0.0f);
        ASSERT_EQ(processor.getNumRecordedNotes(), static_cast<int>(notes.size()));
    }

    void drag(DraggableMidi& target)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at { 100.0f, 20.0f };
        const auto now = juce::Time::getCurrentTime();
        target.mouseDrag(juce::MouseEvent(source, at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f,
                                          0.0f, &target, &target, now, at, now, 1, true));
    }

    juce::File exportFolder() const { return home.folder().getChildFile("Documents").getChildFile("Quillotone"); }

    ProcessorHarness::TemporaryHome home;
    BrantavoxAudioProcessor processor;
    RecordingDrags area { processor };
};

// Counts the pixels of a picture region whose colour lies within a small tolerance of the given one.
int pixelsOf(const juce::Image& picture, juce::Rectangle<int> region, juce::Colour colour)
{
    int count = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
        {
            const auto p = picture.getPixelAt(x, y);
            if (std::abs(p.getRed() - colour.getRed()) <= 12 && std::abs(p.getGreen() - colour.getGreen()) <= 12 &&
                std::abs(p.getBlue() - colour.getBlue()) <= 12 && p.getAlpha() > 200)
                ++count;
        }
    return count;
}

// The pixel of a region farthest in colour from a background.
juce::Colour standingOutMost(const juce::Image& picture, juce::Rectangle<int> region, juce::Colour background)
{
    juce::Colour most = background;
    int farthest = -1;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
        {
            const auto p = picture.getPixelAt(x, y);
            const int distance = std::abs(p.getRed() - background.getRed()) +
                                 std::abs(p.getGreen() - background.getGreen()) +
                                 std::abs(p.getBlue() - background.getBlue());
            if (distance > farthest)
            {
                farthest = distance;
                most = p;
            }
        }
    return most;
}

// The text sits in the middle; the dashed outline runs around the edge.
const juce::Rectangle<int> middle { 12, 8, 400, 28 };
const juce::Rectangle<int> topEdge { 4, 0, 416, 3 };

struct Look
{
    juce::Colour text, outline;
};

void expectLook(DraggableMidi& area, const Look& look)
{
    const auto picture = renderComponent(area);
    // Letters are small, so most of their pixels blend with the fill: the one that stands out
    // most from the fill shows the text's own colour.
    const auto text = standingOutMost(picture, middle, Palette::plum);
    EXPECT_LE(std::abs(text.getRed() - look.text.getRed()) + std::abs(text.getGreen() - look.text.getGreen()) +
                  std::abs(text.getBlue() - look.text.getBlue()),
              24)
        << "text in " << colourText(text) << ", expected " << colourText(look.text);
    EXPECT_GT(pixelsOf(picture, topEdge, look.outline), 40) << "outline in " << colourText(look.outline);
    // Inside the outline the area is a plain plum fill.
    EXPECT_TRUE(pixelIs(picture, { 6, 6 }, Palette::plum));
    EXPECT_TRUE(pixelIs(picture, { 417, 37 }, Palette::plum));
}

TEST_F(DragOutArea, WithoutNotesItAsksForARecordingInGrey)
{
    EXPECT_EQ(area.getStatusText(), "Turn on Record MIDI, sing, then drag the clip from here");
    expectLook(area, { Palette::grey, Palette::line });
}

TEST_F(DragOutArea, WhileRecordingItSaysSoInMagentaEvenWithNotes)
{
    setParameter(processor, "midirecord", 1.0f);
    EXPECT_EQ(area.getStatusText(), "Recording MIDI: sing, then drag the clip out from here");
    expectLook(area, { Palette::magenta, Palette::magenta });

    record({ 60, 64 });
    setParameter(processor, "midirecord", 1.0f);
    EXPECT_EQ(area.getStatusText(), "Recording MIDI: sing, then drag the clip out from here");
}

TEST_F(DragOutArea, WithNotesItCountsThemInCream)
{
    record({ 62 });
    EXPECT_EQ(area.getStatusText(), "Drag MIDI (1 note) to your DAW");
    expectLook(area, { Palette::cream, Palette::line });

    processor.prepareToPlay(rate, blockSize);
    record({ 60, 67 });
    EXPECT_EQ(area.getStatusText(), "Drag MIDI (2 notes) to your DAW");
}

TEST_F(DragOutArea, ADragExportsIntoTheDocumentsFolderAndStartsOneExternalDrag)
{
    record({ 60, 64 });
    drag(area);
    ASSERT_EQ(area.dragged.size(), 1u);
    const auto file = area.dragged.front();
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(file.getParentDirectory(), exportFolder());
    EXPECT_TRUE(file.getFileName().startsWith("Quillotone Voice ")) << file.getFileName();
    EXPECT_TRUE(file.hasFileExtension(".mid"));

    // Further drag events of the same gesture start nothing.
    drag(area);
    drag(area);
    EXPECT_EQ(area.dragged.size(), 1u);
    EXPECT_EQ(exportFolder().getNumberOfChildFiles(juce::File::findFiles), 1);

    // Once the drag ends, a new gesture drags the same clip again.
    area.finishDrag();
    drag(area);
    ASSERT_EQ(area.dragged.size(), 2u);
    EXPECT_EQ(area.dragged.back(), file);
    EXPECT_EQ(exportFolder().getNumberOfChildFiles(juce::File::findFiles), 1);
}

TEST_F(DragOutArea, WithoutNotesADragDoesNothing)
{
    drag(area);
    EXPECT_TRUE(area.dragged.empty());
    EXPECT_FALSE(exportFolder().exists());
    EXPECT_EQ(area.getStatusText(), "Turn on Record MIDI, sing, then drag the clip from here");
}

TEST_F(DragOutArea, AFolderThatCannotBeMadeShowsTheFailureUntilAnExportSucceeds)
{
    record({ 60, 64 });
    // A file where the export folder should be: the folder cannot be made, whoever runs the test.
    ASSERT_TRUE(exportFolder().getParentDirectory().createDirectory());
    ASSERT_TRUE(exportFolder().replaceWithText("in the way"));

    drag(area);
    EXPECT_TRUE(area.dragged.empty());
    EXPECT_EQ(area.getStatusText(), "Couldn't save the MIDI file in " + exportFolder().getFullPathName());
    // It outranks the recording text too, and every drag event of the gesture tries again.
    setParameter(processor, "midirecord", 1.0f);
    EXPECT_EQ(area.getStatusText(), "Couldn't save the MIDI file in " + exportFolder().getFullPathName());
    setParameter(processor, "midirecord", 0.0f);
    drag(area);
    EXPECT_TRUE(area.dragged.empty());
    EXPECT_TRUE(area.getStatusText().startsWith("Couldn't save the MIDI file in "));

    ASSERT_TRUE(exportFolder().deleteFile());
    drag(area);
    ASSERT_EQ(area.dragged.size(), 1u);
    EXPECT_TRUE(area.dragged.front().existsAsFile());
    EXPECT_EQ(area.getStatusText(), "Drag MIDI (2 notes) to your DAW");
}

TEST_F(DragOutArea, ADragThatCannotStartLeavesTheAreaReadyForTheNext)
{
    record({ 60 });
    area.dragsCanStart = false;
    drag(area);
    EXPECT_EQ(area.dragged.size(), 1u);
    // No completion will come for a drag that never started, so the next event tries again.
    area.dragsCanStart = true;
    drag(area);
    EXPECT_EQ(area.dragged.size(), 2u);
}

TEST_F(DragOutArea, AnAreaDeletedDuringItsDragIgnoresTheEndOfTheDrag)
{
    record({ 60 });
    auto doomed = std::make_unique<RecordingDrags>(processor);
    drag(*doomed);
    ASSERT_EQ(doomed->dragged.size(), 1u);
    auto finish = doomed->finishDrag;
    doomed.reset();
    finish();
}
} // namespace
