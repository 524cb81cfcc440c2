/*
 * Corrects pitch by running two paths over the same input: a detector fed through a ring buffer,
 * and a shifter that lags behind it. Each call is cut into sub-blocks; for each one the input goes
 * to the detector first, queued detections that have come due are applied, and the smoothed ratio
 * is handed to the shifter. Detections carry positions on the samplesIn timeline, which is how a
 * pitch found early meets the audio it belongs to. All of this lives in one heap-allocated state,
 * and the public methods tolerate its absence. After non-finite output everything but the settings
 * starts over.
 */
#include "PitchEngine.h"

#include "PitchEngineState.h"
#include "ScaleQuantiser.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace
{
// Also the reference for scaling: decimation and hop length are both derived from the ratio to
// this rate.
constexpr double defaultSampleRate = 44100.0;
constexpr double lowestDetectableHz = 40.0;
constexpr int referenceHop = 256;
// Takes effect for detector rates below about 11 kHz, where the scaled hop would be shorter.
constexpr int smallestHop = 64;
constexpr double initialLowHz = 65.0;
constexpr double initialHighHz = 1200.0;
constexpr double antiAliasFraction = 0.4;
constexpr double antiAliasCeilingHz = 8000.0;
constexpr float defaultSpeedMs = 60.0f;
constexpr float shortestSpeedMs = 1.0f;

// Limit of the shifter's transposition: above every band frequency, so every partial is moved.
constexpr float wholeSpectrum = 1.0f;

// A non-finite sample enters the detector as 0. Tested on the exponent bits, which vectorises.
inline float finiteOrZero(float x) noexcept
{
    // An exponent with all bits set marks an infinity or a NaN, so one integer comparison catches
    // both.
    constexpr std::uint32_t exponentBits = 0x7f800000u;
    return (std::bit_cast<std::uint32_t>(x) & exponentBits) != exponentBits ? x : 0.0f;
}

// Positive-rate guard shared by prepare; a rate that is not a finite positive number counts as the default.
double usableSampleRate(double rate) noexcept { return (std::isfinite(rate) && rate > 0.0) ? rate : defaultSampleRate; }
} // namespace

// Defaulted here rather than in the header because unique_ptr needs the complete PitchEngineState
// to delete it. A moved-from engine has a null state and behaves like one that was never created.
PitchEngine::PitchEngine() noexcept = default;
PitchEngine::~PitchEngine() = default;
PitchEngine::PitchEngine(PitchEngine&&) noexcept = default;
PitchEngine& PitchEngine::operator=(PitchEngine&&) noexcept = default;

// The new state has an empty ring, which process takes as not prepared. Settings made before this
// call are lost.
void PitchEngine::create() { state = std::make_unique<PitchEngineState>(); }

void PitchEngine::destroy() noexcept { state.reset(); }

// Allocates, unlike the noexcept processing methods. The search range returns to its initial
// limits here, so setRange has to follow prepare; the settings stored in the state carry over.
void PitchEngine::prepare(double sampleRate, int /*maxBlock*/, bool lowLatency)
{
    if (state == nullptr)
        return;

    auto& s = *state;
    s.sampleRate = usableSampleRate(sampleRate);
    // Whole-number decimation keeps the detector at 44.1 kHz or above when the input is: 96000 /
    // 44100 = 2.18 gives 2 and a detector rate of 48000. The small addend stops a rate a hair
    // under a multiple from losing a step, and rates below 44100 give 1.
    s.decimation = std::max(1, static_cast<int>(std::floor(s.sampleRate / defaultSampleRate + 1e-6)));
    s.detectorRate = s.sampleRate / s.decimation;

    s.ringSize = 2 * YinDetector::windowSizeFor(s.detectorRate, lowestDetectableHz);
    s.hopSize = std::max(smallestHop, static_cast<int>(std::lround(s.detectorRate * referenceHop / defaultSampleRate)));
    // With one hop per sub-block, at most one analysis completes in each, and the ratio is updated
    // at least as often as new pitches arrive.
    s.subBlockSize = s.hopSize * s.decimation;

    s.detector.prepare(s.detectorRate, s.ringSize);
    s.detector.setRange(initialLowHz, initialHighHz);
    s.detector.prepareStream(s.hopSize);

    s.antiAlias = Biquad::designLowPass(s.sampleRate, std::min(antiAliasFraction * s.detectorRate, antiAliasCeilingHz));

    // Best quality derives its sizes from the rate rounded to single precision, so that they agree
    // with the latency the processor reports.
    int block = 0;
    int interval = 0;
    if (lowLatency)
    {
        block = static_cast<int>(s.sampleRate * 0.06);
        interval = static_cast<int>(s.sampleRate * 0.015);
    }
    else
    {
        const float rate = static_cast<float>(s.sampleRate);
        block = static_cast<int>(rate * 0.12f);
        interval = static_cast<int>(rate * 0.03f);
    }

    // Only absurdly low rates reach these floors; they keep the shifter's window well defined.
    interval = std::max(interval, 1);
    block = std::max(block, 4 * interval);
    s.shifter.configure(block, interval);

    // Handed over directly so that formantsApplied is true to the shifter from the start;
    // processSubBlock afterwards passes on changes only.
    s.shifter.setFormantCompensation(s.preserveFormants);
    s.formantsApplied = s.preserveFormants;

    s.ring.assign(static_cast<std::size_t>(s.ringSize), 0.0f);
    s.frameBuffer.assign(static_cast<std::size_t>(s.ringSize), 0.0f);

    reset();
}

// Leaves formantsApplied alone because the shifter's own reset keeps its formant setting too.
void PitchEngine::reset() noexcept
{
    if (state == nullptr)
        return;

    auto& s = *state;
    s.shifter.reset();
    std::fill(s.ring.begin(), s.ring.end(), 0.0f);
    s.ringPos = 0;
    s.hopCounter = 0;
    s.decimationPhase = 0;
    s.ringFull = false;
    // The stream position and the detector's stream history restart together, since each analysis
    // is identified by that position.
    s.detectorSamples = 0;
    s.detector.clearStream();
    s.antiAlias.reset();
    // The queue has to empty along with samplesIn: positions from the old timeline would lie far
    // ahead of the restarted count and hold up every later detection.
    s.queueRead = 0;
    s.queueCount = 0;
    s.samplesIn = 0;
    s.frameCount = 0;
    s.callStartSample = 0;
    s.currentHz = 0.0f;
    s.detectedHz = 0.0f;
    s.targetHz = 0.0f;
    s.currentVoiced = false;
    s.voiced = false;
    s.ratio = 1.0f;
}

void PitchEngine::setKey(int root, int scale) noexcept
{
    if (state == nullptr)
        return;
    state->root = root;
    state->scale = scale;
}

void PitchEngine::setAmount(float amount) noexcept
{
    if (state == nullptr)
        return;
    // Checked before clamping because std::clamp returns a NaN unchanged. Positive infinity also
    // becomes 0, not 1.
    state->amount = std::isfinite(amount) ? std::clamp(amount, 0.0f, 1.0f) : 0.0f;
}

void PitchEngine::setSpeed(float ms) noexcept
{
    if (state == nullptr)
        return;
    state->speedMs = std::isfinite(ms) ? std::max(ms, shortestSpeedMs) : defaultSpeedMs;
}

void PitchEngine::setRange(double lowHz, double highHz) noexcept
{
    // A range the detector cannot turn into lags (not finite, not positive, or empty) is ignored,
    // leaving the last good one in force.
    if (state == nullptr || !std::isfinite(lowHz) || !std::isfinite(highHz) || lowHz <= 0.0 || highHz <= lowHz)
        return;
    state->detector.setRange(lowHz, highHz);
}

void PitchEngine::setPreserveFormants(bool preserve) noexcept
{
    if (state != nullptr)
        state->preserveFormants = preserve;
}

void PitchEngine::setSongKey(bool useSongKey, int root, bool minor, std::uint16_t chordMask, bool chordLock) noexcept
{
    if (state == nullptr)
        return;
    auto& s = *state;
    s.useSongKey = useSongKey;
    s.songRoot = root;
    s.songMinor = minor;
    s.chordMask = chordMask;
    s.chordLock = chordLock;
}

// Acts on analyses made from now on; detections already queued keep their pitch.
void PitchEngine::setGateClosed(bool closed) noexcept
{
    if (state != nullptr)
        state->gateClosed = closed;
}

bool PitchEngine::process(const float* in, float* out, int n) noexcept
{
    // Returns before frameCount is cleared, so the pitch frames of the previous call stay
    // readable.
    if (n <= 0 || in == nullptr || out == nullptr)
        return true;

    // Without a prepared state there is nothing to resynthesise; the caller falls back to its dry signal.
    if (state == nullptr || state->ring.empty())
    {
        std::fill(out, out + n, 0.0f);
        return false;
    }

    auto& s = *state;
    s.callStartSample = s.samplesIn;
    s.frameCount = 0;

    for (int offset = 0; offset < n;)
    {
        // Pieces are counted from the start of each call, so the last may be short: with a
        // sub-block of 279, 1024 samples split into 279, 279, 279 and 187.
        const int len = std::min(s.subBlockSize, n - offset);
        processSubBlock(in + offset, out + offset, len);
        offset += len;
    }

    const bool finite = std::all_of(out, out + n, [](float v) { return std::isfinite(v); });
    if (finite)
        return true;

    // Filter and phase history could carry a bad value into every later block, so all history
    // goes. This also drops the pitch frames recorded during this call.
    reset();
    std::fill(out, out + n, 0.0f);
    return false;
}

void PitchEngine::processSubBlock(const float* in, float* out, int len) noexcept
{
    auto& s = *state;

    // Must come before the shifter writes: when in and out are the same buffer, the detector would
    // otherwise read corrected audio.
    pushDetectorSamples(in, len);

    applyDueDetections(len);

    const float target = updateTarget();
    const float blockMs = static_cast<float>(len) * 1000.0f / static_cast<float>(s.sampleRate);
    // One-pole smoothing scaled by the piece's length, so short pieces move the ratio
    // proportionately less. For 279 samples at 48 kHz and 60 ms, blockMs is 5.81 and g about
    // 0.908; a ratio of 1 heading for 1.05 moves to about 1.0046.
    const float g = std::exp(-blockMs / std::max(s.speedMs, shortestSpeedMs));
    s.ratio = s.ratio + (1.0f - g) * (target - s.ratio);
    // The ratio feeds its own next value, so a NaN would otherwise never leave it.
    if (!std::isfinite(s.ratio) || s.ratio <= 0.0f)
        s.ratio = 1.0f;

    if (s.preserveFormants != s.formantsApplied)
    {
        s.shifter.setFormantCompensation(s.preserveFormants);
        s.formantsApplied = s.preserveFormants;
    }
    // The base is the input's pitch, not the target, in cycles per sample: 220 Hz at 44100 is
    // about 0.005. Zero lets the shifter make its own estimate.
    if (s.formantsApplied)
        s.shifter.setFormantBase(s.currentVoiced ? static_cast<float>(s.currentHz / s.sampleRate) : 0.0f);

    s.shifter.setTransposeFactor(s.ratio, wholeSpectrum);
    s.shifter.process(in, out, len);
}

void PitchEngine::applyDueDetections(int len) noexcept
{
    // A detection is due once the shifter has taken in the material it describes, dated to the
    // middle of this sub-block.
    auto& s = *state;
    // samplesIn already includes this sub-block. With samplesIn 10000, an input latency of 1440
    // and len 256 the threshold is 8432: a detection at 8400 is applied, one at 8500 waits. If
    // several are due, the last one wins.
    const std::int64_t threshold = s.samplesIn - s.shifter.inputLatency() - len / 2;

    while (s.queueCount > 0 && s.pitchQueue[static_cast<std::size_t>(s.queueRead)].position <= threshold)
    {
        const QueuedPitch& due = s.pitchQueue[static_cast<std::size_t>(s.queueRead)];
        s.currentHz = due.hz;
        s.currentVoiced = due.voiced;
        s.queueRead = (s.queueRead + 1) % PitchEngineState::queueCapacity;
        --s.queueCount;
    }
}

// Runs every sub-block, even without a new detection, so a changed key or amount acts on a held
// note. Unvoiced material aims at 1, letting the ratio glide back to no shift.
float PitchEngine::updateTarget() noexcept
{
    auto& s = *state;
    if (!s.currentVoiced || !(s.currentHz > 0.0f))
    {
        s.targetHz = 0.0f;
        return 1.0f;
    }

    const float note = chooseTargetNote(midiNoteOf(s.currentHz));
    s.targetHz = hzOfMidiNote(note);
    // Scales the deviation from 1: 430 Hz aimed at 440 gives 1.0233, and an amount of 0.5 halves
    // the correction to 1.0116.
    return (s.targetHz / s.currentHz - 1.0f) * s.amount + 1.0f;
}

void PitchEngine::pushDetectorSamples(const float* in, int len) noexcept
{
    auto& s = *state;
    if (s.decimation > 1)
    {
        for (int i = 0; i < len; ++i)
            pushDetectorSample(in[i]);
        return;
    }

    // Without decimation the samples reach the ring in runs that end where the ring wraps or an
    // analysis is due: the same writes and analyses as sample by sample, with the counters moved
    // once per run.
    for (int i = 0; i < len;)
    {
        int run = std::min(len - i, s.ringSize - s.ringPos);
        // Until the ring is full no analysis can be due, so only the wrap limits a run. The
        // minimum of 1 guarantees the loop advances.
        if (s.ringFull)
            run = std::min(run, std::max(1, s.hopSize - s.hopCounter));

        float* ring = s.ring.data() + s.ringPos;
        for (int k = 0; k < run; ++k)
            ring[k] = finiteOrZero(in[i + k]);
        i += run;
        s.samplesIn += run;
        s.detectorSamples += run;
        s.hopCounter += run;
        s.ringPos += run;
        // Wrapping precedes analyse, which takes ringPos as the index of the oldest sample.
        if (s.ringPos == s.ringSize)
        {
            s.ringPos = 0;
            s.ringFull = true;
        }

        if (s.hopCounter >= s.hopSize && s.ringFull)
        {
            s.hopCounter = 0;
            analyse();
        }
    }
}

void PitchEngine::pushDetectorSample(float x) noexcept
{
    auto& s = *state;
    ++s.samplesIn;
    // Replaced ahead of the low-pass, whose feedback would keep a NaN circulating.
    if (!std::isfinite(x))
        x = 0.0f;

    if (s.decimation > 1)
    {
        // The filter sees every input sample, including those dropped, because its history must
        // run at the full rate. With decimation 2, four inputs advance samplesIn by 4 and
        // detectorSamples by 2.
        const float filtered = s.antiAlias.processSample(x);
        if (++s.decimationPhase < s.decimation)
            return;
        s.decimationPhase = 0;
        x = filtered;
    }

    s.ring[static_cast<std::size_t>(s.ringPos)] = x;
    ++s.detectorSamples;
    if (++s.ringPos == s.ringSize)
    {
        s.ringPos = 0;
        s.ringFull = true;
    }

    // The counter runs while the ring fills, so the first analysis lands on the sample that fills it.
    if (++s.hopCounter < s.hopSize || !s.ringFull)
        return;
    s.hopCounter = 0;

    analyse();
}

void PitchEngine::analyse() noexcept
{
    auto& s = *state;

    // In a full ring the next slot to be overwritten holds the oldest sample. With size 2304 and
    // ringPos 256, slots 256 to 2303 are copied first and 0 to 255 follow at 2048; at ringPos 0
    // the second copy is empty.
    const auto oldest = s.ring.begin() + s.ringPos;
    std::copy(oldest, s.ring.end(), s.frameBuffer.begin());
    std::copy(s.ring.begin(), oldest, s.frameBuffer.begin() + (s.ring.end() - oldest));

    float confidence = 0.0f;
    const float pitch = s.detector.detectInStream(s.frameBuffer.data(), s.ringSize, s.detectorSamples, &confidence);

    // The detector has already run at this point, so a closed gate overrides its verdict without
    // leaving gaps in its stream.
    if (!s.gateClosed && pitch > 0.0f)
    {
        s.detectedHz = pitch;
        s.voiced = true;
    }
    else
    {
        s.voiced = false;
    }

    const float hz = s.voiced ? pitch : 0.0f;
    // The delay counts detector samples and the queue counts input samples, hence the factor: a
    // delay of 500 at decimation 2 dates the pitch 1000 input samples back.
    const std::int64_t position = s.samplesIn - std::lround(s.detector.analysisDelay() * s.decimation);
    queueDetection(position, hz, s.voiced);
    recordFrame(hz);
}

// Unvoiced results are queued as well, so that the release of a note reaches the shifter as well
// timed as its start.
void PitchEngine::queueDetection(std::int64_t position, float hz, bool voiced) noexcept
{
    auto& s = *state;
    constexpr int capacity = PitchEngineState::queueCapacity;

    // A full queue applies its oldest detection at once rather than dropping it.
    if (s.queueCount == capacity)
    {
        const QueuedPitch& oldest = s.pitchQueue[static_cast<std::size_t>(s.queueRead)];
        s.currentHz = oldest.hz;
        s.currentVoiced = oldest.voiced;
        s.queueRead = (s.queueRead + 1) % capacity;
        s.queueCount = capacity - 1;
    }

    // The free slot follows the newest entry around the ring: queueRead 62 with 3 queued gives 65
    // % 64 = 1.
    s.pitchQueue[static_cast<std::size_t>((s.queueRead + s.queueCount) % capacity)] = { position, hz, voiced };
    ++s.queueCount;
}

void PitchEngine::recordFrame(float hz) noexcept
{
    // Past the capacity the last entry keeps the latest analysis.
    auto& s = *state;
    // The offset marks when the analysis completed, not the earlier position that its queue entry
    // is dated to.
    const PitchFrame frame { static_cast<int>(s.samplesIn - s.callStartSample), hz };
    if (s.frameCount < PitchEngineState::maxFrames)
        s.frames[static_cast<std::size_t>(s.frameCount++)] = frame;
    else
        s.frames[PitchEngineState::maxFrames - 1] = frame;
}

// Detection adds nothing, because its results are timed to the shifter. The sum is one shifter
// block: about 60 ms in low-latency mode and 120 ms otherwise.
int PitchEngine::getLatencySamples() const noexcept
{
    if (state == nullptr)
        return 0;
    return state->shifter.inputLatency() + state->shifter.outputLatency();
}

// Reports the newest analysis, which runs ahead of currentHz, the pitch steering the shifter now.
float PitchEngine::getDetectedPitch() const noexcept { return state != nullptr ? state->detectedHz : 0.0f; }

bool PitchEngine::isVoiced() const noexcept { return state != nullptr && state->voiced; }

int PitchEngine::getNumPitchFrames() const noexcept { return state != nullptr ? state->frameCount : 0; }

PitchFrame PitchEngine::getPitchFrame(int index) const noexcept
{
    // Bounded by frameCount rather than the array size, since entries beyond it may remain from
    // earlier calls.
    if (state == nullptr || index < 0 || index >= state->frameCount)
        return {};
    return state->frames[static_cast<std::size_t>(index)];
}

float PitchEngine::chooseTargetNote(float midiNote) const noexcept
{
    if (state == nullptr)
        return midiNote;

    const auto& s = *state;
    // The scale quantiser gets the fractional note; the song-key path below rounds to a whole note
    // first, so 68.6 enters it as 69.
    if (!s.useSongKey)
        return quantiseToScale(midiNote, s.root, s.scale);

    // Rounding a value that is not a finite note number has no meaning; hand it back untouched.
    if (!std::isfinite(midiNote) || std::fabs(midiNote) > 1.0e6f)
        return midiNote;

    const int n = static_cast<int>(std::lround(midiNote));

    if (s.chordLock && s.chordMask != 0)
    {
        // A negative result means no chord tone was found; the key alone then decides, with 0
        // passed in place of the mask.
        const int chordTone = nearestChordTone(n, s.chordMask);
        if (chordTone >= 0)
            return static_cast<float>(chordTone);
        return static_cast<float>(quantiseToSongKey(n, s.songRoot, s.songMinor, 0));
    }

    return static_cast<float>(quantiseToSongKey(n, s.songRoot, s.songMinor, s.chordMask));
}
