/*
 * Drives a pitch-correcting engine with synthetic tones, glides, noise and voice, and checks its
 * output, its reported pitch frames and its internal state. A typical test creates and prepares an
 * engine, chooses key, amount and speed, feeds the signal in consecutive calls, then measures the
 * settled pitch or reads the engine state after a call. Timing is checked in absolute input
 * samples, formed from the start of a call plus the offset a pitch frame reports within it. One
 * group compares the engine with a plain sample-by-sample model of its detector path. Others cover
 * bad input, limits of the settings and memory allocation.
 */
#include "AllocationCounter.h"
#include "NoteNumbers.h"
#include "PitchEngine.h"
#include "PitchEngineState.h"
#include "PitchMeasure.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <deque>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int callSize = 256;
// In cents, so the same limit fits every note; at E4 (about 329.6 Hz) 3 cents is roughly 0.57 Hz.
constexpr double settledCentsTolerance = 3.0;
// At 44100 Hz this is 11025 samples, about 82 periods of E4, so the measurement averages over many
// periods.
constexpr double measureSeconds = 0.25;

// create() has to come before prepare(): on an engine without state, prepare() has no effect and
// the latency stays 0.
PitchEngine makeEngine(double sampleRate, bool lowLatency)
{
    PitchEngine engine;
    engine.create();
    engine.prepare(sampleRate, 512, lowLatency);
    return engine;
}

// Needs a created engine, because getState() is null after destroy(). Tests keep the returned
// reference across process() calls and so read the live state, not a snapshot.
const PitchEngineState& stateOf(const PitchEngine& engine) { return *engine.getState(); }

// Feeds the whole input in consecutive calls, the last one shorter if need be: 52920 samples make
// 206 calls of 256 and one of 184. A failing call is recorded but the run goes on. The block size
// must be positive, since a step of zero would not advance the loop.
std::vector<float> run(PitchEngine& engine, const std::vector<float>& input, int blockSize = callSize)
{
    std::vector<float> output(input.size(), 0.0f);
    for (size_t start = 0; start < input.size(); start += static_cast<size_t>(blockSize))
    {
        const int n = static_cast<int>(std::min(input.size() - start, static_cast<size_t>(blockSize)));
        EXPECT_TRUE(engine.process(input.data() + start, output.data() + start, n));
    }
    return output;
}

// The cast drops any fraction, so the count is rounded down for positive values.
int samplesFor(double sampleRate, double seconds) { return static_cast<int>(sampleRate * seconds); }

// Pitch of the output over its final stretch, searched within a few semitones of the expectation.
double settledOutputPitch(const std::vector<float>& output, double sampleRate, double expectedHz)
{
    // The output has to last at least measureSeconds, or the start below turns negative. Taking
    // the end leaves out the start-up delay and the glide towards the target.
    const int samples = samplesFor(sampleRate, measureSeconds);
    const int start = static_cast<int>(output.size()) - samples;
    // The factors 0.8 and 1.25 are about 3.9 semitones either way, which keeps octave errors out
    // of the search.
    return PitchMeasure::fundamental(output, start, samples, sampleRate, expectedHz * 0.8, expectedHz * 1.25);
}

// Magnitude response of a biquad at a frequency.
double gainAt(const Biquad& f, double sampleRate, double hz)
{
    // This is the unit delay e^(-jw), not z itself, so the coefficients multiply rising powers of
    // it directly.
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / sampleRate);
    const std::complex<double> num = double(f.b0) + double(f.b1) * z + double(f.b2) * z * z;
    // The leading 1.0 means the coefficients are taken as already divided by a0.
    const std::complex<double> den = 1.0 + double(f.a1) * z + double(f.a2) * z * z;
    return std::abs(num / den);
}

// One requested setup and what prepare() must make of it. Ring and hop are counted in detector
// samples, sub-block and latency in input samples: at 96000 Hz a hop of 279 with decimation 2
// gives a sub-block of 558.
struct PrepareCase
{
    double rate;
    bool lowLatency;
    // Differs from the requested rate only where that is zero, negative or not finite; 44100 Hz is
    // then used.
    double effectiveRate;
    int decimation;
    int ringSize;
    int hopSize;
    int subBlockSize;
    int latency;
};

class PitchEnginePrepare : public ::testing::TestWithParam<PrepareCase>
{
};

TEST_P(PitchEnginePrepare, SizesRatesLatencyAndAnalysisSchedule)
{
    const auto& c = GetParam();
    PitchEngine engine = makeEngine(c.rate, c.lowLatency);
    const auto& s = stateOf(engine);

    EXPECT_EQ(s.sampleRate, c.effectiveRate);
    EXPECT_EQ(s.decimation, c.decimation);
    // For 96000 Hz this is 96000 / 2 = 48000, which is why its ring and hop match those of the
    // 48000 Hz cases.
    EXPECT_DOUBLE_EQ(s.detectorRate, c.effectiveRate / c.decimation);
    EXPECT_EQ(s.ringSize, c.ringSize);
    EXPECT_EQ(s.hopSize, c.hopSize);
    EXPECT_EQ(s.subBlockSize, c.subBlockSize);
    EXPECT_EQ(engine.getLatencySamples(), c.latency);
    EXPECT_EQ(s.ring.size(), static_cast<size_t>(c.ringSize));
    EXPECT_EQ(s.frameBuffer.size(), static_cast<size_t>(c.ringSize));

    // Butterworth: -3 dB at its cutoff, which is 8000 Hz at every rate of this table.
    EXPECT_NEAR(gainAt(s.antiAlias, s.sampleRate, 8000.0), std::sqrt(0.5), 1e-3);
    // Far below the cutoff the filter must leave the level alone, since sung fundamentals lie down
    // there.
    EXPECT_NEAR(gainAt(s.antiAlias, s.sampleRate, 100.0), 1.0, 1e-3);

    // The first analysis completes on the input sample that fills the ring, then one every sub-block.
    const auto tone = TestSignals::vowelTone(s.sampleRate, 220.0, samplesFor(s.sampleRate, 0.3));
    std::vector<float> out(tone.size());
    // Counts of input samples consumed since the start when an analysis finished, not zero-based
    // indices.
    std::vector<long long> completed;
    for (size_t start = 0; start + callSize <= tone.size(); start += callSize)
    {
        ASSERT_TRUE(engine.process(tone.data() + start, out.data() + start, callSize));
        for (int i = 0; i < engine.getNumPitchFrames(); ++i)
        {
            const PitchFrame frame = engine.getPitchFrame(i);
            // A frame's offset counts from the start of its call and includes the completing
            // sample. With a ring of 2304 and calls of 256, the first analysis falls in the call
            // starting at 2048 with offset 256, giving 2304.
            completed.push_back(static_cast<long long>(start) + frame.offset);
            EXPECT_NEAR(frame.hz, 220.0f, 1.0f);
        }
    }
    // Keeps the loop below from passing on an empty or nearly empty list.
    ASSERT_GT(completed.size(), 5u);
    // At 96000 Hz the expected positions are 2432 * 2 = 4864, then 5422, 5980 and so on, although
    // the calls of 256 do not line up with sub-blocks of 558.
    for (size_t k = 0; k < completed.size(); ++k)
        EXPECT_EQ(completed[k],
                  static_cast<long long>(c.ringSize) * c.decimation + static_cast<long long>(k) * c.subBlockSize);
    EXPECT_NEAR(engine.getDetectedPitch(), 220.0f, 1.0f);
    EXPECT_TRUE(engine.isVoiced());
}

// The last four cases ask for zero, negative, NaN and infinite rates, and expect the same numbers
// as 44100 Hz in the matching latency mode.
INSTANTIATE_TEST_SUITE_P(Rates, PitchEnginePrepare,
                         ::testing::Values(PrepareCase { 44100.0, false, 44100.0, 1, 2304, 256, 256, 5292 },
                                           PrepareCase { 44100.0, true, 44100.0, 1, 2304, 256, 256, 2646 },
                                           PrepareCase { 48000.0, false, 48000.0, 1, 2432, 279, 279, 5760 },
                                           PrepareCase { 48000.0, true, 48000.0, 1, 2432, 279, 279, 2880 },
                                           PrepareCase { 96000.0, false, 96000.0, 2, 2432, 279, 558, 11520 },
                                           PrepareCase { 96000.0, true, 96000.0, 2, 2432, 279, 558, 5760 },
                                           PrepareCase { 0.0, false, 44100.0, 1, 2304, 256, 256, 5292 },
                                           PrepareCase { -48000.0, true, 44100.0, 1, 2304, 256, 256, 2646 },
                                           PrepareCase { std::numeric_limits<double>::quiet_NaN(), false, 44100.0, 1,
                                                         2304, 256, 256, 5292 },
                                           PrepareCase { std::numeric_limits<double>::infinity(), false, 44100.0, 1,
                                                         2304, 256, 256, 5292 }));

// An engine setup shared by the correction tests and the latency tests.
struct CorrectionCase
{
    double rate;
    bool lowLatency;
};

// Both engine modes at the common rates, the highest one decimated.
const CorrectionCase engineModes[] = { { 44100.0, false }, { 44100.0, true }, { 48000.0, false }, { 96000.0, true } };

class PitchEngineCorrection : public ::testing::TestWithParam<CorrectionCase>
{
};

// E4 sung 40 cents flat in C major comes out on E4; with amount 0 it stays where it was.
TEST_P(PitchEngineCorrection, FlatNoteIsPulledOntoTheScale)
{
    const auto& c = GetParam();
    const double noteHz = TestSignals::noteToHz(64.0);
    // The second argument is an offset in cents, so this is 0.4 semitones below the note.
    const double sungHz = TestSignals::noteToHz(64.0, -40.0);
    const auto input = TestSignals::vowelTone(c.rate, sungHz, samplesFor(c.rate, 1.2));

    PitchEngine corrected = makeEngine(c.rate, c.lowLatency);
    corrected.setKey(0, 1);
    corrected.setAmount(1.0f);
    // Four milliseconds is short against the 1.2 s of signal, so the ratio has long settled where
    // the pitch is measured.
    corrected.setSpeed(4.0f);
    const auto output = run(corrected, input);
    EXPECT_NEAR(TestSignals::centsBetween(noteHz, settledOutputPitch(output, c.rate, noteHz)), 0.0,
                settledCentsTolerance);
    // The target must be the scale note itself; an output that merely lands near it through a
    // slightly wrong target would fail here.
    EXPECT_NEAR(stateOf(corrected).targetHz, noteHz, 0.01);

    PitchEngine untouched = makeEngine(c.rate, c.lowLatency);
    untouched.setKey(0, 1);
    untouched.setAmount(0.0f);
    untouched.setSpeed(4.0f);
    std::vector<float> dry(input.size());
    for (size_t start = 0; start < input.size(); start += callSize)
    {
        const int n = static_cast<int>(std::min<size_t>(callSize, input.size() - start));
        ASSERT_TRUE(untouched.process(input.data() + start, dry.data() + start, n));
        // Compared exactly and after every call: with amount 0 the ratio may not leave 1 even
        // briefly, which the pitch measured at the end would not reveal.
        ASSERT_EQ(stateOf(untouched).ratio, 1.0f);
    }
    EXPECT_NEAR(TestSignals::centsBetween(sungHz, settledOutputPitch(dry, c.rate, sungHz)), 0.0, settledCentsTolerance);
}

INSTANTIATE_TEST_SUITE_P(Modes, PitchEngineCorrection, ::testing::ValuesIn(engineModes));

// The parameter is the call size in samples.
class PitchEngineRetune : public ::testing::TestWithParam<int>
{
};

// The smoothed ratio follows a step of the target with the retune speed as its time constant,
// also when calls are shorter than a sub-block and each sub-block lasts only one call.
TEST_P(PitchEngineRetune, RetuneSpeedIsTheTimeConstantOfTheRatio)
{
    constexpr double rate = 44100.0;
    constexpr double speedMs = 60.0;
    // Hides the file-wide constant of the same name, so everything below uses the parameter.
    const int callSize = GetParam();
    // About 5.8 ms for calls of 256 and 2.27 ms for calls of 100. It is both the spacing of the
    // recorded ratios and the tolerance of the final check.
    const double oneSubBlockMs = 1000.0 * callSize / rate;

    PitchEngine engine = makeEngine(rate, false);
    engine.setKey(0, 1);
    engine.setAmount(1.0f);
    engine.setSpeed(static_cast<float>(speedMs));
    const auto input = TestSignals::vowelTone(rate, TestSignals::noteToHz(64.0, -40.0), samplesFor(rate, 1.5));

    std::vector<float> ratios;
    std::vector<float> out(callSize);
    // Only whole calls are made, so neighbouring ratios are the same time apart.
    for (size_t start = 0; start + callSize <= input.size(); start += callSize)
    {
        ASSERT_TRUE(engine.process(input.data() + start, out.data(), callSize));
        ratios.push_back(stateOf(engine).ratio);
    }

    // The step's height is what the detector measured, not the exact 40 cents of the signal.
    const auto& s = stateOf(engine);
    const double finalRatio = s.targetHz / s.currentHz;
    // 40 cents up is 2^(40/1200), about 1.0234. These two checks come first because the timing
    // below is measured against this final value.
    ASSERT_NEAR(finalRatio, std::pow(2.0, 40.0 / 1200.0), 1e-3);
    ASSERT_NEAR(ratios.back(), finalRatio, 1e-5);
    // Exact comparison works because the ratio stays at exactly 1 until the first detection is
    // applied.
    const auto firstMoved = std::find_if(ratios.begin(), ratios.end(), [](float r) { return r != 1.0f; });
    ASSERT_NE(firstMoved, ratios.end());
    // One time constant covers 1 - 1/e, about 63.2 %, of the step, so the threshold lies near 1 +
    // 0.0234 * 0.632 = 1.0148.
    const auto reached = std::find_if(firstMoved, ratios.end(),
                                      [&](float r) { return (r - 1.0) / (finalRatio - 1.0) >= 1.0 - std::exp(-1.0); });
    // The first moved ratio already holds one step of smoothing, hence the + 1. With calls of 256,
    // an exponential approach passes the threshold on step 11 (60 / 5.8 = 10.3), which gives 63.9
    // ms and is within one call of 60 ms.
    const double elapsedMs = static_cast<double>(reached - firstMoved + 1) * oneSubBlockMs;
    EXPECT_NEAR(elapsedMs, speedMs, oneSubBlockMs);
    // The climb must be strict at every step, so a ratio that waits and then jumps does not pass.
    for (auto it = firstMoved + 1; it != reached; ++it)
        EXPECT_GT(*it, *(it - 1));
}

INSTANTIATE_TEST_SUITE_P(CallSizes, PitchEngineRetune, ::testing::Values(256, 100));

// The parameter is the sample rate; 96000 Hz adds decimation, where the detector's delay has to be
// scaled to input samples.
class PitchEngineDating : public ::testing::TestWithParam<double>
{
};

// A detection is dated back from the sample that completed it by the detector's delay (counted in
// input samples), and applied once the shifter has taken in that material: at the sub-block whose
// middle, one shifter input latency back, has reached it. A glide gives every detection a pitch
// of its own, so the one being applied can be told apart.
TEST_P(PitchEngineDating, DetectionsApplyWhenTheShifterReachesTheirMaterial)
{
    const double rate = GetParam();
    PitchEngine engine = makeEngine(rate, false);
    const auto& s = stateOf(engine);
    // Calls are made exactly this long so the state can be compared after each sub-block, before
    // the next one changes it.
    const int subBlock = s.subBlockSize;
    const std::int64_t shifterInputLatency = s.shifter.inputLatency();
    // Rises six semitones over the second, starting at note 57.
    const auto input = TestSignals::vowelGlide(
        rate, [](double t) { return TestSignals::noteToHz(57.0 + 6.0 * t); }, samplesFor(rate, 1.0));

    // A copy of what the engine should be holding in its queue; position is in absolute input
    // samples.
    struct Detection
    {
        std::int64_t position;
        float hz;
    };
    std::deque<Detection> pending;
    // Zero until the first detection is due, matching what the engine must report as its current
    // pitch up to then.
    float applyingHz = 0.0f;
    int applied = 0;
    std::vector<float> out(static_cast<size_t>(subBlock));
    for (size_t start = 0; start + static_cast<size_t>(subBlock) <= input.size();
         start += static_cast<size_t>(subBlock))
    {
        ASSERT_TRUE(engine.process(input.data() + start, out.data(), subBlock));

        // One sub-block holds one hop, so at most one analysis, whose delay the detector still holds.
        ASSERT_LE(engine.getNumPitchFrames(), 1);
        // The delay is read right after the analysis it belongs to, because the next analysis may
        // change it.
        if (engine.getNumPitchFrames() == 1)
        {
            const PitchFrame frame = engine.getPitchFrame(0);
            const std::int64_t completedAt = static_cast<std::int64_t>(start) + frame.offset;
            // analysisDelay() is in detector samples; multiplying before rounding keeps the
            // fraction, which at decimation 2 can be worth a whole input sample.
            pending.push_back({ completedAt - std::lround(s.detector.analysisDelay() * s.decimation), frame.hz });
        }

        // With a sub-block of 256 this is start + 128 minus the shifter's input latency. It is
        // negative during the first calls, when nothing can be due yet.
        const std::int64_t reached = static_cast<std::int64_t>(start) + subBlock - shifterInputLatency - subBlock / 2;
        // Several detections may fall due at once; they leave in order and the latest one wins.
        for (; !pending.empty() && pending.front().position <= reached; pending.pop_front(), ++applied)
            applyingHz = pending.front().hz;
        // Exact equality holds only if the engine applies this very detection. On a glide even the
        // neighbouring one has another pitch, so an error of one sub-block shows.
        ASSERT_EQ(s.currentHz, applyingHz) << "sub-block at " << start;
        // Also catches detections that are dropped, or applied but left in the queue.
        ASSERT_EQ(s.queueCount, static_cast<int>(pending.size())) << "sub-block at " << start;
    }
    // Makes sure the comparisons above saw real detections and not only the initial zero.
    EXPECT_GT(applied, 20);
    EXPECT_GT(applyingHz, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates, PitchEngineDating, ::testing::Values(44100.0, 96000.0));

// A sine and the range its level in the detector ring, relative to the input, has to fall in.
struct DecimationCase
{
    double rate;
    double toneHz;
    double lowestGain;
    double highestGain;
};

// The detector ring gets the input itself when no decimation is needed; otherwise the input is
// low-passed before samples are dropped, so what lies above the detector's Nyquist frequency
// cannot fold down into the pitch range.
TEST(PitchEngine, DecimationLowPassesBeforeItDropsSamples)
{
    // The 15000 Hz tone at 44100 Hz would be clearly weakened by a low-pass at 8000 Hz, so a gain
    // of 1 shows the filter is bypassed. At 96000 Hz the detector runs at 48000 Hz, where an
    // unfiltered 40000 Hz tone would appear as 8000 Hz.
    const DecimationCase cases[] = {
        { 44100.0, 15000.0, 0.99, 1.01 }, { 96000.0, 300.0, 0.97, 1.03 },   { 96000.0, 40000.0, 0.0, 0.01 },
        { 192000.0, 300.0, 0.97, 1.03 },  { 192000.0, 70000.0, 0.0, 0.01 },
    };
    constexpr double amplitude = 0.5;
    for (const auto& c : cases)
    {
        PitchEngine engine = makeEngine(c.rate, true);
        const auto& s = stateOf(engine);
        // Three ring lengths of input, counted before decimation, so the ring is overwritten and
        // the filter's start-up has left it by the end.
        std::vector<float> tone(static_cast<size_t>(3 * s.ringSize * s.decimation));
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<float>(amplitude *
                                         std::sin(2.0 * std::numbers::pi * c.toneHz * static_cast<double>(i) / c.rate));
        run(engine, tone);

        // A level needs no order, so the ring can be summed as it lies, wherever its write
        // position is.
        double sum = 0.0;
        for (float v : s.ring)
            sum += static_cast<double>(v) * v;
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354, which is the reference
        // for a gain of 1.
        const double gain = std::sqrt(sum / static_cast<double>(s.ring.size())) / (amplitude / std::sqrt(2.0));
        EXPECT_GE(gain, c.lowestGain) << c.rate << " Hz, tone " << c.toneHz;
        EXPECT_LE(gain, c.highestGain) << c.rate << " Hz, tone " << c.toneHz;
    }
}

// Switching formant compensation off and on reaches the shifter at its next block; it starts on.
TEST(PitchEngine, FormantSettingReachesTheShifter)
{
    constexpr double rate = 44100.0;
    PitchEngine engine = makeEngine(rate, false);
    engine.setKey(0, 1);
    engine.setAmount(1.0f);
    engine.setSpeed(4.0f);
    const auto input = TestSignals::vowelTone(rate, TestSignals::noteToHz(64.0, -40.0), samplesFor(rate, 1.6));
    // A reference into the live shifter, so the checks after each stretch see its latest block.
    const auto& progress = stateOf(engine).shifter.getBlockProgress();

    // Each stretch is longer than a shifter block, so a block starts with the new setting.
    const size_t stretch = input.size() / 4 / callSize * callSize;
    std::vector<float> out(input.size());
    const bool settings[] = { true, false, true, false };
    // The 70560 samples give 17640 per part, cut to 68 whole calls or 17408 samples, so each
    // setting changes on a call boundary.
    for (size_t part = 0; part < 4; ++part)
    {
        // The first part sets nothing and so checks the default.
        if (part > 0)
            engine.setPreserveFormants(settings[part]);
        for (size_t start = part * stretch; start < (part + 1) * stretch; start += callSize)
            ASSERT_TRUE(engine.process(input.data() + start, out.data() + start, callSize));
        // The formant flag is only worth checking while the shifter is really moving frequencies,
        // which is why the note is sung flat and the amount is 1.
        ASSERT_TRUE(progress.mappedFrequencies) << "the pitch is being corrected";
        EXPECT_EQ(progress.processFormants, settings[part]) << "stretch " << part;
    }
}

// Pitch deviation in cents from a note over consecutive windows of a signal.
std::vector<double> centsTrack(const std::vector<float>& signal, int start, int end, double rate, double noteHz)
{
    // About 46 ms at 44100 Hz: short against the 333 ms period of the 3 Hz vibrato measured with
    // it, so the swing is followed and not averaged away.
    constexpr int window = 2048;
    std::vector<double> cents;
    // Windows overlap by half, and only those that fit entirely before end are used.
    for (int pos = start; pos + window <= end; pos += window / 2)
        cents.push_back(TestSignals::centsBetween(
            noteHz, PitchMeasure::fundamental(signal, pos, window, rate, noteHz * 0.9, noteHz * 1.1, 4)));
    return cents;
}

// The deviation is taken from the note, not from the track's mean, so a steady offset counts as
// well as a wobble. An empty track gives 0 / 0, a NaN that fails every comparison made with it.
double rms(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v * v;
    return std::sqrt(sum / static_cast<double>(values.size()));
}

// A swing of 35 cents has an RMS of about 35 / sqrt(2) = 24.7 cents, hence the lower bound of 20
// for the input. The output may keep at most 35 % of what is measured there, around 8.7 cents.
TEST(PitchEngine, VibratoIsFlattenedTowardTheNote)
{
    constexpr double rate = 44100.0;
    const double noteHz = TestSignals::noteToHz(64.0);
    const auto input = TestSignals::vowelGlide(
        rate, [](double t) { return TestSignals::noteToHz(64.0, 35.0 * std::sin(2.0 * std::numbers::pi * 3.0 * t)); },
        samplesFor(rate, 2.0));

    PitchEngine engine = makeEngine(rate, false);
    engine.setKey(0, 1);
    engine.setAmount(1.0f);
    engine.setSpeed(4.0f);
    const auto output = run(engine, input);

    const int latency = engine.getLatencySamples();
    // The first half second is left out because the engine has to fill its ring and settle before
    // it corrects.
    const int from = samplesFor(rate, 0.5);
    // The shifted output is shorter by the latency, so both tracks stop where it ends and cover
    // the same stretch of singing.
    const int to = static_cast<int>(input.size()) - latency;
    // Dropping the first latency samples lines each output sample up with the input sample it came
    // from.
    std::vector<float> aligned(output.begin() + latency, output.end());
    const double before = rms(centsTrack(input, from, to, rate, noteHz));
    const double after = rms(centsTrack(aligned, from, to, rate, noteHz));
    EXPECT_GT(before, 20.0);
    EXPECT_LT(after, 0.35 * before);
}

// Notes are fractional note numbers, so 61.3 is 30 cents above C#4. A chord mask of 0 means no
// chord is given.
struct SongKeyCase
{
    const char* what;
    double sungNote;
    std::uint16_t chordMask;
    bool chordLock;
    double expectedNote;
};

class PitchEngineSongKey : public ::testing::TestWithParam<SongKeyCase>
{
};

// The user's key is chromatic, so every one of these targets comes from the song key.
TEST_P(PitchEngineSongKey, TargetsComeFromTheSongKeyAndChord)
{
    const auto& c = GetParam();
    constexpr double rate = 44100.0;
    PitchEngine engine = makeEngine(rate, false);
    // With a chromatic key alone the three sung notes would go to 61, 61 and 64, none of which is
    // an expected result.
    engine.setKey(0, 0);
    engine.setSongKey(true, 0, false, c.chordMask, c.chordLock);
    engine.setAmount(1.0f);
    engine.setSpeed(4.0f);
    const auto output =
        run(engine, TestSignals::vowelTone(rate, TestSignals::noteToHz(c.sungNote), samplesFor(rate, 1.2)));

    const double expectedHz = TestSignals::noteToHz(c.expectedNote);
    EXPECT_NEAR(TestSignals::centsBetween(expectedHz, settledOutputPitch(output, rate, expectedHz)), 0.0,
                settledCentsTolerance)
        << c.what;
}

// Pitch classes counted from C: D, F and A.
constexpr std::uint16_t dMinorChord = chordMaskOf({ 2, 5, 9 });

// The first two results depend on the sung note being rounded to a semitone first. 61.3 lies
// closer to D and 60.8 closer to C, but both round to 61, one step from either; the tie goes to C,
// or to D when the chord holds it. In the third, 63.6 rounds to E, which is in the key but not in
// the chord, and F is the nearest chord note.
INSTANTIATE_TEST_SUITE_P(Cases, PitchEngineSongKey,
                         ::testing::Values(SongKeyCase { "C# resolves to C in C major", 61.3, 0, false, 60.0 },
                                           SongKeyCase { "a D minor chord wins the C/D tie", 60.8, dMinorChord, false,
                                                         62.0 },
                                           SongKeyCase { "chord lock skips E for F", 63.6, dMinorChord, true, 65.0 }));

TEST(PitchEngine, GateLetsTheRatioGlideBackToOne)
{
    constexpr double rate = 44100.0;
    constexpr double speedMs = 20.0;
    const double sungHz = TestSignals::noteToHz(64.0, -40.0);
    PitchEngine engine = makeEngine(rate, false);
    engine.setKey(0, 1);
    engine.setAmount(1.0f);
    engine.setSpeed(static_cast<float>(speedMs));
    const auto input = TestSignals::vowelTone(rate, sungHz, samplesFor(rate, 2.0));
    // Rounded down to whole calls, 172 * 256 = 44032 samples, so the gate closes between two
    // calls.
    const size_t half = input.size() / 2 / callSize * callSize;

    std::vector<float> output(input.size());
    for (size_t start = 0; start < half; start += callSize)
        ASSERT_TRUE(engine.process(input.data() + start, output.data() + start, callSize));
    const float correctedRatio = stateOf(engine).ratio;
    // The full correction is about 1.0234; the glide can only be measured if it starts from there.
    ASSERT_GT(correctedRatio, 1.02f);

    engine.setGateClosed(true);
    std::vector<float> ratios;
    // Index of the first ratio recorded after the target has gone. Zero also stands for not found
    // yet, which the later check on its minimum rules out as a final value.
    size_t glideStart = 0;
    for (size_t start = half; start < input.size(); start += callSize)
    {
        const int n = static_cast<int>(std::min<size_t>(callSize, input.size() - start));
        ASSERT_TRUE(engine.process(input.data() + start, output.data() + start, n));
        ratios.push_back(stateOf(engine).ratio);
        if (glideStart == 0 && stateOf(engine).targetHz == 0.0f)
            glideStart = ratios.size() - 1;
        // The voice is still sounding, so the zero pitch comes from the closed gate and not from
        // the signal.
        for (int i = 0; i < engine.getNumPitchFrames(); ++i)
            EXPECT_EQ(engine.getPitchFrame(i).hz, 0.0f);
    }

    // Detections already made are still applied while the shifter works through their material.
    const int stillQueued = 1500 / callSize;
    // 1500 / 256 gives 5 calls in which the ratio has to hold its corrected value although the
    // gate is already closed.
    for (int k = 0; k < stillQueued; ++k)
        EXPECT_NEAR(ratios[static_cast<size_t>(k)], correctedRatio, 1e-5f) << k;
    ASSERT_GE(glideStart, static_cast<size_t>(stillQueued));
    // The glide may level out at 1 but must not turn upwards again.
    for (size_t k = glideStart + 1; k < ratios.size(); ++k)
        EXPECT_LE(ratios[k], ratios[k - 1]);
    // The ratio just before the glide began is the height it falls from.
    const float gap = ratios[glideStart - 1] - 1.0f;
    // 20 ms over calls of 5.8 ms is 3.4, rounded to 3 calls. The gap is then down to about
    // exp(-0.87) = 0.42 instead of 0.37, which the tolerance of 0.1 of the gap covers.
    const size_t oneTimeConstant = static_cast<size_t>(std::lround(speedMs / (1000.0 * callSize / rate)));
    EXPECT_NEAR(ratios[glideStart - 1 + oneTimeConstant] - 1.0f, gap * std::exp(-1.0f), 0.1f * gap);
    EXPECT_NEAR(ratios.back(), 1.0f, 1e-5f);
    EXPECT_EQ(stateOf(engine).targetHz, 0.0f);
    EXPECT_FALSE(engine.isVoiced());
    // Closing the gate clears the voiced flag and the target, but the last detected pitch stays
    // readable.
    EXPECT_NEAR(engine.getDetectedPitch(), sungHz, 0.5);
    // The end of the output is back at the sung pitch, since a ratio of 1 leaves it uncorrected.
    EXPECT_NEAR(TestSignals::centsBetween(sungHz, settledOutputPitch(output, rate, sungHz)), 0.0,
                settledCentsTolerance);
}

class PitchEngineLatency : public ::testing::TestWithParam<CorrectionCase>
{
};

TEST_P(PitchEngineLatency, UncorrectedOutputIsTheInputDelayedByTheReportedLatency)
{
    const auto& c = GetParam();
    PitchEngine engine = makeEngine(c.rate, c.lowLatency);
    engine.setAmount(0.0f);
    const int latency = engine.getLatencySamples();

    // Noise matches itself at one lag only, whereas a tone would correlate equally well one period
    // later. The fixed seed makes runs repeatable.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    // The extra two latencies keep every index i + lag inside the output, even at the largest lag
    // tried.
    std::vector<float> input(static_cast<size_t>(samplesFor(c.rate, 1.0) + 2 * latency));
    for (auto& x : input)
        x = uniform(random);
    const auto output = run(engine, input);

    constexpr int segment = 8192;
    const int from = samplesFor(c.rate, 0.3);
    int bestLag = -1;
    double bestCorrelation = -1e30;
    // Searching up to twice the reported latency puts it in the middle, so a delay that is too
    // short or too long by any amount in that range shows up.
    for (int lag = 0; lag <= 2 * latency; ++lag)
    {
        double sum = 0.0;
        for (int i = from; i < from + segment; ++i)
            sum += static_cast<double>(input[static_cast<size_t>(i)]) * output[static_cast<size_t>(i + lag)];
        if (sum > bestCorrelation)
        {
            bestCorrelation = sum;
            bestLag = lag;
        }
    }
    // Exact to the sample, because hosts shift tracks by this number.
    EXPECT_EQ(bestLag, latency);
}

INSTANTIATE_TEST_SUITE_P(Modes, PitchEngineLatency, ::testing::ValuesIn(engineModes));

class PitchEngineNonFiniteInput : public ::testing::TestWithParam<float>
{
};

TEST_P(PitchEngineNonFiniteInput, DetectorSeesZeroAndABadOutputResetsTheEngine)
{
    constexpr double rate = 44100.0;
    PitchEngine engine = makeEngine(rate, true);
    engine.setKey(0, 1);
    engine.setAmount(1.0f);
    auto input = TestSignals::vowelTone(rate, 220.0, samplesFor(rate, 1.0));
    // The 17 puts the bad sample inside a call: 22067 lies 51 samples into the call that starts at
    // 22016.
    const size_t badAt = input.size() / 2 + 17;
    input[badAt] = GetParam();

    std::vector<float> out(callSize);
    bool failed = false;
    size_t start = 0;
    // start is advanced once more after the failing call, so past the loop it is the end of that
    // call.
    for (; start + callSize <= input.size() && !failed; start += callSize)
    {
        // Filled with ones so the zeros expected on failure must have been written by process()
        // itself.
        std::fill(out.begin(), out.end(), 1.0f);
        failed = !engine.process(input.data() + start, out.data(), callSize);
        const auto& s = stateOf(engine);
        // Checked from the first call on: the detector takes a bad sample as zero, while the
        // shifter gets it unchanged.
        ASSERT_TRUE(std::all_of(s.ring.begin(), s.ring.end(), [](float v) { return std::isfinite(v); }));
        if (failed)
        {
            // A failure in an earlier call would mean the engine rejected good input.
            EXPECT_GE(start + callSize, badAt);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
            // These fields together show a full restart: the sample clock, the queued detections,
            // the ratio and the ring all begin anew.
            EXPECT_EQ(s.samplesIn, 0);
            EXPECT_EQ(s.queueCount, 0);
            EXPECT_EQ(s.ratio, 1.0f);
            EXPECT_FALSE(s.ringFull);
            EXPECT_EQ(engine.getDetectedPitch(), 0.0f);
        }
        else
        {
            ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
        }
    }
    ASSERT_TRUE(failed) << "a non-finite sample reached the shifter without spoiling its output";
    // The bad sample has to surface within two latencies, here 2 * 2646 = 5292 samples, of
    // entering.
    EXPECT_LE(start, badAt + 2 * static_cast<size_t>(engine.getLatencySamples()));

    // After the reset the engine runs normally again and corrects once the ring has refilled.
    const auto clean = TestSignals::vowelTone(rate, 220.0, samplesFor(rate, 0.6));
    std::vector<float> cleanOut(clean.size());
    for (size_t i = 0; i < clean.size(); i += callSize)
    {
        const int n = static_cast<int>(std::min<size_t>(callSize, clean.size() - i));
        ASSERT_TRUE(engine.process(clean.data() + i, cleanOut.data() + i, n)) << i;
    }
    EXPECT_TRUE(std::all_of(cleanOut.begin(), cleanOut.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_NEAR(engine.getDetectedPitch(), 220.0f, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Values, PitchEngineNonFiniteInput,
                         ::testing::Values(std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity()));

namespace
{
// The detector path written out sample by sample: filter and decimation, ring, hop counter, and
// the direct detection of the ring unrolled oldest-first on each analysis.
struct SampleBySampleDetectorPath
{
    // Takes its sizes and filter coefficients from a prepared engine, so model and engine cannot
    // differ in setup. The frame is sized from the ring, which relies on ring being declared
    // before it.
    explicit SampleBySampleDetectorPath(const PitchEngineState& engine)
        : decimation(engine.decimation), hop(engine.hopSize), antiAlias(engine.antiAlias),
          ring(static_cast<size_t>(engine.ringSize), 0.0f), frame(ring.size())
    {
        // Copying the filter copies its memory too; clearing it lets the model start from silence.
        antiAlias.reset();
        detector.prepare(engine.detectorRate, engine.ringSize);
        // The range must equal the one the engine uses, or the two detectors could settle on
        // different periods.
        detector.setRange(65.0, 1200.0);
    }

    void push(float x)
    {
        // Counted before decimation, so positions are input samples even when this one is dropped.
        ++samplesIn;
        // Done ahead of the filter, which feeds back its own output and would keep a NaN in its
        // memory from then on.
        if (!std::isfinite(x))
            x = 0.0f;
        if (decimation > 1)
        {
            // Every sample passes through the filter, including those dropped next. With
            // decimation 2 the second of each pair is kept, so a ring of 2432 fills on input
            // sample 4864.
            const float y = antiAlias.processSample(x);
            if (++phase < decimation)
                return;
            phase = 0;
            x = y;
        }
        // Written before the position moves on, so afterwards ringPos points at the oldest sample
        // once the ring is full.
        ring[static_cast<size_t>(ringPos)] = x;
        if (++ringPos == static_cast<int>(ring.size()))
        {
            ringPos = 0;
            full = true;
        }
        // The counter keeps rising while the ring fills and is well past the hop by then, so the
        // first analysis runs on the very sample that fills it. Later ones follow one hop apart
        // because the counter is cleared only here.
        if (++hopCounter < hop || !full)
            return;
        hopCounter = 0;
        // Copies from ringPos to the end, then from the beginning up to ringPos, which puts the
        // samples in order of time.
        std::rotate_copy(ring.begin(), ring.begin() + ringPos, ring.end(), frame.begin());
        analyses.push_back({ samplesIn, detector.detect(frame.data(), static_cast<int>(frame.size()), nullptr) });
    }

    int decimation;
    int hop;
    Biquad antiAlias;
    YinDetector detector;
    std::vector<float> ring, frame;
    int ringPos = 0, hopCounter = 0, phase = 0;
    bool full = false;
    long long samplesIn = 0;
    std::vector<std::pair<long long, float>> analyses; // input sample that completed it, Hz
};

struct DetectorPathCase
{
    double rate;
    int callSize;
};

class PitchEngineDetectorPath : public ::testing::TestWithParam<DetectorPathCase>
{
};
} // namespace

// However the input is cut into calls, the engine's ring, counters and analyses are those of the
// path taken one sample at a time: the same samples analysed on the same input sample.
TEST_P(PitchEngineDetectorPath, MatchesTheSampleBySamplePathForAnyCallSize)
{
    const auto [rate, size] = GetParam();
    PitchEngine engine = makeEngine(rate, false);
    // Built before the first process() call, from an engine that has been prepared but not run.
    SampleBySampleDetectorPath model(stateOf(engine));
    const auto input = TestSignals::realisticVoice(rate, samplesFor(rate, 0.6));

    std::vector<float> output(static_cast<size_t>(size));
    std::vector<std::pair<long long, float>> analyses;
    for (size_t start = 0; start < input.size(); start += static_cast<size_t>(size))
    {
        const int n = static_cast<int>(std::min(input.size() - start, static_cast<size_t>(size)));
        ASSERT_TRUE(engine.process(input.data() + start, output.data(), n));
        for (int i = 0; i < engine.getNumPitchFrames(); ++i)
        {
            const PitchFrame frame = engine.getPitchFrame(i);
            // Made absolute in the same way as the model's samplesIn, so the two lists can be
            // compared directly.
            analyses.push_back({ static_cast<long long>(start) + frame.offset, frame.hz });
        }
        for (int i = 0; i < n; ++i)
            model.push(input[start + static_cast<size_t>(i)]);
    }

    const auto& s = stateOf(engine);
    EXPECT_EQ(s.samplesIn, model.samplesIn);
    EXPECT_EQ(s.ringPos, model.ringPos);
    EXPECT_EQ(s.hopCounter, model.hopCounter);
    // Sample for sample without tolerance: cutting the input differently may not change even the
    // rounding in the filter.
    EXPECT_EQ(s.ring, model.ring);
    ASSERT_EQ(analyses.size(), model.analyses.size());
    ASSERT_GT(analyses.size(), 20u);
    for (size_t k = 0; k < analyses.size(); ++k)
    {
        EXPECT_EQ(analyses[k].first, model.analyses[k].first) << "analysis " << k;
        // A tolerance of 0.1 % is about 1.7 cents. Where the model reports 0 the tolerance is 0
        // too, so the engine has to agree exactly that there is no pitch.
        EXPECT_NEAR(analyses[k].second, model.analyses[k].second, 1e-3f * model.analyses[k].second) << "analysis " << k;
    }
}

// The sizes range from a single sample to 4410, which spans many hops. 279 equals one hop at 48000
// Hz, and 777 is odd, so at 96000 Hz calls end between the two samples of a decimation pair.
INSTANTIATE_TEST_SUITE_P(CallSizes, PitchEngineDetectorPath,
                         ::testing::Values(DetectorPathCase { 44100.0, 1 }, DetectorPathCase { 44100.0, 100 },
                                           DetectorPathCase { 44100.0, 256 }, DetectorPathCase { 44100.0, 1000 },
                                           DetectorPathCase { 44100.0, 4410 }, DetectorPathCase { 48000.0, 279 },
                                           DetectorPathCase { 48000.0, 2048 }, DetectorPathCase { 96000.0, 777 }),
                         [](const ::testing::TestParamInfo<DetectorPathCase>& info)
                         {
                             // Test names may hold only letters, digits and underscores, so the
                             // rate is cast to an integer to avoid a decimal point.
                             return "rate" + std::to_string(static_cast<int>(info.param.rate)) + "_calls" +
                                    std::to_string(info.param.callSize);
                         });

TEST(PitchEngine, CallsWithoutSamplesOrBuffersDoNothing)
{
    PitchEngine engine = makeEngine(44100.0, false);
    std::vector<float> in(callSize, 0.1f);
    // Seven is a marker that shows whether the buffer was touched at all.
    std::vector<float> out(callSize, 7.0f);
    EXPECT_TRUE(engine.process(in.data(), out.data(), 0));
    EXPECT_TRUE(engine.process(in.data(), out.data(), -5));
    // The most negative count has no positive counterpart in an int, so code that negates it would
    // overflow.
    EXPECT_TRUE(engine.process(in.data(), out.data(), INT_MIN));
    EXPECT_TRUE(engine.process(nullptr, out.data(), callSize));
    EXPECT_TRUE(engine.process(in.data(), nullptr, callSize));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 7.0f; }));
    // The sample clock must not move either, or later detections would be dated wrongly.
    EXPECT_EQ(stateOf(engine).samplesIn, 0);
}

TEST(PitchEngine, UnpreparedOrEmptyEngineOutputsSilenceAndReportsFailure)
{
    std::vector<float> in(callSize, 0.1f);
    std::vector<float> out(callSize, 7.0f);

    // Has its state but no sizes or rate yet, while the engine further down has no state at all;
    // both must silence the output and return false.
    PitchEngine unprepared;
    unprepared.create();
    EXPECT_FALSE(unprepared.process(in.data(), out.data(), callSize));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));

    PitchEngine empty;
    std::fill(out.begin(), out.end(), 7.0f);
    EXPECT_FALSE(empty.process(in.data(), out.data(), callSize));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    // Settings and prepare() are accepted without state and change nothing, so the queries below
    // still return zero.
    empty.setAmount(0.5f);
    empty.prepare(44100.0, 512, false);
    EXPECT_EQ(empty.getLatencySamples(), 0);
    EXPECT_EQ(empty.getNumPitchFrames(), 0);

    unprepared.destroy();
    // Destroying twice must be harmless, since the first call already left the state null.
    unprepared.destroy();
    EXPECT_EQ(unprepared.getState(), nullptr);
}

TEST(PitchEngine, SettersSanitiseTheirValues)
{
    PitchEngine engine = makeEngine(44100.0, false);
    const auto& s = stateOf(engine);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // Pairs of given and stored value. Finite amounts are clamped to 0..1, but infinity becomes 0
    // and not the upper limit.
    const std::pair<float, float> amounts[] = {
        { 0.5f, 0.5f }, { -0.2f, 0.0f }, { 1.7f, 1.0f }, { nan, 0.0f }, { inf, 0.0f }
    };
    for (auto [given, stored] : amounts)
    {
        engine.setAmount(given);
        EXPECT_EQ(s.amount, stored) << given;
    }
    // Finite speeds are raised to at least 1 ms; anything not finite falls back to 60 ms.
    const std::pair<float, float> speeds[] = {
        { 120.0f, 120.0f }, { 0.2f, 1.0f }, { -3.0f, 1.0f }, { nan, 60.0f }, { -inf, 60.0f }
    };
    for (auto [given, stored] : speeds)
    {
        engine.setSpeed(given);
        EXPECT_EQ(s.speedMs, stored) << given;
    }

    // Sets a known valid range that the rejected ones below must leave in place.
    engine.setRange(80.0, 1000.0);
    EXPECT_EQ(s.detector.getMinHz(), 80.0);
    EXPECT_EQ(s.detector.getMaxHz(), 1000.0);
    // Each pair is bad in one way: a zero low end, reversed ends, a NaN and an infinity. It is
    // refused as a whole, so the valid half of a pair is not taken over either.
    for (auto [low, high] :
         { std::pair { 0.0, 500.0 }, { 500.0, 400.0 }, { double(nan), 500.0 }, { 50.0, double(inf) } })
        engine.setRange(low, high);
    EXPECT_EQ(s.detector.getMinHz(), 80.0);
    EXPECT_EQ(s.detector.getMaxHz(), 1000.0);

    // Unlike the other settings, root and scale are stored just as given, even outside any usual
    // range.
    engine.setKey(-3, 42);
    EXPECT_EQ(s.root, -3);
    EXPECT_EQ(s.scale, 42);
}

TEST(PitchEngine, PitchFramesOutOfRangeAreEmpty)
{
    PitchEngine engine = makeEngine(44100.0, false);
    const auto tone = TestSignals::vowelTone(44100.0, 220.0, 4096);
    std::vector<float> out(tone.size());
    ASSERT_TRUE(engine.process(tone.data(), out.data(), static_cast<int>(tone.size())));
    // One analysis at 2304 and seven more 256 apart: 2304 + 7 * 256 = 4096, the last sample of the
    // call.
    ASSERT_EQ(engine.getNumPitchFrames(), 8);
    // 8 is the first index past the frames in use and 64 the first past the largest number a call
    // can report.
    for (int index : { -1, 8, 64, INT_MIN, INT_MAX })
    {
        EXPECT_EQ(engine.getPitchFrame(index).offset, 0) << index;
        EXPECT_EQ(engine.getPitchFrame(index).hz, 0.0f) << index;
    }
}

TEST(PitchEngine, MoreThan64AnalysesInOneCallKeepTheLatestInTheLastEntry)
{
    PitchEngine engine = makeEngine(44100.0, false);
    constexpr int analyses = 70;
    // 2304 + 69 * 256 = 19968 samples, so the 70th analysis completes on the last one.
    const int n = 2304 + (analyses - 1) * 256;
    const auto tone = TestSignals::vowelTone(44100.0, 220.0, n + callSize);
    std::vector<float> out(tone.size());
    ASSERT_TRUE(engine.process(tone.data(), out.data(), n));

    ASSERT_EQ(engine.getNumPitchFrames(), 64);
    // The first 63 entries keep their analyses; the seven from the 64th on share the last entry,
    // each replacing the one before.
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(engine.getPitchFrame(i).offset, 2304 + i * 256) << i;
    EXPECT_EQ(engine.getPitchFrame(63).offset, n);
    EXPECT_NEAR(engine.getPitchFrame(63).hz, 220.0f, 1.0f);

    // The next call starts a fresh list with offsets from its own start.
    ASSERT_TRUE(engine.process(tone.data() + n, out.data() + n, callSize));
    // The previous call ended exactly on an analysis, so a full hop of 256 is needed for the next.
    ASSERT_EQ(engine.getNumPitchFrames(), 1);
    EXPECT_EQ(engine.getPitchFrame(0).offset, 256);
}

TEST(PitchEngine, ProcessDoesNotAllocate)
{
    for (auto [rate, lowLatency] : { std::pair { 44100.0, false }, { 44100.0, true }, { 96000.0, false } })
    {
        PitchEngine engine = makeEngine(rate, lowLatency);
        engine.setKey(0, 1);
        engine.setAmount(0.9f);
        auto input = TestSignals::vowelGlide(
            rate, [](double t) { return TestSignals::noteToHz(62.0 + t, 30.0 * std::sin(20.0 * t)); },
            samplesFor(rate, 1.0));
        // Takes the engine through its failure and reset path as well, so an allocation there
        // would be counted.
        input[input.size() / 2] = std::numeric_limits<float>::quiet_NaN();
        std::vector<float> out(input.size());

        // Created after the buffers, which leaves their own allocations out of the count.
        AllocationCounter counter;
        int call = 0;
        for (size_t start = 0; start < input.size(); start += 300, ++call)
        {
            // The settings change with different periods (7, 5, 12, 2, 4, 3, 11 and 50 calls), so
            // many combinations meet in one run, and the setters fall under the same rule as
            // process().
            engine.setPreserveFormants(call % 7 < 4);
            engine.setSongKey(call % 5 == 0, call % 12, call % 2 == 0, static_cast<std::uint16_t>(0x91 << (call % 4)),
                              call % 3 == 0);
            engine.setGateClosed(call % 11 == 0);
            engine.setSpeed(static_cast<float>(call % 50));
            engine.setRange(65.0, 1200.0);
            const int n = static_cast<int>(std::min<size_t>(300, input.size() - start));
            // The result is ignored because the NaN can make a call fail; only the allocations
            // matter here.
            engine.process(input.data() + start, out.data() + start, n);
            (void)engine.getPitchFrame(0);
            (void)engine.getDetectedPitch();
        }
        // Called before the count is read, so reset() is held to the same rule.
        engine.reset();
        EXPECT_EQ(counter.allocations(), 0u) << rate << (lowLatency ? " low latency" : " best quality");
    }
}
} // namespace
