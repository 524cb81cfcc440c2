#include "NoteTracker.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
// Pitches of a sung melody with vibrato, one per 256-sample frame at 44.1 kHz, with short breaths.
std::vector<float> sungMelody()
{
    const int melody[] = { 60, 62, 64, 65, 67, 65, 64, 62 };
    const double frameSeconds = 256.0 / 44100.0;
    std::vector<float> pitches;
    for (int note : melody)
    {
        for (int i = 0; i < 70; ++i)
        {
            const double t = static_cast<double>(pitches.size()) * frameSeconds;
            const double midi = note + 0.4 * std::sin(2.0 * std::numbers::pi * 5.5 * t);
            pitches.push_back(static_cast<float>(440.0 * std::pow(2.0, (midi - 69.0) / 12.0)));
        }
        for (int i = 0; i < 4; ++i)
            pitches.push_back(0.0f);
    }
    return pitches;
}

void runTracker(benchmark::State& state, int frameSize, bool snap)
{
    const std::vector<float> pitches = sungMelody();
    NoteTracker tracker;
    tracker.prepare(44100.0);
    tracker.setSnap(snap, 0, false, snap ? 0x091 : 0); // C major, C major chord
    std::vector<NoteEvent> events;
    events.reserve(64);

    std::size_t i = 0;
    for (auto _ : state)
    {
        events.clear();
        tracker.process(pitches[i], 0.5f, frameSize, events);
        benchmark::DoNotOptimize(events.data());
        i = (i + 1 == pitches.size()) ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The pitch engine's hop: a 45-entry median per frame.
void BM_NoteTrackerEngineFrames(benchmark::State& state) { runTracker(state, 256, false); }

// The same with snapping to a key and chord.
void BM_NoteTrackerEngineFramesSnapped(benchmark::State& state) { runTracker(state, 256, true); }

// Long frames: the window grows to the whole 128-entry history, the most a frame can cost.
void BM_NoteTrackerLongFrames(benchmark::State& state) { runTracker(state, 8192, false); }
} // namespace

BENCHMARK(BM_NoteTrackerEngineFrames);
BENCHMARK(BM_NoteTrackerEngineFramesSnapped);
BENCHMARK(BM_NoteTrackerLongFrames);
