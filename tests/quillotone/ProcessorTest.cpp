// BrantavoxAudioProcessor in process: chunking, gate, bypass, routing, input sanitising, the song-key
// record and the real-time rule.

#include "ProcessorHarness.h"

#include "AllocationCounter.h"
#include "PendingMessages.h"
#include "PitchEngineState.h"
#include "TestSignals.h"

#include "OwnerToken.h"
#include "RecordOwnership.h"
#include "SharedRecordLink.h"
#include "SongKeyExchange.h"
#include "SteadyClock.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using ProcessorHarness::setParameter;

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;
// The delay in samples that the processor reports in its default engine mode at 44.1 kHz, equal to
// 120 ms. The tests compare against it literally, so a changed latency fails here.
constexpr int bestQualityLatency = 5292;
// Length of the linear fade between processed and dry signal, just under 15 ms at 44.1 kHz.
constexpr int bypassRampSamples = 661;
// Float rounding of the ramp's accumulated steps and of the mix.
constexpr float rampTolerance = 1e-5f;

class Processor : public ProcessorHarness::ProcessorFixture
{
};

std::vector<float> vowel(double seconds, double hz = TestSignals::noteToHz(64, -30.0))
{
    // The length is cut to whole samples: 1.5 s gives 66150.
    return TestSignals::vowelTone(rate, hz, static_cast<int>(seconds * rate));
}

// Alternating +a, -a: its RMS level is exactly a.
std::vector<float> squareAtDb(double db, int samples)
{
    // Decibels to amplitude: -20 dB gives 0.1 and 0 dB gives 1.
    const float a = static_cast<float>(std::pow(10.0, db / 20.0));
    std::vector<float> x(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        x[static_cast<size_t>(i)] = (i % 2 == 0) ? a : -a;
    return x;
}

// What an ideal delay line puts out at the index: silence until the latency has passed, then the
// input from its start. With a latency of 5292, index 5291 gives 0 and index 5292 gives x[0].
float delayed(const std::vector<float>& x, int index, int latency)
{
    return index >= latency ? x[static_cast<size_t>(index - latency)] : 0.0f;
}

// A host transport reporting a tempo (or none), counting how often it is asked.
class HostTransport : public juce::AudioPlayHead
{
public:
    // JUCE declares this const, which is why the counter is mutable. A position is returned even
    // without a tempo, so the processor has to cope with a position that lacks one.
    juce::Optional<PositionInfo> getPosition() const override
    {
        ++queries;
        PositionInfo position;
        if (bpm > 0.0)
            position.setBpm(bpm);
        return position;
    }

    double bpm = 0.0; // 0: no tempo reported
    mutable int queries = 0;
};

// Counts the latency changes the processor reports to its host.
class LatencyChanges : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // The same callback also reports other kinds of change, so only those flagged as latency
        // changes count.
        count += details.latencyChanged ? 1 : 0;
    }
    int count = 0;
};
} // namespace

TEST_F(Processor, CutsLongHostBlocksIntoPreparedChunks)
{
    const auto input = vowel(1.5);
    BrantavoxAudioProcessor preparedSize, longBlocks;
    preparedSize.prepareToPlay(rate, blockSize);
    longBlocks.prepareToPlay(rate, blockSize);

    // The reference run, with the host block equal to the prepared size so that nothing needs
    // cutting.
    const auto expected = processInBlocks(preparedSize, { input, input }, blockSize);
    // One call holding everything: chunks of the prepared size, the last one shorter.
    ASSERT_NE(input.size() % blockSize, 0u);
    // One call with 66150 samples makes 129 chunks of 512 and a last one of 102. Comparing for
    // exact equality shows that the cutting leaves no trace in the sound.
    const auto actual = processInBlocks(longBlocks, { input, input }, static_cast<int>(input.size()));
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(actual[ch][i], expected[ch][i]) << "channel " << ch << " sample " << i;
}

TEST_F(Processor, LeavesABlockBeforePreparationUntouched)
{
    BrantavoxAudioProcessor processor;
    const auto input = vowel(0.05);
    auto buffer = ProcessorHarness::toBuffer({ input, input });
    juce::MidiBuffer midi;
    // prepareToPlay was never called, so the processor has no prepared chunk size. The samples
    // must come back as they went in, not as silence.
    processor.processBlock(buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ(buffer.getSample(ch, i), input[static_cast<size_t>(i)]);
}

TEST_F(Processor, GatesWithFourDecibelsOfHysteresis)
{
    // A marker, not a level to synthesise: the loop below turns it into true zeros, where a square
    // wave at -200 dB would still be 1e-10.
    constexpr double silence = -200.0;
    struct Step
    {
        float threshold;
        double levelDb;
        bool open;
    };
    // Each step is one chunk; the gate carries its state from step to step.
    const Step steps[] = {
        { -80.0f, silence, true },                            // the minimum switches the gate off
        { -50.0f, -20.0, true },    { -50.0f, -52.0, true },  // inside the hysteresis band: stays open
        { -50.0f, -53.9, true },    { -50.0f, -54.1, false }, // below threshold - 4
        { -50.0f, -52.0, false },                             // inside the band: stays closed
        { -50.0f, -49.9, true },    { 0.0f, 6.0, true },
        { 0.0f, 0.0, true },      // exactly at the threshold: no change
        { 0.0f, silence, false }, // digital silence
        { 0.0f, 0.0, false },     // exactly at the threshold: no change
        { -79.0f, silence, false }, { -80.0f, silence, true },
    };

    // One processor runs through all steps, because the result inside the band depends on the step
    // before: -52 dB against a threshold of -50 keeps an open gate open and a closed one closed.
    // Reordering the steps changes what they test.
    BrantavoxAudioProcessor processor;
    processor.prepareToPlay(rate, blockSize);
    for (const auto& step : steps)
    {
        SCOPED_TRACE(testing::Message() << "threshold " << step.threshold << " level " << step.levelDb);
        setParameter(processor, "gate", step.threshold);
        // Exactly one prepared block, so the gate decides once per step. The square wave makes the
        // level it measures exact, which the steps 0.1 dB either side of the closing point rely
        // on.
        const auto x =
            step.levelDb == silence ? std::vector<float>(blockSize, 0.0f) : squareAtDb(step.levelDb, blockSize);
        processInBlocks(processor, { x, x }, blockSize);
        EXPECT_EQ(processor.isGateOpen(), step.open);
        // The engine holds the state the other way round, and both must agree after the block.
        EXPECT_EQ(processor.engine.getState()->gateClosed, !step.open);
    }
}

TEST_F(Processor, BypassRampsToTheLatencyAlignedDrySignal)
{
    BrantavoxAudioProcessor processor;
    processor.prepareToPlay(rate, blockSize);
    ASSERT_EQ(processor.getLatencySamples(), bestQualityLatency);

    const auto input = vowel(1.0);
    // Integer division rounds down to a block boundary: 44100 / 2 = 22050, and 43 whole blocks
    // make 22016. The switch then meets a full delay line, and head and tail fall into the same
    // chunks as the twin's single run.
    const int switchAt = static_cast<int>(input.size()) / 2 / blockSize * blockSize;
    std::vector<float> head(input.begin(), input.begin() + switchAt), tail(input.begin() + switchAt, input.end());
    processInBlocks(processor, { head, head }, blockSize);
    setParameter(processor, "bypass", 1.0f);
    const auto out = processInBlocks(processor, { tail, tail }, blockSize);

    // The same input through a twin that stays processed: the wet signal the ramp fades out.
    BrantavoxAudioProcessor twin;
    twin.prepareToPlay(rate, blockSize);
    // The twin gets the whole input, so its output at switchAt + i is what the first processor
    // would have given without the switch.
    const auto wet = processInBlocks(twin, { input, input }, blockSize)[0];

    int rampSamplesDiffering = 0;
    for (int i = 0; i < static_cast<int>(tail.size()); ++i)
    {
        const float dry = delayed(input, switchAt + i, bestQualityLatency);
        // The ramp's last step, i = 660, already reaches the dry signal. From there on equality is
        // exact, so no rest of the wet signal may remain.
        if (i >= bypassRampSamples - 1)
            ASSERT_EQ(out[0][static_cast<size_t>(i)], dry) << "sample " << i << " after the switch";
        else if (out[0][static_cast<size_t>(i)] != dry)
            ++rampSamplesDiffering;

        // Linear: sample i after the switch is (i + 1) / 661 of the way from wet to dry.
        if (i < bypassRampSamples)
        {
            // The first sample after the switch has already moved by 1/661, and i = 660 gives 1.
            const float r = static_cast<float>(i + 1) / bypassRampSamples;
            const float w = wet[static_cast<size_t>(switchAt + i)];
            ASSERT_NEAR(out[0][static_cast<size_t>(i)], (1.0f - r) * w + r * dry, rampTolerance) << "sample " << i;
        }
    }
    // An instant jump to dry would make none of the first 660 samples differ. More than 330 must,
    // which shows that there was a ramp and that wet and dry were distinct signals.
    EXPECT_GT(rampSamplesDiffering, bypassRampSamples / 2);
}

TEST_F(Processor, BypassedStereoIsEachChannelDelayedByTheLatency)
{
    BrantavoxAudioProcessor processor;
    // Set before prepareToPlay, so processing starts bypassed with no ramp and the comparison can
    // be exact from sample 0.
    setParameter(processor, "bypass", 1.0f);
    processor.prepareToPlay(rate, blockSize);
    const int latency = processor.getLatencySamples();

    const auto left = vowel(0.4);
    // A different pitch from the left, so swapped or mixed channels would show.
    const auto right = vowel(0.4, 300.0);
    const auto out = processInBlocks(processor, { left, right }, blockSize);
    for (int i = 0; i < static_cast<int>(left.size()); ++i)
    {
        ASSERT_EQ(out[0][static_cast<size_t>(i)], delayed(left, i, latency)) << i;
        ASSERT_EQ(out[1][static_cast<size_t>(i)], delayed(right, i, latency)) << i;
    }
}

TEST_F(Processor, RoutesTheMonoResultToBothOutputs)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input;
        bool bypassed;
    };
    // Bypassed stereo is left out, since there each output carries its own input and the two need
    // not match.
    const Case cases[] = { { Set::mono(), true }, { Set::mono(), false }, { Set::stereo(), false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.input.getDescription() << (c.bypassed ? " bypassed" : " processed"));
        BrantavoxAudioProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(Set::stereo());
        // The layout has to be in place before prepareToPlay.
        ASSERT_TRUE(processor.setBusesLayout(layout));
        setParameter(processor, "bypass", c.bypassed ? 1.0f : 0.0f);
        processor.prepareToPlay(rate, blockSize);

        const auto input = vowel(0.3);
        // With a mono input the buffer still has two channels, and the second is no input. The
        // constant 0.25 there stands for leftovers from the host that must not be heard.
        const std::vector<float> other(input.size(), 0.25f);
        const auto out = processInBlocks(processor, { input, c.input == Set::mono() ? other : input }, blockSize);
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(out[0][i], out[1][i]) << i;
        // Only the bypassed signal can be predicted sample for sample. For the processed one,
        // equal channels are the whole check.
        if (c.bypassed)
        {
            for (int i = 0; i < static_cast<int>(input.size()); ++i)
                ASSERT_EQ(out[0][static_cast<size_t>(i)], delayed(input, i, processor.getLatencySamples()));
        }
    }
}

TEST_F(Processor, DisabledInputProcessesSilence)
{
    BrantavoxAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::disabled());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    ASSERT_TRUE(processor.setBusesLayout(layout));
    processor.prepareToPlay(rate, blockSize);

    // With the input bus disabled, the buffer serves as output alone. What the host left in it
    // must be neither processed nor passed through.
    const auto noise = vowel(0.3);
    const auto out = processInBlocks(processor, { noise, noise }, blockSize);
    for (const auto& channel : out)
        for (float x : channel)
            ASSERT_EQ(x, 0.0f);
}

TEST_F(Processor, SanitisesNonFiniteAndOversizedInput)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Pairs of input sample and expected output: values that are not finite become 0, and finite
    // ones are limited to the range -4 to 4.
    const std::array<std::pair<float, float>, 5> cases { { { std::numeric_limits<float>::quiet_NaN(), 0.0f },
                                                           { inf, 0.0f },
                                                           { -inf, 0.0f },
                                                           { 10.0f, 4.0f },
                                                           { -10.0f, -4.0f } } };

    for (const bool bypassed : { true, false })
    {
        SCOPED_TRACE(bypassed ? "bypassed" : "processed");
        BrantavoxAudioProcessor processor;
        setParameter(processor, "bypass", bypassed ? 1.0f : 0.0f);
        processor.prepareToPlay(rate, blockSize);
        const int latency = processor.getLatencySamples();

        auto input = vowel(0.5);
        // The five bad samples sit at 3000, 3097 and so on up to 3388, each among normal ones, so
        // every replacement is seen on its own.
        constexpr int firstBad = 3000, spacing = 97;
        for (size_t k = 0; k < cases.size(); ++k)
            input[firstBad + k * spacing] = cases[k].first;

        const auto out = processInBlocks(processor, { input, input }, blockSize);
        // Checks the whole output, because a single NaN that entered a filter or delay could keep
        // returning long after its sample.
        for (const auto& channel : out)
            for (float x : channel)
                ASSERT_TRUE(std::isfinite(x));
        // Bypassed output is the cleaned input moved by the latency, so each replaced value can be
        // read back at its own place. The processed path gives no such match.
        if (bypassed)
        {
            for (size_t k = 0; k < cases.size(); ++k)
                EXPECT_EQ(out[0][firstBad + k * spacing + static_cast<size_t>(latency)], cases[k].second) << k;
        }
    }
}

TEST_F(Processor, FollowsTheSongKeyRecordOnlyWhileItIsLive)
{
    // One millisecond past the longest age that still counts as live. The clock can only have
    // moved on by the time the processor looks, so the record cannot seem younger than this.
    constexpr int staleMs = 2001;
    SharedRecordLink listener;
    ASSERT_TRUE(listener.openSongRecord(true));
    // Refers into the record that listener has open, so listener has to stay for the whole test.
    SongRecord& song = *listener.songRecord();
    const std::uint32_t listenerToken = makeOwnerToken(&listener);
    const std::array<float, 12> chroma {};

    BrantavoxAudioProcessor processor;
    // Both switches stay on throughout, so the engine flags checked below follow the state of the
    // record alone.
    setParameter(processor, "auto", 1.0f);
    setParameter(processor, "chordlock", 1.0f);
    processor.prepareToPlay(rate, blockSize);
    const std::vector<float> quiet(blockSize, 0.0f);

    // Live: A minor with an A minor chord.
    SongKey aMinor;
    aMinor.keyRoot = 9;
    aMinor.keyMinor = true;
    aMinor.chordRoot = 9;
    aMinor.chordMinor = true;
    // One bit per pitch class, counted from C = 0: A, C and E set bits 9, 0 and 4, which makes 512
    // + 1 + 16 = 529.
    aMinor.chordMask = (1u << 9) | (1u << 0) | (1u << 4);
    // The record is claimed under the listener's token before anything is published into it.
    ASSERT_TRUE(claimRecord(song, listenerToken));
    publishSongKey(song, rate, chroma, aMinor);
    processInBlocks(processor, { quiet, quiet }, blockSize);
    EXPECT_TRUE(processor.songConnected);
    EXPECT_EQ(processor.songKeyRoot, 9);
    EXPECT_TRUE(processor.songKeyMinor);
    EXPECT_EQ(processor.songChordMask, static_cast<int>(aMinor.chordMask));
    // A reference, so the later checks read the state that the later blocks left behind.
    const PitchEngineState& engine = *processor.engine.getState();
    EXPECT_TRUE(engine.useSongKey);
    EXPECT_EQ(engine.songRoot, 9);
    EXPECT_TRUE(engine.chordLock);

    // Stale by one millisecond: tuning falls back to the parameters, the last key stays shown.
    song.heartbeatMs = steadyMillis() - staleMs;
    processInBlocks(processor, { quiet, quiet }, blockSize);
    EXPECT_FALSE(processor.songConnected);
    // What is shown and what is used part here: the root stays 9 for display while the engine no
    // longer tunes to it.
    EXPECT_EQ(processor.songKeyRoot, 9);
    EXPECT_FALSE(engine.useSongKey);
    EXPECT_FALSE(engine.chordLock);

    // Live again, but the listener knows no key yet.
    SongKey noKey;
    publishSongKey(song, rate, chroma, noKey);
    processInBlocks(processor, { quiet, quiet }, blockSize);
    EXPECT_TRUE(processor.songConnected);
    // A live record without a key clears the displayed one, unlike a stale record. The heartbeat
    // alone decides songConnected, and -1 means that no key is known.
    EXPECT_EQ(processor.songKeyRoot, -1);
    EXPECT_FALSE(engine.useSongKey);
    EXPECT_FALSE(engine.chordLock);
}

TEST_F(Processor, NeverAllocatesWhileProcessing)
{
    BrantavoxAudioProcessor processor;
    // MIDI output and note recording are switched on so that their code runs under the counter
    // too.
    setParameter(processor, "sorvande", 1.0f);
    setParameter(processor, "midirecord", 1.0f);
    setParameter(processor, "scale", 1.0f);
    processor.prepareToPlay(rate, blockSize);

    // A melody, so notes start, change and end while the counter is open.
    const auto input = TestSignals::vowelGlide(
        rate, [](double t) { return TestSignals::noteToHz(t < 0.5 ? 60 : (t < 1.0 ? 64 : 67), -20.0); },
        static_cast<int>(1.5 * rate));
    std::vector<float> silence(static_cast<size_t>(0.3 * rate), 0.0f);
    // Both buffers are built before the counter opens, and processBlock is called directly, so the
    // test's own allocations do not count against the processor.
    auto buffer = ProcessorHarness::toBuffer({ input, input });
    auto quiet = ProcessorHarness::toBuffer({ silence, silence });
    juce::MidiBuffer midi;
    HostTransport transport;
    transport.bpm = 96.0;
    processor.setPlayHead(&transport);

    AllocationCounter counter;
    // The whole melody goes in as one host block, so the cutting into chunks is covered as well.
    processor.processBlock(buffer, midi);
    processor.processBlock(quiet, midi);
    EXPECT_EQ(counter.allocations(), 0u);
    // These three show that the MIDI link, the note recorder and the tempo query really ran.
    // Without them, a count of zero could come from a processor that did nothing.
    EXPECT_TRUE(processor.ownsMidiLink);
    EXPECT_GT(processor.getNumRecordedNotes(), 0);
    EXPECT_EQ(processor.hostBpm, 96.0);
}

TEST_F(Processor, TakesTheHostTempoOncePerBlock)
{
    BrantavoxAudioProcessor processor;
    processor.prepareToPlay(rate, blockSize);
    // 1529 samples, cut into chunks of 512, 512 and 505 within one host call.
    const std::vector<float> threeChunks(3 * blockSize - 7, 0.0f);
    const auto play = [&] {
        processInBlocks(processor, { threeChunks, threeChunks }, static_cast<int>(threeChunks.size()));
    };

    play(); // no play head
    // The tempo held while no play head has been set.
    EXPECT_EQ(processor.hostBpm, 120.0);

    HostTransport transport;
    processor.setPlayHead(&transport);
    transport.bpm = 90.0;
    play();
    EXPECT_EQ(processor.hostBpm, 90.0);
    // The transport is new, so its count covers this single call. Asking per chunk would give 3.
    EXPECT_EQ(transport.queries, 1) << "asked once per host block, at its first chunk";

    transport.bpm = 0.0; // a transport without tempo leaves the last one
    play();
    EXPECT_EQ(processor.hostBpm, 90.0);
    // The transport is destroyed before the processor, so its pointer is taken back first.
    processor.setPlayHead(nullptr);
}

TEST_F(Processor, RePreparesOnceForTheFinalEngineMode)
{
    // Half the latency of the default mode, so a change of mode is visible in the reported number.
    constexpr int lowLatency = 2646;
    BrantavoxAudioProcessor processor;
    // Bypassed, the output is the input delayed by the current latency, which makes both the
    // latency and the kept history checkable to the sample.
    setParameter(processor, "bypass", 1.0f);
    processor.prepareToPlay(rate, blockSize);
    LatencyChanges changes;
    processor.addListener(&changes);

    // Away and back before the message thread runs: nothing to do, so the dry lanes keep their
    // history and the bypassed output runs on as the input delayed.
    const auto before = vowel(0.1);
    const auto after = vowel(0.2, 300.0);
    // The expected output runs across both calls. The 4410 samples of the first are fewer than the
    // latency of 5292, so the second call gives 882 more zeros, then the first input, and from
    // sample 5292 on its own. A cleared delay line would give zeros all the way up to there.
    auto joined = before;
    joined.insert(joined.end(), after.begin(), after.end());
    processInBlocks(processor, { before, before }, blockSize);
    setParameter(processor, "latmode", 1.0f);
    setParameter(processor, "latmode", 0.0f);
    // The mode change is carried out on the message thread, which runs only here, after both
    // settings. It sees just the final value, equal to the mode already prepared.
    deliverPendingMessages();
    EXPECT_EQ(processor.getLatencySamples(), bestQualityLatency);
    EXPECT_EQ(changes.count, 0);
    const auto continued = processInBlocks(processor, { after, after }, blockSize);
    for (int i = 0; i < static_cast<int>(after.size()); ++i)
        ASSERT_EQ(continued[0][static_cast<size_t>(i)],
                  delayed(joined, static_cast<int>(before.size()) + i, bestQualityLatency))
            << i;

    // Three changes that end in the other mode must lead to one new preparation and one latency
    // report, not three.
    setParameter(processor, "latmode", 1.0f);
    setParameter(processor, "latmode", 0.0f);
    setParameter(processor, "latmode", 1.0f);
    deliverPendingMessages();
    EXPECT_EQ(processor.getLatencySamples(), lowLatency);
    EXPECT_EQ(changes.count, 1);

    // The dry lanes follow the new latency: a bypassed block is the input delayed by it.
    const auto input = vowel(0.2);
    // The expected output starts with 2646 zeros, so nothing of the earlier input may be left in
    // the dry lanes after the new preparation.
    const auto out = processInBlocks(processor, { input, input }, blockSize);
    for (int i = 0; i < static_cast<int>(input.size()); ++i)
        ASSERT_EQ(out[0][static_cast<size_t>(i)], delayed(input, i, lowLatency)) << i;
    processor.removeListener(&changes);
}

TEST_F(Processor, WritesNoBufferChannelBeyondItsOutputBus)
{
    BrantavoxAudioProcessor processor;
    processor.prepareToPlay(rate, blockSize);
    const auto input = vowel(0.2);
    const std::vector<float> extra(input.size(), 0.5f);
    // The buffer has one channel more than the stereo output. It must come back with its 0.5 in
    // every sample, neither cleared nor mixed into.
    const auto out = processInBlocks(processor, { input, input, extra }, blockSize);
    EXPECT_EQ(out[2], extra);
}
