/*
 * Turns the incoming audio into a song key and a current chord, then shares both. On the audio
 * thread each block is mixed to mono and fed to the analyser; a completed hop yields a chroma
 * frame that goes through the key finder into atomics the editor reads, and from there into the
 * song record if this instance holds it. A timer meanwhile opens or reopens the record's mapping.
 * The sample rate has to be set before the key finder can be given its frame rate.
 */
#include "TavelinAudioProcessor.h"

#include "TavelinEditor.h"

#include "OwnerToken.h"
#include "RecordOwnership.h"
#include "SongKeyExchange.h"

#include <algorithm>

namespace
{
constexpr int linkRetryIntervalMs = 250;
constexpr double defaultSampleRate = 44100.0;
} // namespace

TavelinAudioProcessor::TavelinAudioProcessor()
{
    analyser.create();
    // claimRecord and releaseRecord have to receive the same token, since it is how the record
    // tells this instance from another listener.
    ownerToken = makeOwnerToken(this);
    // A failed open is retried by the timer; analysis and display work without the record.
    songLink.openSongRecord(true);
    startTimer(linkRetryIntervalMs);
}

TavelinAudioProcessor::~TavelinAudioProcessor()
{
    // The timer stops first so that no later callback opens the link again after close.
    stopTimer();
    if (SongRecord* record = songLink.songRecord())
        releaseRecord(*record, ownerToken);
    songLink.close();
}

const juce::String TavelinAudioProcessor::getName() const { return "Quillotone Tavelin"; }
void TavelinAudioProcessor::releaseResources() {}
bool TavelinAudioProcessor::acceptsMidi() const { return false; }
bool TavelinAudioProcessor::producesMidi() const { return false; }
void TavelinAudioProcessor::getStateInformation(juce::MemoryBlock&) {}
void TavelinAudioProcessor::setStateInformation(const void*, int) {}
juce::AudioProcessorEditor* TavelinAudioProcessor::createEditor() { return new TavelinEditor(*this); }

bool TavelinAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    const bool monoOrStereo = output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
    // Input and output must match because processBlock leaves the buffer alone: mono in with
    // stereo out would leave the second channel without a signal of its own.
    return input.size() > 0 && output.size() > 0 && input == output && monoOrStereo;
}

void TavelinAudioProcessor::prepareToPlay(double newSampleRate, int)
{
    // Written so that NaN, which fails every comparison, also falls back.
    if (!(newSampleRate > 0.0))
        newSampleRate = defaultSampleRate;

    sampleRate = newSampleRate;
    analyser.setSampleRate(newSampleRate);
    // Has to follow setSampleRate, which derives the hop: with a hop of 1024 at 44.1 kHz the key
    // finder gets about 43 frames per second.
    keyFinder.init(analyser.getFramesPerSecond());
}

void TavelinAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n < 1 || channels < 1)
        return;

    const float* left = buffer.getReadPointer(0);
    // With one channel both pointers read the same data, so the average below gives the sample
    // back unchanged.
    const float* right = channels > 1 ? buffer.getReadPointer(1) : left;

    for (int i = 0; i < n; ++i)
    {
        const float mono = (right[i] + left[i]) * 0.5f;
        if (analyser.pushSample(mono))
            publishFrame(std::span<const float, 12>(analyser.getChroma(), 12));
    }
}

void TavelinAudioProcessor::publishFrame(std::span<const float, 12> chroma) noexcept
{
    Chroma frame;
    std::copy(chroma.begin(), chroma.end(), frame.begin());
    keyFinder.update(frame);

    const ChordEstimate chord = keyFinder.chord;
    std::int32_t root = -1;
    std::int32_t minor = 0;
    keyFinder.getKey(root, minor);

    // Stored before the record is looked at, so the panel shows key and chord even when nothing
    // can be broadcast.
    chordRoot.exchange(chord.root);
    chordMinor.exchange(chord.minor != 0);
    keyRoot.exchange(root);
    keyMinor.exchange(minor == 1);

    SongRecord* record = songLink.songRecord();
    if (record == nullptr || !hasRecordMagic(*record))
    {
        broadcasting.exchange(false);
        return;
    }

    // Claimed anew for every frame, so a listener that was refused takes over by itself once the
    // record becomes free or stale.
    if (!claimRecord(*record, ownerToken))
    {
        anotherListenerActive.exchange(true);
        broadcasting.exchange(false);
        return;
    }

    anotherListenerActive.exchange(false);

    SongKey key;
    key.keyRoot = root;
    key.keyMinor = minor == 1;
    key.chordRoot = chord.root;
    key.chordMinor = chord.minor != 0;
    key.chordMask = chord.toneMask;
    publishSongKey(*record, sampleRate, frame, key);

    broadcasting.exchange(true);
}

void TavelinAudioProcessor::timerCallback()
{
    // A held view follows its record when the record was removed, making it again when nobody has.
    if (!songLink.hasView())
        songLink.openSongRecord(true);
    else
        songLink.reopenIfReplaced(true);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TavelinAudioProcessor(); }
