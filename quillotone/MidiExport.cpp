#include "BrantavoxAudioProcessor.h"

#include "RecordedMidiClip.h"

namespace
{
constexpr size_t outputBufferBytes = 16384;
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
    const int changeCount = recordChangeCount.load();
    if (changeCount == lastExportedChangeCount && lastExportedFile.existsAsFile())
        return lastExportedFile;

    std::vector<RecordedNote> notes;
    {
        const juce::SpinLock::ScopedLockType lock(recordLock);
        notes = recordedNotes;
    }
    if (notes.empty())
        return {};

    const auto clip = makeRecordedMidiClip(notes, hostBpm.load());

    const auto folder = getMidiExportFolder();
    if (!folder.createDirectory())
        return {};

    // A clip is never written over an earlier one, even within the same second.
    const auto name = "Quillotone Voice " + juce::Time::getCurrentTime().formatted("%Y-%m-%d %H-%M-%S") + ".mid";
    const auto file = folder.getChildFile(name).getNonexistentSibling(false);

    juce::FileOutputStream stream(file, outputBufferBytes);
    if (!stream.openedOk())
        return {};
    const bool written = clip.writeTo(stream, midiFileFormat);
    stream.flush();
    if (!written || stream.getStatus().failed())
        return {};

    lastExportedChangeCount = changeCount;
    lastExportedFile = file;
    return file;
}
