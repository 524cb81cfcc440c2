// The whole Quillotone processor on a realistic sung voice (TestSignals::realisticVoice): stereo,
// 512-sample host blocks, correction toward C major at full amount, formants kept, sing-to-MIDI
// publishing, at 44.1 and 48 kHz in both engine modes. In the same run, the peers on the same voice:
// Rubber Band's R2 engine ("faster") with formants kept, shifting the mono voice in the same blocks
// by a fixed small correction, and aubio's YIN on the engine's detector window and hop beside the
// engine's own detector path. The summary after the table prints every cost as a percentage of one
// core per second of audio and the ratios against the peers.

#include "BrantavoxAudioProcessor.h"

#include "PrivateRecordNames.h"
#include "TestSignals.h"
#include "YinDetector.h"

#include <aubio/aubio.h>
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double signalSeconds = 8.0;
// About the mean correction the processor applies to this voice (some 30 cents).
constexpr double peerPitchScale = 1.018;
// The engine's lowest detectable frequency, which sizes its detector window.
constexpr double lowestDetectableHz = 40.0;
// The detector range of the "Vocal" input type.
constexpr double vocalLowHz = 80.0;
constexpr double vocalHighHz = 1000.0;

const std::vector<float>& voiceAt(double rate)
{
    static std::map<double, std::vector<float>> cache;
    auto it = cache.find(rate);
    if (it == cache.end())
        it = cache.emplace(rate, TestSignals::realisticVoice(rate, static_cast<int>(signalSeconds * rate))).first;
    return it->second;
}

const char* modeName(bool lowLatency) { return lowLatency ? "Low latency" : "Best quality"; }

// Percent of one core per second of audio, by what was measured; printed once everything has run.
struct Summary
{
    std::map<std::pair<double, bool>, double> processor;
    std::map<double, double> rubberBandR2, detector, aubioYin;

    static double lookup(const std::map<double, double>& m, double rate)
    {
        const auto it = m.find(rate);
        return it != m.end() ? it->second : 0.0;
    }

    ~Summary()
    {
        if (processor.empty())
            return;
        std::printf("\nRealistic voice, %d-sample blocks (%% of one core per second of audio):\n", blockSize);
        std::printf("  %-6s %-13s %11s %14s %12s\n", "rate", "mode", "processor %", "R2 formants %", "ratio to R2");
        for (const auto& [key, pct] : processor)
        {
            const double r2 = lookup(rubberBandR2, key.first);
            std::printf("  %-6.0f %-13s %11.3f %14.3f %12.3f\n", key.first, modeName(key.second), pct, r2,
                        r2 > 0.0 ? pct / r2 : 0.0);
        }
        std::printf("  %-6s %-13s %11s %14s %12s\n", "rate", "", "detector %", "aubio YIN %", "ratio to YIN");
        for (const auto& [rate, pct] : detector)
        {
            const double yin = lookup(aubioYin, rate);
            std::printf("  %-6.0f %-13s %11.3f %14.3f %12.3f\n", rate, "", pct, yin, yin > 0.0 ? pct / yin : 0.0);
        }
    }
} summary;

// Runs body once per iteration, each covering samplesPerIteration samples of audio, and returns
// (and reports) the percentage of one core it costs per second of audio.
template <typename Body>
double measure(benchmark::State& state, double rate, int samplesPerIteration, Body&& body)
{
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double audioSeconds = static_cast<double>(state.iterations()) * samplesPerIteration / rate;
    const double percent = 100.0 * elapsed / audioSeconds;
    state.counters["cpu_pct"] = percent;
    return percent;
}

void setParameter(BrantavoxAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void BM_QuillotoneProcessBlock(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const bool lowLatency = state.range(1) != 0;
    const auto& voice = voiceAt(rate);

    juce::ScopedJuceInitialiser_GUI juce;
    PrivateRecordNames names;
    BrantavoxAudioProcessor processor;
    setParameter(processor, "root", 0.0f);
    setParameter(processor, "scale", 1.0f);
    setParameter(processor, "amount", 100.0f);
    setParameter(processor, "formant", 1.0f);
    setParameter(processor, "sorvande", 1.0f);
    setParameter(processor, "latmode", lowLatency ? 1.0f : 0.0f);
    processor.prepareToPlay(rate, blockSize);

    const int blocks = static_cast<int>(voice.size()) / blockSize;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    double longestBlockSeconds = 0.0;
    int block = 0;

    state.SetLabel(modeName(lowLatency));
    summary.processor[{ rate, lowLatency }] =
        measure(state, rate, blockSize,
                [&]
                {
                    const float* source = voice.data() + static_cast<std::size_t>(block) * blockSize;
                    buffer.copyFrom(0, 0, source, blockSize);
                    buffer.copyFrom(1, 0, source, blockSize, 0.9f);
                    const auto started = std::chrono::steady_clock::now();
                    processor.processBlock(buffer, midi);
                    longestBlockSeconds =
                        std::max(longestBlockSeconds,
                                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
                    benchmark::DoNotOptimize(buffer.getReadPointer(0));
                    block = (block + 1) % blocks;
                });
    state.counters["longest_block_us"] = longestBlockSeconds * 1e6;
    state.counters["block_budget_us"] = blockSize / rate * 1e6;
}

void BM_RubberBandR2Formants(benchmark::State& state)
{
    using Stretcher = RubberBand::RubberBandStretcher;
    const double rate = static_cast<double>(state.range(0));
    const auto& voice = voiceAt(rate);

    Stretcher stretcher(static_cast<std::size_t>(rate), 1,
                        Stretcher::OptionProcessRealTime | Stretcher::OptionEngineFaster |
                            Stretcher::OptionFormantPreserved);
    stretcher.setMaxProcessSize(blockSize);
    stretcher.setPitchScale(peerPitchScale);
    std::vector<float> output(8192);
    float* out = output.data();
    const int blocks = static_cast<int>(voice.size()) / blockSize;
    int block = 0;

    state.SetLabel("R2 faster, formants preserved, mono");
    summary.rubberBandR2[rate] = measure(
        state, rate, blockSize,
        [&]
        {
            const float* in = voice.data() + static_cast<std::size_t>(block) * blockSize;
            stretcher.process(&in, blockSize, false);
            for (int available = stretcher.available(); available > 0; available = stretcher.available())
                stretcher.retrieve(&out, std::min<std::size_t>(static_cast<std::size_t>(available), output.size()));
            benchmark::DoNotOptimize(output.data());
            block = (block + 1) % blocks;
        });
}

// The detector's window and hop at a rate, as the engine sizes them (no decimation at these rates).
struct DetectorLayout
{
    int window;
    int hop;
};

DetectorLayout detectorLayoutAt(double rate)
{
    return { 2 * YinDetector::windowSizeFor(rate, lowestDetectableHz),
             std::max(64, static_cast<int>(std::lround(rate * 256.0 / 44100.0))) };
}

// The engine's detector path for one hop: the ring written, unrolled oldest-first and analysed as
// the next window of the stream.
void BM_EngineDetector(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const auto& voice = voiceAt(rate);
    const auto layout = detectorLayoutAt(rate);

    YinDetector detector;
    detector.prepare(rate, layout.window);
    detector.setRange(vocalLowHz, vocalHighHz);
    detector.prepareStream(layout.hop);
    std::vector<float> ring(static_cast<std::size_t>(layout.window), 0.0f), frame(ring.size());
    std::size_t ringPos = 0, start = 0;
    std::int64_t streamEnd = 0;

    summary.detector[rate] = measure(
        state, rate, layout.hop,
        [&]
        {
            for (int i = 0; i < layout.hop; ++i)
            {
                ring[ringPos] = voice[start + static_cast<std::size_t>(i)];
                ringPos = ringPos + 1 == ring.size() ? 0 : ringPos + 1;
            }
            streamEnd += layout.hop;
            std::copy(ring.begin() + static_cast<std::ptrdiff_t>(ringPos), ring.end(), frame.begin());
            std::copy(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ringPos),
                      frame.end() - static_cast<std::ptrdiff_t>(ringPos));
            float confidence = 0.0f;
            benchmark::DoNotOptimize(detector.detectInStream(frame.data(), layout.window, streamEnd, &confidence));
            const auto step = static_cast<std::size_t>(layout.hop);
            start = start + 2 * step > voice.size() ? 0 : start + step;
        });
}

// aubio keeps its own window of the newest samples and analyses it on every hop it is given.
void BM_AubioYin(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const auto& voice = voiceAt(rate);
    const auto layout = detectorLayoutAt(rate);

    aubio_pitch_t* yin = new_aubio_pitch("yin", static_cast<uint_t>(layout.window), static_cast<uint_t>(layout.hop),
                                         static_cast<uint_t>(rate));
    aubio_pitch_set_tolerance(yin, 0.15f);
    aubio_pitch_set_unit(yin, "Hz");
    fvec_t* pitch = new_fvec(1);
    std::size_t start = 0;

    summary.aubioYin[rate] =
        measure(state, rate, layout.hop,
                [&]
                {
                    fvec_t hop { static_cast<uint_t>(layout.hop), const_cast<smpl_t*>(voice.data() + start) };
                    aubio_pitch_do(yin, &hop, pitch);
                    benchmark::DoNotOptimize(pitch->data[0]);
                    const auto step = static_cast<std::size_t>(layout.hop);
                    start = start + 2 * step > voice.size() ? 0 : start + step;
                });

    del_fvec(pitch);
    del_aubio_pitch(yin);
}
} // namespace

BENCHMARK(BM_QuillotoneProcessBlock)
    ->ArgNames({ "rate", "lowLatency" })
    ->ArgsProduct({ { 44100, 48000 }, { 0, 1 } })
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RubberBandR2Formants)
    ->ArgName("rate")
    ->Arg(44100)
    ->Arg(48000)
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineDetector)->ArgName("rate")->Arg(44100)->Arg(48000)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AubioYin)->ArgName("rate")->Arg(44100)->Arg(48000)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
