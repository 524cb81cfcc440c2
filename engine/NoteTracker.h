#pragma once

#include "NoteEvent.h"

#include <cstdint>
#include <vector>

// Limits a note number to the MIDI range 0..127.
constexpr int clampNote(int note) noexcept { return note < 0 ? 0 : (note > 127 ? 127 : note); }

// Sing-to-MIDI segmenter: turns a stream of detected pitches into note-on and note-off events.
//
// A note starts once its (optionally snapped) semitone has been held for 20 ms, moves to another
// semitone once the new one has been sung steadily (80 ms for a neighbour, 40 ms for a leap) or
// once the median of the last 180 ms has clearly moved, and ends after 45 ms without voice.
// All state has a fixed size; nothing allocates after construction.
class NoteTracker
{
public:
    // Number of fractional-note entries the pitch history holds.
    static constexpr int historySize = 128;

    NoteTracker() noexcept = default;

    // Derives every duration from the sample rate (one not above 1, or not finite, counts as
    // 44100) and returns to idle without emitting anything; the snap settings stay.
    void prepare(double sampleRate) noexcept;

    // Returns to idle without emitting anything: a caller that has sent a note-on sends its note-off itself.
    void reset() noexcept;

    // Clears the pitch history and the stability candidate, keeping the sounding note.
    void resetState() noexcept;

    // Stores the snap settings (root pitch class, minor key, bit k of chordMask = pitch class k
    // of the current chord, 0 for none); they apply from the next note decision.
    void setSnap(bool shouldSnap, int root, bool minor, std::uint16_t chordMask) noexcept;

    // Feeds one frame (pitch in Hz, 0 or not finite when unvoiced; linear level; samples it
    // covers, at least 1 counted) and appends zero, one or two events; the list must have room
    // for two more events so that appending does not allocate.
    void process(float pitchHz, float level, int sampleCount, std::vector<NoteEvent>& events) noexcept;

    // Note-on velocity for a linear level: 0..1 maps to 40..127, NaN counts as 1.
    static int velocityFromLevel(float level) noexcept;

    // The note that is sent for an unsnapped note: the nearest chord tone within six semitones
    // (the lower of two equally near), else the nearest note of the key; unchanged without snapping.
    int snapNote(int note) const noexcept;

    // Note of the last note-on not yet ended, -1 when none.
    int getSoundingNote() const noexcept { return soundingNote; }

    // Unsnapped semitone the tracker follows, -1 before the first note.
    int getTrackedNote() const noexcept { return trackedNote; }

    // Time a new or re-snapped note must persist before it is sent, in samples.
    int getOnsetSamples() const noexcept { return onsetSamples; }

    // Unvoiced time that ends a note, in samples.
    int getReleaseSamples() const noexcept { return releaseSamples; }

    // Samples per history entry.
    int getHopSamples() const noexcept { return hopSamples; }

    // History entries in 180 ms.
    int getWindowEntries() const noexcept { return windowEntries; }

    // Stable time that earns a change of two semitones or more, in samples.
    int getLeapStableSamples() const noexcept { return leapStableSamples; }

    // Stable time that earns a change to a neighbouring semitone, in samples.
    int getStepStableSamples() const noexcept { return stepStableSamples; }

    // Most deviation time forgiven to a stability candidate, in samples.
    int getGraceLimitSamples() const noexcept { return graceLimitSamples; }

    // Time a change driven by the median must be requested, in samples.
    int getMedianChangeSamples() const noexcept { return medianChangeSamples; }

private:
    static constexpr int frameEntriesSize = 8;
    static constexpr int noChange = -1000;

    void processUnvoiced(int n, std::vector<NoteEvent>& events) noexcept;
    void startNote(float midi, int velocity, int n, std::vector<NoteEvent>& events) noexcept;
    void followNote(float midi, int velocity, int n, std::vector<NoteEvent>& events) noexcept;
    // Adds n samples to pendingSamples while the same note is requested again; another note restarts the count.
    void holdRequest(std::int32_t& requested, int note, int n) noexcept;

    void pushHistory(float midi, int n) noexcept;
    int windowSize() const noexcept;
    float medianPitch() noexcept;
    int countNear(int note, int window) const noexcept;
    bool isSupportPeak(int note) const noexcept;
    void updateStability(float midi, int raw, int n) noexcept;
    bool isStableChange(int raw) const noexcept;
    float historyEntry(int age) const noexcept;

    std::int32_t onsetSamples = 882;
    std::int32_t releaseSamples = 1985;
    float history[historySize] = {};
    float scratch[historySize] = {};
    std::int32_t historyCount = 0;
    std::int32_t historyPos = 0;
    std::int32_t hopSamples = 176;
    std::int32_t hopRemainder = 0;
    std::int32_t windowEntries = 45;
    std::int32_t leapStableSamples = 1764;
    std::int32_t stepStableSamples = 3528;
    std::int32_t medianChangeSamples = 2867;
    std::int32_t soundingNote = -1;
    std::int32_t trackedNote = -1;
    std::int32_t onsetNote = -1;
    std::int32_t changeNote = noChange;
    std::int32_t stableNote = noChange;
    std::int32_t stableSamples = 0;
    std::int32_t stableFrames = 0;
    std::int32_t graceSamples = 0;
    std::int32_t graceLimitSamples = 353;
    std::int32_t frameEntries[frameEntriesSize] = {};
    std::int32_t frameEntriesPos = 0;
    std::int32_t pendingSamples = 0;
    std::int32_t silenceSamples = 0;
    bool snap = false;
    std::int32_t snapRoot = 0;
    bool snapMinor = false;
    std::uint16_t snapChordMask = 0;
};
