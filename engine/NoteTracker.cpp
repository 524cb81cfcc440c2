#include "NoteTracker.h"

#include "ScaleQuantiser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double defaultSampleRate = 44100.0;
constexpr std::int32_t largestCount = std::numeric_limits<std::int32_t>::max();

// Durations are rounded in double precision: 0.045 s at 44.1 kHz must give 1985 samples.
std::int32_t samplesFor(double seconds, double sampleRate) noexcept
{
    const double samples = std::round(seconds * sampleRate);
    return static_cast<std::int32_t>(std::clamp(samples, 1.0, static_cast<double>(largestCount)));
}

// Sample counters saturate instead of wrapping when a caller hands over enormous frames.
std::int32_t addSamples(std::int32_t total, std::int32_t n) noexcept
{
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t { total } + n, largestCount));
}

bool isVoiced(float pitchHz) noexcept { return std::isfinite(pitchHz) && pitchHz > 0.0f; }

// A finite note number from a float pitch lies within a few thousand, so rounding cannot overflow.
int nearestNote(float midi) noexcept { return static_cast<int>(std::lround(midi)); }
} // namespace

void NoteTracker::prepare(double sampleRate) noexcept
{
    const double rate = (std::isfinite(sampleRate) && sampleRate > 1.0) ? sampleRate : defaultSampleRate;

    onsetSamples = samplesFor(0.020, rate);
    releaseSamples = samplesFor(0.045, rate);
    hopSamples = samplesFor(0.004, rate);
    windowEntries =
        static_cast<std::int32_t>(std::clamp(std::round(0.18 / (hopSamples / rate)), 1.0, double { historySize }));
    leapStableSamples = samplesFor(0.040, rate);
    stepStableSamples = samplesFor(0.080, rate);
    graceLimitSamples = samplesFor(0.008, rate);
    medianChangeSamples = samplesFor(0.065, rate);

    reset();
}

void NoteTracker::reset() noexcept
{
    soundingNote = -1;
    trackedNote = -1;
    onsetNote = -1;
    changeNote = noChange;
    pendingSamples = 0;
    silenceSamples = 0;
    resetState();
}

void NoteTracker::resetState() noexcept
{
    historyCount = 0;
    historyPos = 0;
    hopRemainder = 0;
    frameEntriesPos = 0;
    std::fill(std::begin(frameEntries), std::end(frameEntries), 0);
    stableNote = noChange;
    stableSamples = 0;
    stableFrames = 0;
    graceSamples = 0;
}

void NoteTracker::setSnap(bool shouldSnap, int root, bool minor, std::uint16_t chordMask) noexcept
{
    snap = shouldSnap;
    snapRoot = root;
    snapMinor = minor;
    snapChordMask = chordMask;
}

void NoteTracker::process(float pitchHz, float level, int sampleCount, std::vector<NoteEvent>& events) noexcept
{
    const int n = std::max(sampleCount, 1);

    // A pitch so small that its ratio to 440 Hz underflows has no note number either.
    const float midi = isVoiced(pitchHz) ? midiNoteOf(pitchHz) : std::numeric_limits<float>::quiet_NaN();
    if (!std::isfinite(midi))
    {
        processUnvoiced(n, events);
        return;
    }

    silenceSamples = 0;
    const int velocity = velocityFromLevel(level);

    if (soundingNote < 0)
        startNote(midi, velocity, n, events);
    else
        followNote(midi, velocity, n, events);
}

void NoteTracker::processUnvoiced(int n, std::vector<NoteEvent>& events) noexcept
{
    // A note still waiting for its onset keeps its accumulated time through the gap.
    if (soundingNote < 0)
        return;

    silenceSamples = addSamples(silenceSamples, n);
    if (silenceSamples < releaseSamples)
        return;

    events.push_back({ false, soundingNote, 0 });
    soundingNote = -1;
    onsetNote = -1;
    pendingSamples = 0;
}

void NoteTracker::startNote(float midi, int velocity, int n, std::vector<NoteEvent>& events) noexcept
{
    // The history only describes the current note, so it starts afresh after silence.
    if (onsetNote < 0)
        resetState();

    pushHistory(midi, n);

    const int raw = nearestNote(midi);
    const int note = clampNote(snapNote(raw));

    holdRequest(onsetNote, note, n);
    if (pendingSamples < onsetSamples)
        return;

    events.push_back({ true, note, velocity });
    soundingNote = note;
    trackedNote = raw;
    onsetNote = -1;
    changeNote = noChange;
    pendingSamples = 0;
}

void NoteTracker::followNote(float midi, int velocity, int n, std::vector<NoteEvent>& events) noexcept
{
    pushHistory(midi, n);

    const int raw = nearestNote(midi);
    const float median = medianPitch();

    updateStability(midi, raw, n);

    const bool stable = isStableChange(raw);
    int target = trackedNote;
    int required = onsetSamples;

    if (stable)
    {
        target = raw;
        required = 0;
    }
    else if (std::fabs(median - static_cast<float>(trackedNote)) > 0.7f)
    {
        // A slow glide or a wavering voice never holds one semitone, but its median still moves.
        const int medianNote = nearestNote(median);
        if (isSupportPeak(medianNote))
        {
            target = medianNote;
            required = medianChangeSamples;
        }
    }

    const int note = clampNote(snapNote(target));

    if (target == trackedNote && note == soundingNote)
    {
        changeNote = noChange;
        pendingSamples = 0;
        return;
    }

    // A change must be asked for by consecutive frames for the whole required time.
    holdRequest(changeNote, target, n);
    if (pendingSamples < required)
        return;

    // An unsnapped change that snaps to the sounding note is followed silently.
    if (note != soundingNote)
    {
        events.push_back({ false, soundingNote, 0 });
        events.push_back({ true, note, velocity });
        soundingNote = note;
    }

    trackedNote = target;
    changeNote = noChange;
    pendingSamples = 0;

    // From now on only the steady stretch that earned the change describes the note.
    if (stable)
        historyCount = std::min(historyCount, std::max(1, stableSamples / hopSamples));

    stableNote = noChange;
    stableSamples = 0;
    stableFrames = 0;
    graceSamples = 0;
}

void NoteTracker::holdRequest(std::int32_t& requested, int note, int n) noexcept
{
    if (note == requested)
    {
        pendingSamples = addSamples(pendingSamples, n);
    }
    else
    {
        requested = note;
        pendingSamples = n;
    }
}

int NoteTracker::velocityFromLevel(float level) noexcept
{
    float v = std::isnan(level) ? 1.0f : std::min(level, 1.0f);
    v = std::max(v, 0.0f);

    const long velocity = std::lround(std::sqrt(v) * 87.0f + 40.0f);
    return static_cast<int>(std::clamp(velocity, 1L, 127L));
}

int NoteTracker::snapNote(int note) const noexcept
{
    if (!snap)
        return note;

    const int chordTone = snapChordMask != 0 ? nearestChordTone(note, snapChordMask) : -1;
    if (chordTone >= 0)
        return chordTone;

    // The key decides alone here: no chord tone lies within reach.
    return quantiseToSongKey(note, snapRoot, snapMinor, 0);
}

void NoteTracker::pushHistory(float midi, int n) noexcept
{
    const std::int64_t received = std::int64_t { hopRemainder } + n;
    const std::int64_t entries = received / hopSamples;
    hopRemainder = static_cast<std::int32_t>(received % hopSamples);

    // Beyond a full ring further copies would only overwrite copies of the same pitch.
    const int written = static_cast<int>(std::min<std::int64_t>(entries, historySize));
    for (int i = 0; i < written; ++i)
        history[(historyPos + i) % historySize] = midi;

    historyPos = static_cast<std::int32_t>((historyPos + entries % historySize) % historySize);
    historyCount = std::min(historyCount + written, historySize);

    frameEntries[frameEntriesPos] = written;
    frameEntriesPos = (frameEntriesPos + 1) % frameEntriesSize;
}

int NoteTracker::windowSize() const noexcept
{
    // The two oldest of the eight slots are ignored: the window follows the last six frames.
    int recent = 0;
    for (int i = 1; i <= 6; ++i)
        recent += frameEntries[(frameEntriesPos - i + frameEntriesSize) % frameEntriesSize];

    return std::min(historyCount, std::min(historySize, std::max(recent, windowEntries)));
}

float NoteTracker::historyEntry(int age) const noexcept
{
    return history[(historyPos - 1 - age + historySize) % historySize];
}

float NoteTracker::medianPitch() noexcept
{
    const int window = windowSize();
    if (window < 1)
        return -1.0f;

    for (int age = 0; age < window; ++age)
        scratch[age] = historyEntry(age);

    // For an even window this is the upper of the two middle values.
    float* const middle = scratch + window / 2;
    std::nth_element(scratch, middle, scratch + window);
    return *middle;
}

int NoteTracker::countNear(int note, int window) const noexcept
{
    const int entries = std::min(historyCount, window);
    const float centre = static_cast<float>(note);

    int count = 0;
    for (int age = 0; age < entries; ++age)
        if (std::fabs(historyEntry(age) - centre) <= 0.5f)
            ++count;

    return count;
}

bool NoteTracker::isSupportPeak(int note) const noexcept
{
    const int window = windowSize();
    const int support = countNear(note, window);
    return support >= countNear(note - 1, window) && support >= countNear(note + 1, window);
}

void NoteTracker::updateStability(float midi, int raw, int n) noexcept
{
    // A leap is judged a little more leniently: singers land wider intervals less precisely.
    const float tolerance = std::abs(raw - trackedNote) < 2 ? 0.2f : 0.25f;
    const bool centred = std::fabs(midi - static_cast<float>(raw)) <= tolerance;

    if (raw == stableNote && centred)
    {
        stableSamples = addSamples(stableSamples, n);
        stableFrames = addSamples(stableFrames, 1);
        graceSamples = 0;
        return;
    }

    const bool nearCandidate = stableNote > noChange && std::fabs(midi - static_cast<float>(stableNote)) <= 0.5f;
    if (nearCandidate && std::int64_t { graceSamples } + n <= graceLimitSamples)
    {
        // A short wobble (8 ms in all) does not cost the candidate its count.
        graceSamples += n;
        return;
    }

    graceSamples = 0;
    if (centred)
    {
        stableNote = raw;
        stableSamples = n;
        stableFrames = 1;
    }
    else
    {
        stableNote = noChange;
        stableSamples = 0;
        stableFrames = 0;
    }
}

bool NoteTracker::isStableChange(int raw) const noexcept
{
    if (raw != stableNote || raw == trackedNote || stableFrames < 3)
        return false;

    // A neighbouring semitone is easily a passing tone, so it must hold twice as long as a leap.
    const int needed = std::abs(raw - trackedNote) < 2 ? stepStableSamples : leapStableSamples;
    return stableSamples >= needed;
}
