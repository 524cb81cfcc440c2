// The editor's lifetime while audio runs: opened and closed again and again, with its timer,
// painting and controls in use, while another thread processes audio. Nothing may leak, and the
// audio thread must keep going without allocating.

#include "EditorFixture.h"

#include "AllocationCounter.h"
#include "ComponentPicture.h"
#include "PendingMessages.h"
#include "TestSignals.h"

#include <atomic>
#include <malloc.h>
#include <thread>

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 256;
constexpr int openings = 50;
constexpr int progressTimeoutMs = 5000;

// Plays a sung A in a loop through the processor, as a host's audio thread does.
class AudioThread
{
public:
    explicit AudioThread(BrantavoxAudioProcessor& p) : processor(p)
    {
        processor.prepareToPlay(rate, blockSize);
        tone = TestSignals::vowelTone(rate, 220.0, blockSize * 64);
        thread = std::thread([this] { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    long blocks() const { return blocksDone.load(); }
    std::size_t allocations() const { return allocationsSeen.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        AllocationCounter counter;
        size_t position = 0;
        while (running)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, tone.data() + position, blockSize);
            position = (position + blockSize) % tone.size();
            processor.processBlock(buffer, midi);
            allocationsSeen = counter.allocations();
            ++blocksDone;
            std::this_thread::yield();
        }
    }

    BrantavoxAudioProcessor& processor;
    std::vector<float> tone;
    std::atomic<bool> running { true };
    std::atomic<long> blocksDone { 0 };
    std::atomic<std::size_t> allocationsSeen { 0 };
    std::thread thread;
};

class EditorLifetime : public EditorFixture
{
protected:
    // One opening: the editor comes up, ticks and paints, a control is used, and it closes.
    void openUseAndClose(int round)
    {
        openEditor();
        for (int tick = 0; tick < 3; ++tick)
            Probe::tick(*editor);
        renderComponent(*editor);
        Probe::recordMidiToggle(*editor).setToggleState(round % 2 == 0, juce::sendNotificationSync);
        Probe::amountSlider(*editor).setValue(40.0 + round, juce::sendNotificationSync);
        deliverPendingMessages();
        editor.reset();
    }

    static std::size_t heapInUse() { return mallinfo2().uordblks; }
};

TEST_F(EditorLifetime, OpeningAndClosingWhileAudioRunsLeaksNothingAndNeverHoldsUpTheAudio)
{
    AudioThread audio(processor);

    // The first openings fill the caches that live as long as the process (typefaces, glyph
    // outlines and edge tables), which takes some fifty paintings.
    for (int round = 0; round < openings; ++round)
        openUseAndClose(round);
    deliverPendingMessages();
    const auto heapBefore = heapInUse();

    for (int round = 0; round < openings; ++round)
    {
        SCOPED_TRACE(round);
        const long blocksBefore = audio.blocks();
        openUseAndClose(round);
        // The audio thread is never kept waiting by an editor coming or going.
        EXPECT_TRUE(deliverMessagesUntil([&] { return audio.blocks() > blocksBefore + 2; }, progressTimeoutMs));
    }

    // Not even a third of one editor's memory (some 50 KB with its children) stays behind.
    deliverPendingMessages();
    const auto heapAfter = heapInUse();
    EXPECT_LT(static_cast<long>(heapAfter) - static_cast<long>(heapBefore), 16 * 1024)
        << heapBefore << " bytes in use before, " << heapAfter << " after";
    EXPECT_EQ(audio.allocations(), 0u);
    EXPECT_GT(audio.blocks(), openings);
}
} // namespace
