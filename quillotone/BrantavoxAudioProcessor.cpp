/*
 * Corrects the pitch of one voice in real time and blends the result with a delayed dry signal.
 * processBlock cuts the host block into chunks; for each one the current parameters and the song's
 * key go to the engine, the input is mixed to mono, the gate is set, the engine runs and the
 * output is written over the input. prepareToPlay sizes the buffers, so it has to run before any
 * audio is processed. Opening shared records and switching the engine mode stay out of
 * processBlock: the timer and the async update do them, with processing suspended while the engine
 * and delay are rebuilt.
 */
#include "BrantavoxAudioProcessor.h"

#include "BrantavoxAudioProcessorEditor.h"

#include "GateThreshold.h"
#include "OwnerToken.h"
#include "ParameterIds.h"
#include "SignalPathKernels.h"
#include "SongKey.h"
#include "SongKeyExchange.h"
#include "SteadyClock.h"

#include <algorithm>
#include <cmath>

namespace
{
// Ramp between processed and dry signal when bypass switches.
constexpr double bypassRampSeconds = 0.015;

// The gate closes only this far below its threshold, so a level hovering there does not chatter.
constexpr double gateHysteresisDb = 4.0;

// Level assigned to digital silence.
constexpr double silenceDb = -120.0;

// Per-chunk decay of the input peak meter.
constexpr float peakDecay = 0.85f;

// Sets how long a missing shared record, or a mode change flagged on another thread, may wait for
// timerCallback: about a quarter of a second.
constexpr int timerIntervalMs = 250;
} // namespace

BrantavoxAudioProcessor::BrantavoxAudioProcessor() : parameters(*this, nullptr, "PARAMS", createParameterLayout())
{
    engine.create();

    // The pointers are looked up once, so the audio thread reads atomics without searching by
    // identifier. They point into the parameter tree and live as long as it does. An unknown
    // identifier gives null, which readRaw and readSwitch replace with a fallback.
    rawRoot = parameters.getRawParameterValue(ParameterIds::root);
    rawScale = parameters.getRawParameterValue(ParameterIds::scale);
    rawAmount = parameters.getRawParameterValue(ParameterIds::amount);
    rawSpeed = parameters.getRawParameterValue(ParameterIds::speed);
    rawInput = parameters.getRawParameterValue(ParameterIds::input);
    rawAuto = parameters.getRawParameterValue(ParameterIds::tuneToSong);
    rawSorvande = parameters.getRawParameterValue(ParameterIds::sorvande);
    rawMidiSnap = parameters.getRawParameterValue(ParameterIds::midiSnap);
    rawGate = parameters.getRawParameterValue(ParameterIds::gate);
    rawMidiRecord = parameters.getRawParameterValue(ParameterIds::midiRecord);
    rawBypass = parameters.getRawParameterValue(ParameterIds::bypass);
    rawFormant = parameters.getRawParameterValue(ParameterIds::formant);
    rawLatMode = parameters.getRawParameterValue(ParameterIds::latMode);
    rawChordLock = parameters.getRawParameterValue(ParameterIds::chordLock);

    ownerToken = makeOwnerToken(this);
    // parameterChanged compares the calling thread with this id to decide whether it may post a
    // message.
    messageThread = juce::Thread::getCurrentThreadId();

    parameters.addParameterListener(ParameterIds::latMode, this);
    startTimer(timerIntervalMs);
}

BrantavoxAudioProcessor::~BrantavoxAudioProcessor()
{
    // The timer stops before the links close, because a later timerCallback would open them again.
    stopTimer();
    cancelPendingUpdate();
    parameters.removeParameterListener(ParameterIds::latMode, this);
    // The record is given up while its link is still open, since a final note-off may have to be
    // written through it.
    releaseMidiLink();
    midiLink.close();
    songLink.close();
    engine.destroy();
}

const juce::String BrantavoxAudioProcessor::getName() const { return "Quillotone"; }
void BrantavoxAudioProcessor::releaseResources() { releaseMidiLink(); }
// Sung notes leave through midiLink and the recording, so processBlock ignores the host's MIDI
// buffer.
bool BrantavoxAudioProcessor::acceptsMidi() const { return false; }
bool BrantavoxAudioProcessor::producesMidi() const { return false; }
juce::AudioProcessorParameter* BrantavoxAudioProcessor::getBypassParameter() const
{
    // With a bypass parameter of its own, the plug-in is still called through processBlock while
    // bypassed, so it can fade without a click and keep the dry signal at the reported latency.
    return parameters.getParameter(ParameterIds::bypass);
}

juce::AudioProcessorEditor* BrantavoxAudioProcessor::createEditor() { return new BrantavoxAudioProcessorEditor(*this); }

bool BrantavoxAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto isMonoOrStereo = [](const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };

    const auto output =
        layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainOutputChannelSet();
    // A layout without an output bus counts as disabled and is refused, while a missing input is
    // accepted below and processed as silence. Input and output may differ, such as mono to
    // stereo; writeOutput then uses a single mono lane.
    if (!isMonoOrStereo(output))
        return false;

    const auto input =
        layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainInputChannelSet();
    return input.isDisabled() || isMonoOrStereo(input);
}

std::pair<double, double> BrantavoxAudioProcessor::getInputTypePitchRange(int inputType) noexcept
{
    switch (inputType)
    {
        case 1:
            return { 40.0, 400.0 };
        case 2:
            return { 80.0, 2000.0 };
        default:
            return { 80.0, 1000.0 };
    }
}

float BrantavoxAudioProcessor::readRaw(const std::atomic<float>* value, float fallback) noexcept
{
    return value != nullptr ? value->load() : fallback;
}

bool BrantavoxAudioProcessor::readSwitch(const std::atomic<float>* value, bool fallback) noexcept
{
    // A switch is held as a float, 0 for off and 1 for on, so the midpoint separates the two.
    return value != nullptr ? value->load() > 0.5f : fallback;
}

void BrantavoxAudioProcessor::prepareDryDelay()
{
    // The ring needs at least one slot: with a length of 0, the run length in writeSteadyOutput
    // would be 0 and its loop would never advance.
    latencySamples = std::max(1, engine.getLatencySamples());
    // Two lanes lie one after the other. With a latency of 1024 the vector holds 2048 samples, and
    // lane 1 starts at index 1024.
    dryDelay.assign(static_cast<size_t>(2 * latencySamples), 0.0f);
    dryDelayPos = 0;
}

void BrantavoxAudioProcessor::prepareToPlay(double rate, int samplesPerBlock)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    maxBlockSize = std::max(1, samplesPerBlock);
    // Recording the mode here means that a change still pending finds nothing left to do in
    // applyEngineModeChange.
    lowLatency = readSwitch(rawLatMode, false);

    engine.prepare(sampleRate, maxBlockSize, lowLatency);

    // The size of this buffer is also the chunk length that processBlock uses.
    monoBuffer.assign(static_cast<size_t>(maxBlockSize), 0.0f);
    wetBuffer.assign(static_cast<size_t>(maxBlockSize), 0.0f);
    prepareDryDelay();

    bypassRamp.reset(sampleRate, bypassRampSeconds);
    // The ramp starts at rest on the current bypass state, so playback does not begin with a fade.
    // At 48 kHz a later switch takes 0.015 * 48000 = 720 samples.
    bypassRamp.setCurrentAndTargetValue(readSwitch(rawBypass, false) ? 1.0f : 0.0f);

    detectedPitchHz = 0.0f;
    inputPeak = 0.0f;

    if (!songLink.hasView())
        songLink.openSongRecord(false);

    releaseMidiLink();
    noteTracker.prepare(sampleRate);

    if (!midiLink.hasView() && readSwitch(rawSorvande, false))
        midiLink.openMidiRecord(true);

    recordTimeSeconds = 0.0;
    // Waiting for the lock is acceptable here, whereas the audio thread only tries it. Reserving
    // the full capacity now lets notes be appended up to maxNotes without allocating.
    recordLock.enter();
    recordedNotes.clear();
    if (recordedNotes.capacity() < static_cast<size_t>(RecordedNote::maxNotes))
        recordedNotes.reserve(static_cast<size_t>(RecordedNote::maxNotes));
    recordLock.exit();
    // Emptying the recording counts as a change, so a file exported earlier no longer matches it.
    ++recordChangeCount;

    constexpr size_t noteEventCapacity = 64;
    noteEvents.clear();
    if (noteEvents.capacity() < noteEventCapacity)
        noteEvents.reserve(noteEventCapacity);

    // The host shifts other tracks by this figure, and the dry delay is built from the same engine
    // latency, so wet and dry stay aligned.
    setLatencySamples(engine.getLatencySamples());
}

void BrantavoxAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // The length is 0 until prepareToPlay has run, and the block is then left as it came. With a
    // chunk of 512, a block of 1200 samples is processed as 512, 512 and 176.
    const int chunk = static_cast<int>(monoBuffer.size());
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0 || chunk <= 0)
        return;

    for (int start = 0; start < numSamples; start += chunk)
        processChunk(buffer, start, std::min(chunk, numSamples - start));
}

// The order matters: the engine needs its settings, song key and gate state before process(), and
// the mono mix must be taken before writeOutput, which overwrites the input in the same buffer.
void BrantavoxAudioProcessor::processChunk(juce::AudioBuffer<float>& buffer, int start, int n) noexcept
{
    const int inCh = std::min(getTotalNumInputChannels(), buffer.getNumChannels());
    const int outCh = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());

    const int root = static_cast<int>(readRaw(rawRoot, 0.0f));
    const int scale = static_cast<int>(readRaw(rawScale, 0.0f));
    const float amount = readRaw(rawAmount, 90.0f);
    const float speed = readRaw(rawSpeed, 60.0f);
    const int input = static_cast<int>(readRaw(rawInput, 0.0f));
    const bool tuneToSong = readSwitch(rawAuto, false);
    const bool chordLock = readSwitch(rawChordLock, false);
    const bool formant = readSwitch(rawFormant, true);
    const auto [lowHz, highHz] = getInputTypePitchRange(input);

    engine.setKey(root, scale);
    // The parameter is a percentage and the engine takes a fraction: 90 becomes 0.9.
    engine.setAmount(amount / 100.0f);
    engine.setSpeed(speed);
    engine.setRange(lowHz, highHz);
    engine.setPreserveFormants(formant);

    readSongRecord(tuneToSong, chordLock);

    float chunkPeak = 0.0f;
    if (inCh <= 0)
    {
        std::fill_n(monoBuffer.begin(), n, 0.0f);
    }
    else
    {
        // The bus layouts allow one or two input channels.
        const float* right = inCh > 1 ? buffer.getReadPointer(1, start) : nullptr;
        chunkPeak = mixDownToMono(buffer.getReadPointer(0, start), right, monoBuffer.data(), n);
    }
    // Only the gate's level reads this sum, so the lanes' order of additions serves.
    updateGate(sumOfSquaresInDouble(monoBuffer.data(), n), n);

    const bool ok = engine.process(monoBuffer.data(), wetBuffer.data(), n);

    bypassRamp.setTargetValue(readSwitch(rawBypass, false) ? 1.0f : 0.0f);
    writeOutput(buffer, start, n, inCh, outCh, ok);

    // The meter jumps up at once and falls slowly: after a peak of 0.8, silent chunks give 0.68,
    // then 0.578.
    inputPeak = std::max(inputPeak.load() * peakDecay, chunkPeak);
    detectedPitchHz = engine.isVoiced() ? engine.getDetectedPitch() : 0.0f;

    updateKeyHistogram(n);

    // The play head describes the whole host block, so one read at its first chunk is enough.
    if (start == 0)
        readHostTempo();

    runSingToMidi(n, chunkPeak, root, scale);
}

// Copies the published song key into the atomics for display and tells the engine whether to
// follow it. Display values are updated even when tuning to the song is off.
void BrantavoxAudioProcessor::readSongRecord(bool tuneToSong, bool chordLock) noexcept
{
    SongKey key;
    const bool live = readLiveSongKey(songLink.songRecord(), steadyMillis(), key);

    bool useSong = false;
    int songRoot = 0;
    bool songMinor = false;
    std::uint16_t mask = 0;
    bool lockToChord = false;

    // Without a live record the song atomics keep their last values, so readers have to check
    // songConnected first.
    if (live)
    {
        songKeyRoot = key.keyRoot;
        songKeyMinor = key.keyMinor;
        songChordRoot = key.chordRoot;
        songChordMinor = key.chordMinor;
        songChordMask = static_cast<int>(key.chordMask);

        if (tuneToSong && isSongKeyRoot(key.keyRoot))
        {
            useSong = true;
            songRoot = key.keyRoot;
            songMinor = key.keyMinor;
            mask = static_cast<std::uint16_t>(key.chordMask & 0xFFFFu);
            lockToChord = chordLock;
        }
    }

    // This call is made for each chunk, also with useSong false, so the engine drops the song key
    // as soon as the record goes stale or the switch is turned off.
    engine.setSongKey(useSong, songRoot, songMinor, mask, lockToChord);
    // The flag is stored after the values, so a reader that sees it turn true also finds the key
    // that belongs to it.
    songConnected = live;
}

void BrantavoxAudioProcessor::updateGate(double sumOfSquares, int n) noexcept
{
    const double threshold = readRaw(rawGate, -50.0f);
    const double rms = std::sqrt(sumOfSquares / std::max(n, 1));
    const double level = rms > 1e-9 ? 20.0 * std::log10(rms) : silenceDb;

    // Between the two limits the gate keeps its state. With a threshold of -50 dB it opens above
    // -50, closes below -54, and at -52 stays as it was.
    if (threshold <= gateAlwaysOpenDb || level > threshold)
        gateOpen = true;
    else if (level < threshold - gateHysteresisDb)
        gateOpen = false;

    engine.setGateClosed(!gateOpen);
}

void BrantavoxAudioProcessor::writeOutput(juce::AudioBuffer<float>& buffer, int start, int n, int inCh, int outCh,
                                          bool ok) noexcept
{
    // With equal channel counts each channel keeps its own dry signal. Otherwise one lane carries
    // the mono mix, which is copied to each written channel.
    const bool perChannel = inCh == outCh && (inCh == 1 || inCh == 2);
    const int lanes = perChannel ? inCh : 1;
    const int written = std::max(0, std::min(outCh, 2));

    float* out[2] = { nullptr, nullptr };
    for (int ch = 0; ch < written; ++ch)
        out[ch] = buffer.getWritePointer(ch, start);

    if (!bypassRamp.isSmoothing())
        return writeSteadyOutput(out, n, lanes, perChannel, written, ok);

    for (int i = 0; i < n; ++i)
    {
        float dryIn[2] = { monoBuffer[static_cast<size_t>(i)], 0.0f };
        if (perChannel)
            for (int j = 0; j < lanes; ++j)
                dryIn[j] = sanitisedSample(out[j][i]);

        // The ramp advances once per sample, outside the lane loop, so both channels fade with the
        // same weight.
        const float r = bypassRamp.getNextValue();
        const float w = wetBuffer[static_cast<size_t>(i)];

        for (int j = 0; j < lanes; ++j)
        {
            // The old sample is read before the new one replaces it, which makes the delay exactly
            // latencySamples long. With a latency of 3, the sample stored at step 0 comes out at
            // step 3.
            float& slot = dryDelay[static_cast<size_t>(j * latencySamples + dryDelayPos)];
            const float d = slot;
            slot = dryIn[j];

            float mixed;
            // When the engine reports failure its buffer is not used, and the delayed dry signal
            // is heard whatever the bypass state.
            if (!ok || r >= 1.0f)
                mixed = d;
            else if (r <= 0.0f)
                mixed = w;
            else
                mixed = (1.0f - r) * w + r * d;

            if (perChannel)
                out[j][i] = mixed;
            else
                for (int ch = 0; ch < written; ++ch)
                    out[ch][i] = mixed;
        }

        if (++dryDelayPos == latencySamples)
            dryDelayPos = 0;
    }
}

void BrantavoxAudioProcessor::writeSteadyOutput(float* const* out, int n, int lanes, bool perChannel, int written,
                                                bool ok) noexcept
{
    // The same mix as the ramp's sample loop with the ramp at rest: one mix for the whole chunk,
    // and each lane's delay ring taken in runs up to its wrap instead of sample by sample.
    const float r = bypassRamp.getTargetValue();
    const SteadyMix mix = !ok || r >= 1.0f ? SteadyMix::dry : r <= 0.0f ? SteadyMix::wet : SteadyMix::blend;

    // Each lane starts from the same dryDelayPos, so the member is updated only after the last
    // lane. Updating it inside the loop would start lane 1 at the wrong slot.
    int endPos = dryDelayPos;
    for (int j = 0; j < lanes; ++j)
    {
        float* ring = dryDelay.data() + static_cast<size_t>(j * latencySamples);
        int pos = dryDelayPos;
        for (int i = 0; i < n;)
        {
            // A run ends at the chunk's end or at the ring's wrap, whichever comes first. With a
            // latency of 100, position 90 and 30 samples, the runs are 10 and 20, and the position
            // ends at 20.
            const int run = std::min(n - i, latencySamples - pos);
            const float* wet = wetBuffer.data() + i;
            if (perChannel)
            {
                exchangeChannelRun(out[j] + i, ring + pos, wet, mix, r, run);
            }
            else if (written == 0)
            {
                // Even with no output to write, the ring keeps being fed so that its contents stay
                // current.
                std::copy_n(monoBuffer.data() + i, run, ring + pos);
            }
            else
            {
                // Every written channel gets the same mono mix.
                exchangeMonoRun(out[0] + i, ring + pos, monoBuffer.data() + i, wet, mix, r, run);
                for (int ch = 1; ch < written; ++ch)
                    std::copy_n(out[0] + i, run, out[ch] + i);
            }
            i += run;
            pos += run;
            if (pos == latencySamples)
                pos = 0;
        }
        endPos = pos;
    }
    dryDelayPos = endPos;
}

void BrantavoxAudioProcessor::readHostTempo() noexcept
{
    // If the host gives no play head, position or tempo, hostBpm keeps its previous value, 120 at
    // the start.
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto bpm = position->getBpm())
                hostBpm = *bpm;
}

void BrantavoxAudioProcessor::timerCallback()
{
    applyEngineModeChange();

    // A held view follows its record when the record was removed and made again.
    if (!songLink.hasView())
        songLink.openSongRecord(false);
    else
        songLink.reopenIfReplaced(false);

    // The MIDI record is opened only while its switch is on. Doing it here keeps the opening off
    // the audio thread.
    if (readSwitch(rawSorvande, false))
    {
        if (!midiLink.hasView())
            midiLink.openMidiRecord(true);
        else
            midiLink.reopenIfReplaced(true);
    }
}

void BrantavoxAudioProcessor::parameterChanged(const juce::String& parameterID, float)
{
    if (parameterID != ParameterIds::latMode)
        return;
    // A host automating the mode calls this on its audio thread, where posting a message would
    // lock the message queue: the flag alone is set there, and the timer picks it up. (Asking JUCE
    // whether this is the message thread would take a lock too.)
    engineModeChangePending = true;
    // On the message thread the change need not wait for the next timer tick.
    if (juce::Thread::getCurrentThreadId() == messageThread)
        triggerAsyncUpdate();
}

void BrantavoxAudioProcessor::handleAsyncUpdate() { applyEngineModeChange(); }

void BrantavoxAudioProcessor::applyEngineModeChange()
{
    // The exchange takes the request exactly once, even when both the async update and the timer
    // get here for the same change.
    if (!engineModeChangePending.exchange(false))
        return;
    const bool mode = readSwitch(rawLatMode, false);
    // A mode switched there and back before this runs needs no rebuild, which would interrupt the
    // sound.
    if (mode == lowLatency)
        return;

    // The engine and the dry delay are rebuilt below, so the audio thread must not be using them
    // meanwhile.
    suspendProcessing(true);
    lowLatency = mode;
    engine.prepare(sampleRate, maxBlockSize, mode);
    // This has to follow engine.prepare, because the delay length comes from the latency of the
    // new mode.
    prepareDryDelay();
    setLatencySamples(engine.getLatencySamples());
    suspendProcessing(false);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new BrantavoxAudioProcessor(); }
