// YinDetector::detect against aubio's YIN on the engine's window: 2304 samples at 44.1 kHz,
// range 80 to 1000 Hz, one analysis per 256-sample hop over the realistic sung voice of
// TestSignals::realisticVoice.

#include "TestSignals.h"
#include "YinDetector.h"

#include <aubio/aubio.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int window = 2304;
constexpr int hop = 256;
// 44100 / 256 is about 172.27 analyses per second of audio, the factor that turns a time per
// detection into a load.
constexpr double analysesPerSecond = sampleRate / hop;

const std::vector<float>& voice()
{
    // Built on the first call and kept until exit, so the benchmarks share the same 176400 samples
    // and pointers into them stay valid.
    static const std::vector<float> signal = TestSignals::realisticVoice(sampleRate, static_cast<int>(4 * sampleRate));
    return signal;
}

// Google Benchmark may call a benchmark function several times while it settles the iteration
// count; each call overwrites these values, so the last run remains. A time of 0 means the
// benchmark has not run.
struct Measurement
{
    double nsPerDetect = 0.0;
    double lastHz = 0.0;
};

// Printed after Google Benchmark's table, once both sides have run.
struct Summary
{
    Measurement ours, streamed, aubio;

    // The destructor of this namespace-scope object runs at normal program exit, which puts the
    // text below the benchmark table. Without both an own and an aubio result, for example under a
    // benchmark filter, there is no ratio to form and nothing is printed.
    ~Summary()
    {
        if (ours.nsPerDetect <= 0.0 || aubio.nsPerDetect <= 0.0)
            return;

        // ns per detection times detections per second gives ns per second of audio; 1e-7 is 100 %
        // / 1e9 ns. For example, 10000 ns gives 10000 * 172.27 * 1e-7, about 0.172 %.
        auto cpuPercent = [](const Measurement& m) { return m.nsPerDetect * analysesPerSecond * 1.0e-7; };
        std::printf("\nYIN on %d samples at %.0f Hz, one analysis every %d samples (%.1f per second of audio):\n",
                    window, sampleRate, hop, analysesPerSecond);
        std::printf(
            "  YinDetector::detect  %9.0f ns per detection, %.3f %% of a core per second of audio, found %.2f Hz\n",
            ours.nsPerDetect, cpuPercent(ours), ours.lastHz);
        std::printf(
            "  aubio yin            %9.0f ns per detection, %.3f %% of a core per second of audio, found %.2f Hz\n",
            aubio.nsPerDetect, cpuPercent(aubio), aubio.lastHz);
        std::printf("  ratio YinDetector / aubio: %.2f\n", ours.nsPerDetect / aubio.nsPerDetect);
        if (streamed.nsPerDetect > 0.0)
        {
            std::printf("  YinDetector::detectInStream %9.0f ns per detection, %.3f %% of a core, found %.2f Hz\n",
                        streamed.nsPerDetect, cpuPercent(streamed), streamed.lastHz);
            std::printf("  ratio detectInStream / aubio: %.2f\n", streamed.nsPerDetect / aubio.nsPerDetect);
        }
    }
} summary;

// Runs one detection per iteration, stepping through the signal hop by hop, and records the cost.
template <typename Detect>
void runHops(benchmark::State& state, Measurement& measurement, Detect&& detect)
{
    const auto& signal = voice();
    // The last offset at which a full window fits: 176400 - 2304 = 174096. The signal must be at
    // least one window long, or this unsigned subtraction wraps.
    const size_t lastStart = signal.size() - window;
    size_t start = 0;
    double hz = 0.0;

    // The signal was fetched above, so its synthesis on the first call stays out of the measured
    // time.
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        hz = detect(signal.data() + start);
        benchmark::DoNotOptimize(hz);
        // Offsets run 0, 256, ... 174080; the next, 174336, exceeds 174096 and wraps to 0, so 681
        // windows repeat.
        start = start + hop > lastStart ? 0 : start + hop;
    }
    const auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();

    measurement.nsPerDetect = elapsed / static_cast<double>(state.iterations());
    measurement.lastHz = hz;
    state.counters["ns_per_detect"] = measurement.nsPerDetect;
    state.counters["cpu_pct_per_audio_s"] = measurement.nsPerDetect * analysesPerSecond * 1.0e-7;
}

void BM_YinDetectorDetect(benchmark::State& state)
{
    YinDetector detector;
    detector.prepare(sampleRate, window);
    detector.setRange(80.0, 1000.0);

    runHops(state, summary.ours,
            [&](const float* x)
            {
                float confidence = 0.0f;
                return static_cast<double>(detector.detect(x, window, &confidence));
            });
}

// The same hops as the next windows of one stream, as the pitch engine analyses them.
void BM_YinDetectorDetectInStream(benchmark::State& state)
{
    YinDetector detector;
    detector.prepare(sampleRate, window);
    detector.setRange(80.0, 1000.0);
    detector.prepareStream(hop);
    // runHops passes only a pointer, so the start of the signal is kept to recover each window's
    // position.
    const float* first = voice().data();

    runHops(state, summary.streamed,
            [&](const float* x)
            {
                float confidence = 0.0f;
                // One past the window's last sample, counted from the signal's start: 2304 for the
                // first window, 2560 for the next, and 2304 again after runHops wraps.
                const std::int64_t end = (x - first) + window;
                return static_cast<double>(detector.detectInStream(x, window, end, &confidence));
            });
}

void BM_AubioYin(benchmark::State& state)
{
    // aubio keeps its own window of the last 2304 samples and analyses it on every 256-sample hop it is given.
    aubio_pitch_t* yin = new_aubio_pitch("yin", window, hop, static_cast<uint_t>(sampleRate));
    aubio_pitch_set_tolerance(yin, 0.15f);
    aubio_pitch_set_unit(yin, "Hz");
    fvec_t* pitch = new_fvec(1);

    runHops(state, summary.aubio,
            [&](const float* x)
            {
                // Only the window's last 256 samples, from x + 2048, are handed over, because
                // aubio already holds the earlier hops. The fvec_t borrows the signal's memory, so
                // it is never passed to del_fvec; its data pointer is non-const, hence the cast.
                fvec_t newestHop { static_cast<uint_t>(hop), const_cast<smpl_t*>(x + window - hop) };
                aubio_pitch_do(yin, &newestHop, pitch);
                return static_cast<double>(pitch->data[0]);
            });

    del_fvec(pitch);
    del_aubio_pitch(yin);
}
} // namespace

BENCHMARK(BM_YinDetectorDetect);
BENCHMARK(BM_YinDetectorDetectInStream);
BENCHMARK(BM_AubioYin);
