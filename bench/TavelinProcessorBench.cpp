// Quillotone Tavelin's processBlock on a stereo mix in 512-sample host blocks, broadcasting into the
// song record: CPU time per second of audio at 44.1 and 48 kHz (the hop, and so the frame size,
// doubles at 48 kHz).

#include "TavelinAudioProcessor.h"

#include "ChordProgression.h"
#include "PrivateRecordNames.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSize = 512;

void tavelinProcessBlock(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    PrivateRecordNames names;
    TavelinAudioProcessor processor;
    processor.prepareToPlay(rate, blockSize);

    // The left channel carries the cadence, the right one the same a little quieter: a real stereo mix.
    const auto song = ChordProgression::render(ChordProgression::aMinorCadence(), rate);
    const int blocks = static_cast<int>(song.size()) / blockSize;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    int block = 0;
    std::int64_t processedSamples = 0;

    for (auto _ : state)
    {
        const float* source = song.data() + static_cast<size_t>(block) * blockSize;
        buffer.copyFrom(0, 0, source, blockSize);
        buffer.copyFrom(1, 0, source, blockSize, 0.7f);
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        processedSamples += blockSize;
        block = (block + 1) % blocks;
    }

    state.counters["cpu_per_audio_s"] = benchmark::Counter(static_cast<double>(processedSamples) / rate,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(processor.broadcasting.load() ? "broadcasting" : "not broadcasting");
}
} // namespace

BENCHMARK(tavelinProcessBlock)->ArgName("rate")->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);
