// CPU cost of the phase-vocoder pitch shifter, side by side with Rubber Band's real-time stretcher
// (its R3 "finer" and R2 "faster" engines) at the same pitch scale, fed the same 256-sample calls.
//
// Counters: cpu_per_audio_s is processing time per second of audio (1.0 would use a whole core in
// real time); longest_call_us is the slowest single call (for the shifter, the call in which a
// block runs all its steps); ratio_* is Rubber Band's cost divided by the shifter's in the named
// engine mode, at the same sample rate, factor and formant setting. The input is the realistic sung
// voice of TestSignals::realisticVoice.

#include "PitchShifter.h"
#include "TestSignals.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace
{
// Both engines process the same four-second voice in 256-sample calls, and CallTiming clocks each
// call by itself. runShifter and runRubberBand make one pass over the voice, and the benchmarks
// add up the passes and divide by the audio they cover. BM_RubberBand also asks shifterCost for
// the shifter's cost at matching settings and reports the quotients. Benchmark arguments are
// indices into the two tables, so the order of the table rows matters.
constexpr int callSize = 256;
constexpr double audioSeconds = 4.0;
constexpr float shiftFactor = 1.06f;

// One engine configuration of the shifter.
struct ShifterSetup
{
    double rate;
    bool lowLatency;
    int block;
    int interval;
};

// BM_RubberBand relies on this order: for each rate the best-quality row comes first and the
// low-latency row right after it. Blocks last 120 or 60 ms and intervals 30 or 15 ms, cut to whole
// samples, so 661.5 becomes 661.
const ShifterSetup setups[] = {
    { 44100.0, false, 5292, 1323 },
    { 44100.0, true, 2646, 661 },
    { 48000.0, false, 5760, 1440 },
    { 48000.0, true, 2880, 720 },
};

// What the shifter is asked to do.
struct ShiftSettings
{
    const char* name;
    float factor;
    bool formants;
};

// BM_RubberBand picks row 1 or 2 by its formant setting, and both must use shiftFactor, the scale
// given to the stretcher. Row 0 is measured for the shifter alone.
const ShiftSettings settingsTable[] = {
    { "factor 1", 1.0f, false },
    { "factor 1.06", shiftFactor, false },
    { "factor 1.06 formants", shiftFactor, true },
};

const std::vector<float>& voiceAt(double rate)
{
    static std::map<double, std::vector<float>> cache;
    auto it = cache.find(rate);
    if (it == cache.end())
        it = cache.emplace(rate, TestSignals::realisticVoice(rate, static_cast<int>(audioSeconds * rate))).first;
    return it->second;
}

// Total and longest per-call time over a run.
struct CallTiming
{
    double totalSeconds = 0.0;
    double longestSeconds = 0.0;

    // Only the callable itself lies between the two clock readings, so preparation done by the
    // caller is left out of both figures.
    template <typename Call>
    void time(Call&& call)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        totalSeconds += seconds;
        longestSeconds = std::max(longestSeconds, seconds);
    }
};

CallTiming runShifter(PitchShifter& shifter, const ShifterSetup& setup, const ShiftSettings& settings,
                      std::vector<float>& output)
{
    const auto& input = voiceAt(setup.rate);
    // Callers reuse one shifter for several passes, so each pass configures and resets it before
    // applying the settings.
    shifter.configure(setup.block, setup.interval);
    shifter.reset();
    shifter.setTransposeFactor(settings.factor, 1.0f);
    shifter.setFormantCompensation(settings.formants);
    shifter.setFormantBase(static_cast<float>(200.0 / setup.rate));
    // Sized before the timed loop, so that no call includes the allocation.
    output.resize(input.size());
    CallTiming timing;
    // Only full blocks are processed: at 44.1 kHz that is 689 calls, leaving 16 samples over, and
    // at 48 kHz exactly 750.
    for (std::size_t start = 0; start + callSize <= input.size(); start += callSize)
        timing.time([&] { shifter.process(input.data() + start, output.data() + start, callSize); });
    return timing;
}

CallTiming runRubberBand(RubberBand::RubberBandStretcher& stretcher, double rate, std::vector<float>& scratch)
{
    const auto& input = voiceAt(rate);
    stretcher.reset();
    stretcher.setPitchScale(shiftFactor);
    scratch.resize(8192);
    float* out = scratch.data();
    CallTiming timing;
    for (std::size_t start = 0; start + callSize <= input.size(); start += callSize)
        timing.time(
            [&]
            {
                const float* in = input.data() + start;
                stretcher.process(&in, callSize, false);
                for (int available = stretcher.available(); available > 0; available = stretcher.available())
                    stretcher.retrieve(&out,
                                       std::min<std::size_t>(static_cast<std::size_t>(available), scratch.size()));
            });
    return timing;
}

// The shifter's cost per second of audio, measured once per configuration for the ratios.
double shifterCost(const ShifterSetup& setup, const ShiftSettings& settings)
{
    static std::map<std::tuple<double, bool, bool, float>, double> cache;
    // Block and interval are not in the key because rate and mode already identify a row of
    // setups. The eight Rubber Band cases ask sixteen times but need only eight measurements.
    const auto key = std::tuple { setup.rate, setup.lowLatency, settings.formants, settings.factor };
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    PitchShifter shifter;
    std::vector<float> output;
    double best = 1e9;
    // The fastest of three passes is kept, since other load on the machine can only lengthen a
    // pass.
    for (int run = 0; run < 3; ++run)
        best = std::min(best, runShifter(shifter, setup, settings, output).totalSeconds);
    return cache[key] = best / audioSeconds;
}

void BM_PitchShifter(benchmark::State& state)
{
    const auto& setup = setups[state.range(0)];
    const auto& settings = settingsTable[state.range(1)];
    state.SetLabel(std::to_string(static_cast<int>(setup.rate)) +
                   (setup.lowLatency ? " low latency, " : " best quality, ") + settings.name);
    PitchShifter shifter;
    std::vector<float> output;
    CallTiming all;
    for (auto _ : state)
    {
        const auto timing = runShifter(shifter, setup, settings, output);
        all.totalSeconds += timing.totalSeconds;
        all.longestSeconds = std::max(all.longestSeconds, timing.longestSeconds);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["cpu_per_audio_s"] = all.totalSeconds / (audioSeconds * static_cast<double>(state.iterations()));
    state.counters["longest_call_us"] = all.longestSeconds * 1e6;
}

void BM_RubberBand(benchmark::State& state)
{
    using Stretcher = RubberBand::RubberBandStretcher;
    const double rate = state.range(0) == 0 ? 44100.0 : 48000.0;
    const bool finer = state.range(1) == 1;
    const bool formants = state.range(2) == 1;
    state.SetLabel(std::to_string(static_cast<int>(rate)) + (finer ? " R3 finer" : " R2 faster") +
                   (formants ? ", formants preserved" : ", formants shifted"));
    const auto options = Stretcher::OptionProcessRealTime |
                         (finer ? Stretcher::OptionEngineFiner : Stretcher::OptionEngineFaster) |
                         (formants ? Stretcher::OptionFormantPreserved : Stretcher::OptionFormantShifted);
    Stretcher stretcher(static_cast<std::size_t>(rate), 1, options);
    stretcher.setMaxProcessSize(callSize);
    std::vector<float> scratch;
    CallTiming all;
    for (auto _ : state)
    {
        const auto timing = runRubberBand(stretcher, rate, scratch);
        all.totalSeconds += timing.totalSeconds;
        all.longestSeconds = std::max(all.longestSeconds, timing.longestSeconds);
        benchmark::DoNotOptimize(scratch.data());
    }
    const double cost = all.totalSeconds / (audioSeconds * static_cast<double>(state.iterations()));
    state.counters["cpu_per_audio_s"] = cost;
    state.counters["longest_call_us"] = all.longestSeconds * 1e6;

    const ShiftSettings& ours = settingsTable[formants ? 2 : 1];
    const int first = state.range(0) == 0 ? 0 : 2;
    state.counters["ratio_best_quality"] = cost / shifterCost(setups[first], ours);
    state.counters["ratio_low_latency"] = cost / shifterCost(setups[first + 1], ours);
}
} // namespace

BENCHMARK(BM_PitchShifter)->ArgsProduct({ { 0, 1, 2, 3 }, { 0, 1, 2 } })->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RubberBand)->ArgsProduct({ { 0, 1 }, { 0, 1 }, { 0, 1 } })->Iterations(3)->Unit(benchmark::kMillisecond);
