#pragma once

#include "PitchFrame.h"

#include <cstdint>
#include <memory>

struct PitchEngineState;

// Real-time pitch correction of one mono signal: detects the pitch on a decimated copy of the
// input, picks a target note from a key and scale or from the song's key and chord, and lets the
// phase-vocoder shifter move the voice toward it by the correction amount at the retune speed.
//
// A handle owning its state: create() before prepare(), prepare() before the first process().
// Setters only store values; process() picks them up at its next sub-block. One thread at a time.
class PitchEngine
{
public:
    PitchEngine() noexcept;
    ~PitchEngine();
    PitchEngine(PitchEngine&&) noexcept;
    PitchEngine& operator=(PitchEngine&&) noexcept;
    PitchEngine(const PitchEngine&) = delete;
    PitchEngine& operator=(const PitchEngine&) = delete;

    // Builds a state with the default settings, replacing any earlier one.
    void create();

    // Frees the state and everything it owns; nothing happens on an empty handle.
    void destroy() noexcept;

    // Sizes everything for the sample rate (non-positive counts as 44100) and engine mode, then resets.
    void prepare(double sampleRate, int maxBlock, bool lowLatency);

    // Clears all signal history and pitch state; the settings remain.
    void reset() noexcept;

    // Key root and scale index for the scale quantiser.
    void setKey(int root, int scale) noexcept;

    // Correction amount 0..1; non-finite counts as 0.
    void setAmount(float amount) noexcept;

    // Retune time constant in ms, at least 1; non-finite counts as 60.
    void setSpeed(float ms) noexcept;

    // Frequency range the detector searches, applied at once.
    void setRange(double lowHz, double highHz) noexcept;

    // Whether the shifter keeps the vocal character in place.
    void setPreserveFormants(bool preserve) noexcept;

    // Song key and chord to choose targets from instead of the key and scale.
    void setSongKey(bool useSongKey, int root, bool minor, std::uint16_t chordMask, bool chordLock) noexcept;

    // While closed every analysis counts as unvoiced.
    void setGateClosed(bool closed) noexcept;

    // Corrects n samples; false (with zeroed output and a reset engine) when the output was not finite.
    bool process(const float* in, float* out, int n) noexcept;

    // Delay of the output behind the input, in samples.
    int getLatencySamples() const noexcept;

    // Last voiced detection in Hz, kept while unvoiced.
    float getDetectedPitch() const noexcept;

    // Whether the last analysis found a pitch.
    bool isVoiced() const noexcept;

    // Number of analyses completed during the last process call (at most 64).
    int getNumPitchFrames() const noexcept;

    // One analysis of the last process call; offset 0 and 0 Hz when the index is out of range.
    PitchFrame getPitchFrame(int index) const noexcept;

    // Target note for a detected fractional MIDI note under the current key or song-key settings.
    float chooseTargetNote(float midiNote) const noexcept;

    // The engine's state for inspection; null on an empty handle.
    const PitchEngineState* getState() const noexcept { return state.get(); }

private:
    void processSubBlock(const float* in, float* out, int len) noexcept;
    void pushDetectorSamples(const float* in, int len) noexcept;
    void pushDetectorSample(float x) noexcept;
    void analyse() noexcept;
    void queueDetection(std::int64_t position, float hz, bool voiced) noexcept;
    void recordFrame(float hz) noexcept;
    void applyDueDetections(int len) noexcept;
    float updateTarget() noexcept;

    std::unique_ptr<PitchEngineState> state;
};
