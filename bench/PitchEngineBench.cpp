// The whole pitch engine on a realistic sung voice (TestSignals::realisticVoice) with correction
// active (amount 90 %, speed 60 ms, formants on), 256-sample calls, at 44.1, 48 and 96 kHz in both
// engine modes, with the cost split into its detector path (decimation, ring and YIN every hop) and
// its shifter.

#include "Biquad.h"
#include "PitchEngine.h"
#include "PitchShifter.h"
#include "TestSignals.h"
#include "YinDetector.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace
{
constexpr int callSize = 256;
constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
constexpr double signalSeconds = 8.0;

const std::vector<float>& signalFor(double sampleRate)
{
    // The cache keeps each signal for the life of the program, because the library may call a
    // benchmark function several times while it settles the iteration count. The benchmarks fetch
    // their signal before entering measure, so synthesis is never timed. References handed out
    // stay valid when another rate is added, since map nodes do not move.
    static std::map<double, std::vector<float>> signals;
    auto& s = signals[sampleRate];
    if (s.empty())
        s = TestSignals::realisticVoice(sampleRate, static_cast<int>(signalSeconds * sampleRate));
    return s;
}

const char* modeName(bool lowLatency) { return lowLatency ? "Low latency" : "Best quality"; }

// Nanoseconds of CPU per second of audio, by part, printed once everything has run.
struct Summary
{
    // Engine and shifter costs are keyed by rate and low-latency flag; the detector benchmark has
    // no mode, so its cost is keyed by rate alone and shared by both mode rows. A repeated run
    // overwrites its entry, leaving the last figure.
    std::map<std::pair<double, bool>, double> engine, shifter;
    std::map<double, double> detector;

    ~Summary()
    {
        // The global's destructor runs at program exit. Rows are driven by the engine results, so
        // a run that filters out BM_PitchEngine prints nothing.
        if (engine.empty())
            return;
        std::printf("\nPitch engine, 256-sample calls, amount 90 %%, speed 60 ms, formants on:\n");
        std::printf("  %-8s %-13s %10s %12s %12s %12s %9s\n", "rate", "mode", "engine %", "x real time", "detector %",
                    "shifter %", "detector");
        for (const auto& [key, ns] : engine)
        {
            // A full core spends 1e9 ns per second of audio, so multiplying by 1e-7 gives percent:
            // 5,000,000 ns is 0.5 %, or 200 times real time.
            const double enginePct = ns * 1e-7;
            // Looking with count first keeps operator[] from inserting empty entries; a part that
            // was not run shows as 0.
            const double detectorPct = detector.count(key.first) ? detector[key.first] * 1e-7 : 0.0;
            const double shifterPct = shifter.count(key) ? shifter[key] * 1e-7 : 0.0;
            const double parts = detectorPct + shifterPct;
            std::printf("  %-8.0f %-13s %10.3f %12.0f %12.3f %12.3f %8.1f%%\n", key.first, modeName(key.second),
                        enginePct, 100.0 / enginePct, detectorPct, shifterPct,
                        parts > 0.0 ? 100.0 * detectorPct / parts : 0.0);
        }
        std::printf("  (%% = percent of one core per second of audio; the last column is the detector's share of the "
                    "two parts)\n");
    }
} summary;

// Runs body once per iteration, each iteration covering audioSamplesPerIteration input samples, and
// records CPU per second of audio.
template <typename Body>
double measure(benchmark::State& state, double sampleRate, int audioSamplesPerIteration, Body&& body)
{
    // The steady clock brackets the whole loop, so the figure is elapsed time and includes the
    // loop's own overhead.
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const double elapsedNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();

    // For example, 1000 iterations of 256 samples at 48 kHz cover 5.333 s of audio; if they take
    // 10.667 ms, that is 2,000,000 ns per audio second, so cpu_pct is 0.2 and x_realtime 500.
    const double audioSeconds = static_cast<double>(state.iterations()) * audioSamplesPerIteration / sampleRate;
    const double nsPerAudioSecond = elapsedNs / audioSeconds;
    state.counters["cpu_pct"] = nsPerAudioSecond * 1e-7;
    state.counters["x_realtime"] = 1e9 / nsPerAudioSecond;
    return nsPerAudioSecond;
}

void BM_PitchEngine(benchmark::State& state)
{
    // The first argument is an index into rates, not a frequency; the second is the mode flag.
    const double rate = rates[state.range(0)];
    const bool lowLatency = state.range(1) != 0;
    const auto& input = signalFor(rate);

    PitchEngine engine;
    engine.create();
    engine.prepare(rate, callSize, lowLatency);
    engine.setKey(0, 1);
    // The amount, the speed and the formant setting are repeated as fixed text in the summary's
    // heading, so change both together.
    engine.setAmount(0.9f);
    engine.setSpeed(60.0f);
    engine.setPreserveFormants(true);
    std::vector<float> output(callSize);
    size_t start = 0;

    state.SetLabel(modeName(lowLatency));
    summary.engine[{ rate, lowLatency }] = measure(state, rate, callSize,
                                                   [&]
                                                   {
                                                       engine.process(input.data() + start, output.data(), callSize);
                                                       benchmark::DoNotOptimize(output.data());
                                                       // Wraps unless another full call fits after this
                                                       // one. With 352800 samples the last start is 352512,
                                                       // and the final 32 samples are never read. The
                                                       // engine is not reset at the jump.
                                                       start =
                                                           start + 2 * callSize > input.size() ? 0 : start + callSize;
                                                   });
}

// The engine's detector path for one hop: anti-alias filter and decimation, ring write, unrolling and YIN.
void BM_PitchEngineDetector(benchmark::State& state)
{
    const double rate = rates[state.range(0)];
    const auto& input = signalFor(rate);
    // Gives 1 at 44.1 and 48 kHz and 2 at 96 kHz, where the detector then runs at 48 kHz. The
    // small addend keeps a quotient that rounds just below a whole number from losing a step.
    const int decimation = std::max(1, static_cast<int>(std::floor(rate / 44100.0 + 1e-6)));
    const double detectorRate = rate / decimation;
    const int ringSize = 2 * YinDetector::windowSizeFor(detectorRate, 40.0);
    // The hop is counted in decimated samples: 256 at 44.1 kHz and 279 at 48 kHz. At 96 kHz it is
    // also 279, so one iteration consumes 558 input samples.
    const int hop = std::max(64, static_cast<int>(std::lround(detectorRate * 256.0 / 44100.0)));

    YinDetector detector;
    detector.prepare(detectorRate, ringSize);
    detector.setRange(65.0, 1200.0);
    detector.prepareStream(hop);
    std::int64_t streamEnd = 0;
    Biquad antiAlias = Biquad::designLowPass(rate, std::min(0.4 * detectorRate, 8000.0));
    std::vector<float> ring(static_cast<size_t>(ringSize), 0.0f), frame(ring.size());
    size_t ringPos = 0, start = 0;

    summary.detector[rate] =
        measure(state, rate, hop * decimation,
                [&]
                {
                    for (int i = 0; i < hop * decimation; ++i)
                    {
                        float x = input[start + static_cast<size_t>(i)];
                        if (decimation > 1)
                        {
                            // The filter carries state from sample to sample, so it must also see
                            // the samples that are then dropped. With a decimation of 2, those at
                            // i = 1, 3, 5 and so on are kept, which yields exactly one hop per
                            // iteration.
                            x = antiAlias.processSample(x);
                            if ((i + 1) % decimation != 0)
                                continue;
                        }
                        ring[ringPos] = x;
                        ringPos = ringPos + 1 == ring.size() ? 0 : ringPos + 1;
                        // Counts decimated samples over the whole run and keeps rising when the
                        // input wraps to its start, so each window ends one hop after the previous
                        // one.
                        ++streamEnd;
                    }
                    // After the writes ringPos is at the oldest sample, so the tail goes first and
                    // the head after it. With 8 entries and ringPos 3, entries 3 to 7 fill frame 0
                    // to 4 and entries 0 to 2 fill frame 5 to 7.
                    std::copy(ring.begin() + static_cast<std::ptrdiff_t>(ringPos), ring.end(), frame.begin());
                    std::copy(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ringPos),
                              frame.end() - static_cast<std::ptrdiff_t>(ringPos));
                    float confidence = 0.0f;
                    benchmark::DoNotOptimize(detector.detectInStream(frame.data(), ringSize, streamEnd, &confidence));
                    const size_t step = static_cast<size_t>(hop * decimation);
                    start = start + 2 * step > input.size() ? 0 : start + step;
                });
}

// The shifter as the engine drives it: a ratio a little above 1, formants on with a known base.
void BM_PitchEngineShifter(benchmark::State& state)
{
    const double rate = rates[state.range(0)];
    const bool lowLatency = state.range(1) != 0;
    const auto& input = signalFor(rate);

    PitchShifter shifter(12345u);
    const float s = static_cast<float>(rate);
    // Both sizes are truncated to whole samples, and the second is a quarter of the first before
    // truncation: low latency at 44.1 kHz gives 661 from 661.5.
    if (lowLatency)
        shifter.configure(static_cast<int>(rate * 0.06), static_cast<int>(rate * 0.015));
    else
        shifter.configure(static_cast<int>(s * 0.12f), static_cast<int>(s * 0.03f));
    shifter.reset();
    shifter.setFormantCompensation(true);
    std::vector<float> output(callSize);
    size_t start = 0;
    int call = 0;

    state.SetLabel(modeName(lowLatency));
    summary.shifter[{ rate, lowLatency }] =
        measure(state, rate, callSize,
                [&]
                {
                    // The base is passed as a fraction of the sample rate, here 190 Hz divided by
                    // the rate.
                    shifter.setFormantBase(static_cast<float>(190.0 / rate));
                    // The factor steps through 1.020 to 1.027 and repeats every 8 calls, so
                    // consecutive calls never get the same one.
                    shifter.setTransposeFactor(1.02f + 0.001f * static_cast<float>(call++ % 8), 1.0f);
                    shifter.process(input.data() + start, output.data(), callSize);
                    benchmark::DoNotOptimize(output.data());
                    start = start + 2 * callSize > input.size() ? 0 : start + callSize;
                });
}

void rateAndMode(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "rate", "lowLatency" });
    // The bound must match the length of rates, because r is used as its index.
    for (int r = 0; r < 3; ++r)
        for (int lowLatency = 0; lowLatency < 2; ++lowLatency)
            b->Args({ r, lowLatency });
}
} // namespace

BENCHMARK(BM_PitchEngine)->Apply(rateAndMode);
// DenseRange includes both ends, so this covers indices 0, 1 and 2.
BENCHMARK(BM_PitchEngineDetector)->ArgName("rate")->DenseRange(0, 2);
BENCHMARK(BM_PitchEngineShifter)->Apply(rateAndMode);
