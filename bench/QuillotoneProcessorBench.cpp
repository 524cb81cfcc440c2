// The whole Quillotone processor on a sung line: stereo, 512-sample host blocks, correction toward
// C major at full amount, sing-to-MIDI publishing. Reports CPU time per second of audio and the
// longest single block, at 44.1 and 48 kHz in both engine modes.

#include "BrantavoxAudioProcessor.h"

#include "MidiRecord.h"
#include "SharedMemory.h"
#include "SongRecord.h"

#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <unistd.h>

namespace
{
constexpr int blockSize = 512;
constexpr double signalSeconds = 4.0;

// A vowel-like harmonic tone gliding slowly around E4 a little flat, so correction and the note tracker work.
std::vector<float> sungLine(double rate)
{
    const int samples = static_cast<int>(signalSeconds * rate);
    std::vector<float> x(static_cast<size_t>(samples));
    double phase = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / rate;
        const double note = 64.0 - 0.3 + 2.0 * std::sin(2.0 * std::numbers::pi * 0.25 * t);
        phase += 440.0 * std::pow(2.0, (note - 69.0) / 12.0) / rate;
        double s = 0.0;
        for (int k = 1; k <= 10; ++k)
            s += std::sin(2.0 * std::numbers::pi * k * phase) / k;
        x[static_cast<size_t>(i)] = static_cast<float>(0.2 * s);
    }
    return x;
}

void setParameter(BrantavoxAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Keeps the benchmark's shared records away from those of any running instance.
struct PrivateNames
{
    PrivateNames()
    {
        char prefix[32];
        std::snprintf(prefix, sizeof(prefix), "qbench%d-", static_cast<int>(getpid()));
        setSharedMemoryNamePrefix(prefix);
    }
    ~PrivateNames()
    {
        removeSharedMemory(songRecordName);
        removeSharedMemory(midiRecordName);
        setSharedMemoryNamePrefix("");
    }
};

void processBlock(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const bool lowLatency = state.range(1) != 0;

    juce::ScopedJuceInitialiser_GUI juce;
    PrivateNames names;
    BrantavoxAudioProcessor processor;
    setParameter(processor, "scale", 1.0f);
    setParameter(processor, "amount", 100.0f);
    setParameter(processor, "sorvande", 1.0f);
    setParameter(processor, "latmode", lowLatency ? 1.0f : 0.0f);
    processor.prepareToPlay(rate, blockSize);

    const auto line = sungLine(rate);
    const int blocks = static_cast<int>(line.size()) / blockSize;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;

    double longestBlockSeconds = 0.0;
    std::int64_t processedSamples = 0;
    int block = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, line.data() + static_cast<size_t>(block) * blockSize, blockSize);
        const auto started = std::chrono::steady_clock::now();
        processor.processBlock(buffer, midi);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        longestBlockSeconds = std::max(longestBlockSeconds, seconds);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        processedSamples += blockSize;
        block = (block + 1) % blocks;
    }

    // CPU seconds per second of audio: the mean block time over the block's duration.
    state.counters["cpu_per_audio_s"] = benchmark::Counter(static_cast<double>(processedSamples) / rate,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["longest_block_us"] = longestBlockSeconds * 1e6;
    state.counters["block_budget_us"] = blockSize / rate * 1e6;
    state.SetLabel(lowLatency ? "Low latency" : "Best quality");
}
} // namespace

BENCHMARK(processBlock)
    ->ArgNames({ "rate", "lowLatency" })
    ->Args({ 44100, 0 })
    ->Args({ 44100, 1 })
    ->Args({ 48000, 0 })
    ->Args({ 48000, 1 })
    ->Unit(benchmark::kMicrosecond);
