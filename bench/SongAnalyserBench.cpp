#include "SongAnalyser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
// A sustained A minor chord over its bass note, each tone with ten harmonics falling off as 1/h.
std::vector<float> chordMix(double rate, int samples)
{
    std::vector<float> mix(static_cast<size_t>(samples), 0.0f);
    const struct
    {
        int note;
        double amplitude;
    } tones[] = { { 45, 0.15 }, { 57, 0.2 }, { 60, 0.2 }, { 64, 0.2 } };
    for (const auto& tone : tones)
    {
        const double f0 = 440.0 * std::pow(2.0, (tone.note - 69) / 12.0);
        for (int h = 1; h <= 10 && h * f0 < 0.45 * rate; ++h)
        {
            const double w = 2.0 * std::numbers::pi * h * f0 / rate;
            for (size_t n = 0; n < mix.size(); ++n)
                mix[n] += static_cast<float>(tone.amplitude / h * std::sin(w * static_cast<double>(n) + 0.7 * h));
        }
    }
    return mix;
}

// One iteration is one second of audio, so the time per iteration is the CPU cost per second of audio.
void pushOneSecond(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    SongAnalyser analyser;
    analyser.create();
    analyser.setSampleRate(rate);
    const std::vector<float> mix = chordMix(rate, static_cast<int>(rate));

    int frames = 0;
    for (auto _ : state)
        for (const float x : mix)
            frames += analyser.pushSample(x) ? 1 : 0;
    benchmark::DoNotOptimize(frames);

    state.counters["frames_per_audio_s"] = analyser.getFramesPerSecond();
    // Percent of one core the analyser takes when running in real time: 100 x CPU seconds per audio second.
    state.counters["cpu_percent"] =
        benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One iteration is one hop of samples, of which the last computes the frame: the cost of one frame.
void pushOneFrame(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    SongAnalyser analyser;
    analyser.create();
    analyser.setSampleRate(rate);
    const int hop = static_cast<int>(rate / analyser.getFramesPerSecond());
    const std::vector<float> mix = chordMix(rate, 16 * hop);
    for (const float x : mix)
        analyser.pushSample(x);

    size_t next = 0;
    for (auto _ : state)
    {
        bool completed = false;
        for (int i = 0; i < hop; ++i)
        {
            completed = analyser.pushSample(mix[next]);
            next = next + 1 == mix.size() ? 0 : next + 1;
        }
        benchmark::DoNotOptimize(completed);
    }
    state.counters["hop"] = hop;
}
} // namespace

BENCHMARK(pushOneSecond)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(pushOneFrame)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);
