// Quillotone Sorvande's processor against a real MIDI record, with this test as the singing
// Quillotone: it creates the record, owns it, keeps its heartbeat and pushes packed events.

#include "SorvandeAudioProcessor.h"

#include "AllocationCounter.h"
#include "BusLayoutCases.h"
#include "AtomicField.h"
#include "MidiRing.h"
#include "OwnerToken.h"
#include "PackedNoteEvent.h"
#include "PrivateRecordNames.h"
#include "RecordOwnership.h"
#include "SharedRecordLink.h"
#include "SteadyClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// Drives the processor block by block and compares the exact MIDI it emits with what was pushed
// into the shared record. The link fixture holds both ends: it claims the record and refreshes its
// heartbeat before constructing the processor, then pushes packed events and runs blocks. The
// first live block connects and drops whatever was queued, so most link tests run an empty block
// before pushing anything. Backdating the heartbeat stands in for a singer that has gone silent,
// and claiming and refreshing again revives the link.
constexpr int blockSize = 256;

// One MIDI message as it left the processor.
struct Sent
{
    // Sample offset within the block; it takes part in equality, so a right message at the wrong
    // sample fails.
    int position;
    std::vector<juce::uint8> bytes;

    bool operator==(const Sent&) const = default;
};

// Lets the test framework print a mismatch readably. Bytes are widened to int because a
// juce::uint8 would be streamed as a character.
std::ostream& operator<<(std::ostream& out, const Sent& sent)
{
    out << "@" << sent.position << ":";
    for (auto b : sent.bytes)
        out << " " << static_cast<int>(b);
    return out;
}

Sent noteOn(int note, int velocity, int position = 0)
{
    return { position, { 0x90, static_cast<juce::uint8>(note), static_cast<juce::uint8>(velocity) } };
}

// The release velocity is 0 whatever the pushed event carried: the decoding test pushes a note-off
// with 64 and expects this.
Sent noteOff(int note, int position = 0) { return { position, { 0x80, static_cast<juce::uint8>(note), 0 } }; }

// Copies the bytes out, because the iterator's metadata only points into the MIDI buffer.
std::vector<Sent> messagesOf(const juce::MidiBuffer& midi)
{
    std::vector<Sent> sent;
    for (const auto metadata : midi)
        sent.push_back(
            { metadata.samplePosition, std::vector<juce::uint8>(metadata.data, metadata.data + metadata.numBytes) });
    return sent;
}

// The singing side of the link: creates the record before the processor opens it.
class SorvandeLink : public ::testing::Test
{
protected:
    // The record must exist and be live before the processor is constructed: construction opens
    // it, and later attempts come only from a timer that needs a running message loop, which these
    // tests don't have.
    void SetUp() override
    {
        ASSERT_TRUE(writer.openMidiRecord(true));
        record = writer.midiRecord();
        goLive();
        processor = std::make_unique<SorvandeAudioProcessor>();
        processor->prepareToPlay(44100.0, blockSize);
    }

    // Destroys the processor while the record, the private names and the message manager still
    // exist.
    void TearDown() override { processor.reset(); }

    // Also revives a stale or ended link, since the heartbeat is refreshed under the same token.
    void goLive()
    {
        ASSERT_TRUE(claimRecord(*record, token));
        refreshRecord(*record);
    }

    // Fails the test if the ring refuses the event, so a full ring can't pass for an event the
    // processor dropped.
    void push(std::uint32_t event) { ASSERT_TRUE(pushNoteEvent(*record, event)); }

    // One block of the given length; returns what the processor emitted.
    std::vector<Sent> block(int samples = blockSize)
    {
        // The MIDI buffer starts empty on each call, so everything returned was added by the
        // processor.
        juce::AudioBuffer<float> buffer(2, samples);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        return messagesOf(midi);
    }

    // Puts the heartbeat one millisecond beyond the timeout, so the next block sees a lost link
    // without any waiting.
    void makeStale() { atomicField(record->heartbeatMs).store(steadyMillis() - heartbeatTimeoutMs - 1); }

    juce::ScopedJuceInitialiser_GUI juce;
    PrivateRecordNames names;
    SharedRecordLink writer;
    // Borrowed from the writer's view, so it is usable only while the writer keeps that view open.
    MidiRecord* record = nullptr;
    std::uint32_t token = makeOwnerToken(this);
    std::unique_ptr<SorvandeAudioProcessor> processor;
};

// The framework's message manager, as every host has one: the processor starts its upkeep timer.
class SorvandeProcessor : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_F(SorvandeProcessor, ReportsItsIdentityAndHasNoParametersOrState)
{
    PrivateRecordNames names;
    SorvandeAudioProcessor processor;
    EXPECT_EQ(processor.getName(), "Quillotone Sorvande");
    EXPECT_TRUE(processor.getParameters().isEmpty());
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_TRUE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_FALSE(processor.connected.load());
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    EXPECT_EQ(state.getSize(), 0u);
}

// With no singer present, a processor that created the record itself would make the final open
// succeed. That open is told not to create, or the probe would defeat its own check.
TEST_F(SorvandeProcessor, NeverCreatesTheRecord)
{
    PrivateRecordNames names;
    SorvandeAudioProcessor processor;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    EXPECT_FALSE(processor.connected.load());
    EXPECT_EQ(openSharedMemory(midiRecordName, sizeof(MidiRecord), false, SharedMemoryAccess::readOnly),
              noSharedMemory);
}

TEST_F(SorvandeProcessor, AcceptsMatchingOrInputlessMonoAndStereoLayouts)
{
    PrivateRecordNames names;
    SorvandeAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    // Each row is input, output and whether the pair is accepted. An input may be absent, but an
    // output may not, and the two must otherwise match.
    expectBusLayouts(processor, {
                                    { Set::stereo(), Set::stereo(), true },
                                    { Set::mono(), Set::mono(), true },
                                    { Set::disabled(), Set::stereo(), true },
                                    { Set::disabled(), Set::mono(), true },
                                    { Set::stereo(), Set::mono(), false },
                                    { Set::mono(), Set::stereo(), false },
                                    { Set::stereo(), Set::disabled(), false },
                                    { Set::quadraphonic(), Set::quadraphonic(), false },
                                });
}

TEST_F(SorvandeLink, DecodesEachEventIntoChannelOneNoteMessages)
{
    // Each case states the raw word, the message expected and whether note 60 should still count
    // as held afterwards.
    struct Case
    {
        const char* what;
        std::uint32_t event;
        std::vector<Sent> expected;
        bool held60;
    };
    // The status sits in the low byte, the note in the next and the velocity in the third: 0x90,
    // 60 and 80 pack to 0x503C90. Only status 0x90 with a non-zero velocity starts a note;
    // everything else ends it. Velocity is clamped, so 200 becomes 127, while the note is masked
    // to seven bits, so 188 becomes 60. The top byte is ignored.
    const Case cases[] = {
        { "note-on", 0x90u | 60u << 8 | 80u << 16, { noteOn(60, 80) }, true },
        { "note-off", 0x80u | 60u << 8 | 64u << 16, { noteOff(60) }, false },
        { "note-on with velocity 0", 0x90u | 60u << 8, { noteOff(60) }, false },
        { "velocity byte 200", 0x90u | 60u << 8 | 200u << 16, { noteOn(60, 127) }, true },
        { "note-on of channel 2", 0x91u | 60u << 8 | 80u << 16, { noteOff(60) }, false },
        { "polyphonic pressure", 0xA0u | 60u << 8 | 80u << 16, { noteOff(60) }, false },
        { "status 0", 60u << 8 | 80u << 16, { noteOff(60) }, false },
        { "status 0xFF", 0xFFu | 60u << 8 | 80u << 16, { noteOff(60) }, false },
        { "note byte 188 with a high top byte", 0xAB000000u | 0x90u | 188u << 8 | 10u << 16, { noteOn(60, 10) }, true },
    };
    block(); // connects, discarding nothing yet queued
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A known starting point: note 60 held.
        push(PackedNoteEvent::pack(true, 60, 1));
        block();
        push(c.event);
        EXPECT_EQ(block(), c.expected);
        // Whether 60 is still held shows in what a stale link ends.
        makeStale();
        // A stale link ends just the notes the processor believes are held, so one message or none
        // reveals its bookkeeping, which the emitted event alone would not.
        const auto ended = block();
        EXPECT_EQ(ended.size(), c.held60 ? 1u : 0u);
        // The extra block takes the reconnection, so the next case's opening note-on isn't
        // discarded as backlog.
        goLive();
        block();
    }
}

TEST_F(SorvandeLink, DiscardsTheBacklogOnConnecting)
{
    // Alternates note-on and note-off over different notes: 40 on, 41 off, 42 on. Playing any of
    // this backlog would therefore start notes that nothing in it ends.
    for (int i = 0; i < 300; ++i)
        push(PackedNoteEvent::pack(i % 2 == 0, 40 + i % 40, 90));
    EXPECT_TRUE(block().empty());
    EXPECT_TRUE(processor->connected.load());
    // Discarding moves the reader up to the writer, so nothing old can surface in a later block.
    EXPECT_EQ(atomicField(record->readIndex).load(), atomicField(record->writeIndex).load());

    push(PackedNoteEvent::pack(true, 67, 90));
    push(PackedNoteEvent::pack(false, 67, 0));
    EXPECT_EQ(block(), (std::vector<Sent> { noteOn(67, 90), noteOff(67) }));
}

TEST_F(SorvandeLink, EndsHeldNotesAtTheLastSampleOfTheFirstStaleBlock)
{
    // The one-sample block is the edge case: its last sample is also its first, so the note-offs
    // land at 0 rather than 255.
    for (int samples : { blockSize, 1 })
    {
        SCOPED_TRACE(samples);
        block();
        push(PackedNoteEvent::pack(true, 64, 90));
        push(PackedNoteEvent::pack(true, 60, 90));
        block();
        makeStale();
        const int last = samples - 1;
        // Pushed as 64 then 60 but ended in ascending note order.
        EXPECT_EQ(block(samples), (std::vector<Sent> { noteOff(60, last), noteOff(64, last) }));
        EXPECT_FALSE(processor->connected.load());
        EXPECT_TRUE(block().empty()) << "a lost link with nothing held emits nothing";
        goLive();
    }
}

// The heartbeat is still fresh here, so the notes end because ownership was given up, not because
// of the timeout.
TEST_F(SorvandeLink, EndsHeldNotesAtOnceWhenTheWriterReleases)
{
    block();
    push(PackedNoteEvent::pack(true, 62, 90));
    block();
    ASSERT_TRUE(releaseRecord(*record, token));
    EXPECT_EQ(block(), (std::vector<Sent> { noteOff(62, blockSize - 1) }));
}

// Neither releasing nor preparing can emit MIDI, so the held notes must survive both calls and be
// ended by the next block. All three messages share position 0, which makes their order matter: a
// note-off placed after a new note-on of the same pitch would cut it.
TEST_F(SorvandeLink, RePreparingEndsHeldNotesAtSampleZeroBeforeNewEvents)
{
    block();
    push(PackedNoteEvent::pack(true, 60, 90));
    push(PackedNoteEvent::pack(true, 64, 90));
    block();
    processor->releaseResources();
    processor->prepareToPlay(48000.0, blockSize);
    // Still live across the re-prepare, so this is played, not discarded.
    push(PackedNoteEvent::pack(true, 67, 90));
    EXPECT_EQ(block(), (std::vector<Sent> { noteOff(60), noteOff(64), noteOn(67, 90) }));
}

TEST_F(SorvandeLink, LeavesAudioBitExactAndKeepsIncomingMidi)
{
    block();
    // The range goes well past full scale, so a clamp to ±1 would show up as well as a gain
    // change.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> sample(-3.0f, 3.0f);
    juce::AudioBuffer<float> buffer(2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample(ch, i, sample(random));
    const juce::AudioBuffer<float> original(buffer);

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(3, 1, 42), 0);
    midi.addEvent(juce::MidiMessage::noteOn(2, 50, static_cast<juce::uint8>(77)), 100);
    push(PackedNoteEvent::pack(true, 72, 99));
    processor->processBlock(buffer, midi);

    // Compares bytes, which also tells apart values that compare equal as floats, such as 0 and
    // -0.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(std::memcmp(buffer.getReadPointer(ch), original.getReadPointer(ch), sizeof(float) * blockSize), 0);
    const auto sent = messagesOf(midi);
    // The drained note goes in at sample 0 behind the controller already there and ahead of the
    // host's note at 100. The host's messages keep their own channels, 3 and 2.
    const std::vector<Sent> expected { { 0, { 0xB2, 1, 42 } }, noteOn(72, 99), { 100, { 0x91, 50, 77 } } };
    EXPECT_EQ(sent, expected);
}

TEST_F(SorvandeLink, RandomEventsStayInRangeAndLeaveNothingHeldWhenTheLinkDrops)
{
    std::mt19937 random(20261221);
    std::uniform_int_distribution<std::uint32_t> anyWord;
    std::uniform_int_distribution<int> eventsPerBlock(0, 40);
    // What a synthesizer listening to the output would have sounding.
    std::bitset<128> sounding;
    constexpr int blocks = 2000;

    block();
    for (int b = 0; b < blocks; ++b)
    {
        const int count = eventsPerBlock(random);
        for (int i = 0; i < count; ++i)
        {
            // Half the time a well-formed status, so note-ons happen often enough to matter.
            std::uint32_t event = anyWord(random);
            // Replaces only the status byte, picking note-on or note-off from the word's lowest
            // bit; note, velocity and top byte stay random. Odd-numbered events keep a random
            // status too.
            if (i % 2 == 0)
                event = (event & ~0xFFu) | (event & 1u ? 0x90u : 0x80u);
            push(event);
        }
        for (const auto& sent : block())
        {
            ASSERT_EQ(sent.bytes.size(), 3u);
            ASSERT_LE(sent.bytes[1], 127) << sent;
            ASSERT_LE(sent.bytes[2], 127) << sent;
            ASSERT_TRUE(sent.bytes[0] == 0x90 || sent.bytes[0] == 0x80) << sent;
            sounding.set(sent.bytes[1], sent.bytes[0] == 0x90);
        }
    }
    ASSERT_TRUE(sounding.any()) << "the stream never left a note sounding: the test proves nothing";

    makeStale();
    // One block is enough: at most 128 notes can be held, and 128 × 9 bytes is 1152, within the
    // 2048 a block may use.
    for (const auto& sent : block())
    {
        EXPECT_EQ(sent.bytes[0], 0x80);
        sounding.reset(sent.bytes[1]);
    }
    EXPECT_TRUE(sounding.none());
}

TEST_F(SorvandeLink, ProcessesWithoutAllocating)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    // The room JUCE's VST3 wrapper gives its MIDI buffer (2048 bytes) and no more: the drained
    // events of a block must fit what a real host hands over.
    constexpr std::size_t vst3WrapperMidiBytes = 2048;
    juce::MidiBuffer midi;
    midi.ensureSize(vst3WrapperMidiBytes);
    // Connects before counting starts, because this helper allocates buffers of its own.
    block();
    AllocationCounter counter;
    for (int round = 0; round < 50; ++round)
    {
        // Pushes 43 notes, 0 to 126 in steps of three, which take 387 bytes. Even rounds start
        // them and odd rounds end the same ones.
        for (int note = 0; note < 128; note += 3)
            pushNoteEvent(*record, PackedNoteEvent::pack(round % 2 == 0, note, 100));
        // Clearing keeps the reserved storage, so any allocation counted comes from growth beyond
        // it.
        midi.clear();
        processor->processBlock(buffer, midi);
    }
    makeStale();
    midi.clear();
    processor->processBlock(buffer, midi);
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.releases(), 0u);
}

// A host that stopped calling this track while the singer went on leaves a full ring: Sorvande
// plays all of it, in order, over the next blocks, without growing the host's MIDI buffer (one
// block holds at most what the VST3 wrapper's 2048 bytes take: 227 note messages of 9 bytes).
TEST_F(SorvandeLink, PlaysAFullRingOverSeveralBlocksWithinTheHostsMidiBuffer)
{
    constexpr std::size_t vst3WrapperMidiBytes = 2048;
    constexpr int messagesPerWrapperBuffer = 227;
    block();
    // Pushes until the ring refuses, so the test needn't know its capacity to fill it. Events 0
    // and 1 start and end note 0, events 2 and 3 note 1, wrapping after note 127.
    for (int i = 0; pushNoteEvent(*record, PackedNoteEvent::pack(i % 2 == 0, i / 2 % 128, 90)); ++i)
    {
    }
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(vst3WrapperMidiBytes);
    std::vector<Sent> played;
    std::size_t allocations = 0;
    // Eight blocks have room for 8 × 227 = 1816 messages, enough for the ring to empty.
    for (int b = 0; b < 8; ++b)
    {
        midi.clear();
        AllocationCounter counter;
        processor->processBlock(buffer, midi);
        // Read before the messages are copied out, so the test's own vectors don't count.
        allocations += counter.allocations();
        EXPECT_LE(midi.getNumEvents(), messagesPerWrapperBuffer) << "block " << b;
        const auto sent = messagesOf(midi);
        played.insert(played.end(), sent.begin(), sent.end());
    }
    EXPECT_EQ(allocations, 0u);
    // Equality with the ring's size shows that every slot was filled and that no event was lost or
    // played twice.
    ASSERT_EQ(played.size(), static_cast<size_t>(MidiRecord::ringSize));
    for (int i = 0; i < static_cast<int>(played.size()); ++i)
    {
        const auto expected = i % 2 == 0 ? noteOn(i / 2 % 128, 90) : noteOff(i / 2 % 128);
        ASSERT_EQ(played[static_cast<size_t>(i)], expected) << i;
    }
}

// The same room holds for ending notes: more held notes than fit end over two blocks.
TEST_F(SorvandeLink, EndsMoreHeldNotesThanTheHostBufferHoldsOverTwoBlocks)
{
    block();
    for (int note = 0; note < 128; ++note)
        push(PackedNoteEvent::pack(true, note, 90));
    block();
    juce::AudioBuffer<float> buffer(2, blockSize);
    // Left without reserved space, so the limit seen below is one the processor keeps itself, not
    // one set by this buffer's capacity.
    juce::MidiBuffer midi;
    // Incoming host MIDI already fills most of the wrapper's buffer.
    for (int i = 0; i < 180; ++i)
        midi.addEvent(juce::MidiMessage::controllerEvent(2, 1, i % 128), 0);
    makeStale();
    processor->processBlock(buffer, midi);
    const auto first = messagesOf(midi);
    const auto firstOffs = std::count_if(first.begin(), first.end(), [](const Sent& s) { return s.bytes[0] == 0x80; });
    // The 180 controllers take 1620 of the 2048 bytes. The remaining 428 hold 47 messages of 9
    // bytes.
    EXPECT_EQ(firstOffs, 227 - 180);
    // The other 81 notes must stay marked as held and end here, although the link was already lost
    // in the block before.
    const auto rest = block();
    ASSERT_EQ(static_cast<long>(rest.size()), 128 - firstOffs);
    for (const auto& sent : rest)
        EXPECT_EQ(sent.bytes[0], 0x80);
    // Nothing may be ended twice once all 128 notes are off.
    EXPECT_TRUE(block().empty());
}
