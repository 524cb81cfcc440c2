// The other process of the Windows host test: a second host that loads Quillotone Tavelin and plays
// it a D major song until it is told to stop, so that a Quillotone in the test's own process can
// follow the broadcast key.
//
//   host_peer <Tavelin VST3 module> <event prefix>
//
// Sets "<prefix>ready" once the first seconds of the song went through the plug-in; then keeps
// playing at about real-time pace, which keeps the broadcast live, until "<prefix>stop" is set.
// Exit codes: 0 stopped as asked, 2 the plug-in did not load, 3 nobody said stop within a minute.

#include "NamedEvent.h"
#include "TestSignals.h"
#include "Vst3TestHost.h"

#include <chrono>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;
constexpr double secondsPerChord = 2.0;

// I, IV, V, I of D major as harmonic tones: every pitch class of the key, with D leading.
std::vector<float> dMajorSong()
{
    const double chords[][3] = { { 62, 66, 69 }, { 67, 71, 74 }, { 69, 73, 76 }, { 62, 66, 69 } };
    const int chordSamples = static_cast<int>(secondsPerChord * rate);
    std::vector<float> song;
    for (const auto& chord : chords)
    {
        std::vector<float> mix(static_cast<size_t>(chordSamples), 0.0f);
        for (double note : chord)
        {
            const auto tone = TestSignals::harmonicTone(rate, TestSignals::noteToHz(note), chordSamples, 8, 0.25);
            for (size_t i = 0; i < mix.size(); ++i)
                mix[i] += tone[i];
        }
        song.insert(song.end(), mix.begin(), mix.end());
    }
    return song;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;

    const std::string prefix = argv[2];
    NamedEvent ready(prefix + "ready"), stop(prefix + "stop");
    Vst3TestHost host;
    juce::String error;
    auto tavelin = host.load(juce::String::fromUTF8(argv[1]), rate, blockSize, error);
    if (tavelin == nullptr)
        return 2;

    tavelin->prepareToPlay(rate, blockSize);
    const auto song = dMajorSong();
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    size_t position = 0;
    int exitCode = 3;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);

    while (std::chrono::steady_clock::now() < deadline)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(ch, i, song[(position + static_cast<size_t>(i)) % song.size()]);
        position += blockSize;
        tavelin->processBlock(buffer, midi);

        if (position >= song.size())
        {
            ready.set();
            if (stop.isSet())
            {
                exitCode = 0;
                break;
            }
            // About real time from here on; the timers run meanwhile.
            host.runMessageLoopUntil([] { return false; }, 10);
        }
    }

    tavelin->releaseResources();
    tavelin.reset();
    return exitCode;
}
