#pragma once

#include "AutoKeyResult.h"
#include "RecordedNote.h"
#include "SingToMidiChunk.h"

#include "NoteEvent.h"
#include "NoteTracker.h"
#include "PitchEngine.h"
#include "SharedRecordLink.h"
#include "SuiteAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

// Quillotone's audio processor: real-time pitch correction of one voice toward a key and scale
// (or the song's key and chord published by Quillotone Tavelin), with an input gate, a click-free
// bypass against a latency-aligned dry signal, and sing-to-MIDI output and recording.
//
// The host block is cut into chunks of the prepared block size, so any block length is processed
// without allocating. Values the editor shows are atomics; the recording and the Auto Key
// histogram are guarded by spin locks that the audio thread only ever try-locks.
class BrantavoxAudioProcessor : public SuiteAudioProcessor,
                                private juce::Timer,
                                private juce::AsyncUpdater,
                                private juce::AudioProcessorValueTreeState::Listener
{
public:
    BrantavoxAudioProcessor();
    ~BrantavoxAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // The fourteen parameters in host order, each with identifier version 1.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Detector search range in Hz for an "input" choice: Bass 40..400, Lead / Instrument 80..2000, else Vocal 80..1000.
    static std::pair<double, double> getInputTypePitchRange(int inputType) noexcept;

    // Gives up the MIDI record when this instance owns it (a final note-off for a sounding note
    // when the ring has room) and resets the note tracker.
    void releaseMidiLink() noexcept;

    // Writes the recording as a Standard MIDI File into the export folder and returns it; the last
    // file is returned again while nothing changed; an empty File when nothing could be written.
    juce::File exportRecordedMidi();

    // The "Quillotone" folder inside the user's documents folder (not created here).
    static juce::File getMidiExportFolder();

    // Number of notes in the recording.
    int getNumRecordedNotes() const;

    // Number of built-in style presets.
    int getNumStylePresets() const noexcept;

    // Name of a style preset, empty for an index outside 0..4.
    juce::String getStylePresetName(int index) const;

    // Sets "amount", "speed" and "formant" from a style preset, telling the host only of real changes; ignores a bad index.
    void applyStylePreset(int index);

    // Parks the current setting in the active compare slot and loads the other one (when it holds
    // anything), keeping "bypass" and "latmode"; then the other slot becomes active.
    void toggleCompareSlot();

    // Copies the current setting into the inactive compare slot.
    void copyToOtherSlot();

    // Finds the key from the song (when the listener is connected and knows it) or from the sung
    // pitch-class histogram, sets "root" and "scale" and stores the result (message thread).
    AutoKeyResult findKey();

    // Clears the sung pitch-class histogram; the stored result stays (message thread).
    void resetKeyListening();

    // The stored Auto Key result as text ("A minor"), empty when there is none.
    juce::String getAutoKeyText() const;

    // Whether the input gate lets detected pitches through (audio thread, or while processing is stopped).
    bool isGateOpen() const noexcept { return gateOpen; }

    // The 14 parameters; reached by identifier everywhere.
    juce::AudioProcessorValueTreeState parameters;

    // Editor scale, written by the editor and by loading a state.
    float uiScale = 1.0f;

private:
    void processChunk(juce::AudioBuffer<float>& buffer, int start, int n) noexcept;
    void prepareDryDelay();
    void readSongRecord(bool tuneToSong, bool chordLock) noexcept;
    void updateGate(double sumOfSquares, int n) noexcept;
    void writeOutput(juce::AudioBuffer<float>& buffer, int start, int n, int inCh, int outCh, bool ok) noexcept;
    void writeSteadyOutput(float* const* out, int n, int lanes, bool perChannel, int written, bool ok) noexcept;
    void updateKeyHistogram(int n) noexcept;
    void readHostTempo() noexcept;
    void runSingToMidi(int n, float chunkPeak, int root, int scale) noexcept;
    void startRecording() noexcept;
    void setTrackerSnap(bool snap, int root, int scale) noexcept;
    void handleNoteEvent(SingToMidiChunk& chunk, const NoteEvent& event, double timeSeconds) noexcept;
    void trackNotesToEnd(SingToMidiChunk& chunk, float pitchHz, int n) noexcept;
    void recordNoteEvent(const NoteEvent& event, double timeSeconds) noexcept;

    // Re-prepares the engine for a changed "latmode" with processing suspended (message thread).
    void applyEngineModeChange();

    void timerCallback() override;
    void handleAsyncUpdate() override;
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    static float readRaw(const std::atomic<float>* value, float fallback) noexcept;
    static bool readSwitch(const std::atomic<float>* value, bool fallback) noexcept;

public:
    // Engine state is public for the editor and the later parts of the product (state, Auto Key).
    PitchEngine engine;

private:
    std::vector<float> monoBuffer;
    std::vector<float> wetBuffer;
    std::vector<float> dryDelay;
    int dryDelayPos = 0;
    int latencySamples = 1;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassRamp { 0.0f };

public:
    // A/B compare slots and which one is active.
    juce::MemoryBlock slotA, slotB;
    bool slotAActive = true;

private:
    int maxBlockSize = 512;
    bool lowLatency = false;

    // "latmode" changed since the engine was last prepared; set on any thread, taken on the message thread.
    std::atomic<bool> engineModeChangePending { false };

    // The thread that built the processor: the message thread.
    juce::Thread::ThreadID messageThread = nullptr;

public:
    // Last voiced pitch at the end of a chunk in Hz, 0 when unvoiced.
    std::atomic<float> detectedPitchHz { 0.0f };

    // Linear peak of the mono input, decaying by 0.85 per chunk.
    std::atomic<float> inputPeak { 0.0f };

private:
    std::atomic<float>* rawRoot = nullptr;
    std::atomic<float>* rawScale = nullptr;
    std::atomic<float>* rawAmount = nullptr;
    std::atomic<float>* rawSpeed = nullptr;
    std::atomic<float>* rawInput = nullptr;
    std::atomic<float>* rawAuto = nullptr;
    std::atomic<float>* rawSorvande = nullptr;
    std::atomic<float>* rawMidiSnap = nullptr;
    std::atomic<float>* rawGate = nullptr;
    std::atomic<float>* rawMidiRecord = nullptr;
    std::atomic<float>* rawBypass = nullptr;
    std::atomic<float>* rawFormant = nullptr;
    std::atomic<float>* rawLatMode = nullptr;
    std::atomic<float>* rawChordLock = nullptr;

    bool gateOpen = true;
    SharedRecordLink songLink;

public:
    // Song-key record as read at the last chunk: live flag, key and current chord.
    std::atomic<bool> songConnected { false };
    std::atomic<int> songKeyRoot { -1 };
    std::atomic<bool> songKeyMinor { false };
    std::atomic<int> songChordRoot { -1 };
    std::atomic<bool> songChordMinor { false };
    std::atomic<int> songChordMask { 0 };

private:
    NoteTracker noteTracker;
    SharedRecordLink midiLink;
    std::uint32_t ownerToken = 0;

public:
    // This instance owns the MIDI record.
    std::atomic<bool> ownsMidiLink { false };

private:
    bool wasRecording = false;
    double recordTimeSeconds = 0.0;

public:
    // Prepared sample rate.
    double sampleRate = 44100.0;

    // Host tempo, used by the MIDI export.
    std::atomic<double> hostBpm { 120.0 };

private:
    std::vector<NoteEvent> noteEvents;
    mutable juce::SpinLock recordLock;
    std::vector<RecordedNote> recordedNotes;
    std::atomic<int> recordChangeCount { 0 };
    int lastExportedChangeCount = -1;
    juce::File lastExportedFile;

public:
    // Auto Key histogram: seconds of voiced input per pitch class, and their sum.
    juce::SpinLock keyHistogramLock;
    float pitchClassSeconds[12] = {};
    std::atomic<float> pitchClassTotalSeconds { 0.0f };

    // Auto Key result: root (-1 none), minor, and whether it came from the song.
    std::atomic<int> autoKeyRoot { -1 };
    std::atomic<bool> autoKeyMinor { false };
    std::atomic<bool> autoKeyFromSong { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BrantavoxAudioProcessor)
};
