/*
 * Turns the recorded notes into a MIDI file in the user's documents folder and returns it, or an
 * empty File when there are no notes or a step fails. An unchanged recording gets its earlier
 * export back for as long as that file exists.
 */
#include "BrantavoxAudioProcessor.h"

#include "NewFile.h"
#include "RecordedMidiClip.h"

namespace
{
constexpr int midiFileFormat = 1;
} // namespace

juce::File BrantavoxAudioProcessor::getMidiExportFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("Quillotone");
}

int BrantavoxAudioProcessor::getNumRecordedNotes() const
{
    const juce::SpinLock::ScopedLockType lock(recordLock);
    return static_cast<int>(recordedNotes.size());
}

juce::File BrantavoxAudioProcessor::exportRecordedMidi()
{
    // Read before the notes are copied, so a change counted during the export makes the next call
    // export again.
    const int changeCount = recordChangeCount.load();
    if (changeCount == lastExportedChangeCount && lastExportedFile.existsAsFile())
        return lastExportedFile;

    std::vector<RecordedNote> notes;
    {
        // Held for the copy alone, so building and writing the clip never block another user of
        // the list.
        const juce::SpinLock::ScopedLockType lock(recordLock);
        notes = recordedNotes;
    }
    if (notes.empty())
        return {};

    juce::MemoryOutputStream clip;
    if (!makeRecordedMidiClip(notes, hostBpm.load()).writeTo(clip, midiFileFormat))
        return {};

    const auto folder = getMidiExportFolder();
    if (!folder.createDirectory())
        return {};

    // A clip is never written over or into an earlier one, even within the same second and with
    // another instance exporting at the same moment.
    const auto name = "Quillotone Voice " + juce::Time::getCurrentTime().formatted("%Y-%m-%d %H-%M-%S") + ".mid";
    const auto file = writeToFreeName(folder.getChildFile(name), clip.getData(), clip.getDataSize());
    if (file == juce::File())
        return {};

    // Remembered only after a successful write, so a failed export is tried afresh next time.
    lastExportedChangeCount = changeCount;
    lastExportedFile = file;
    return file;
}
