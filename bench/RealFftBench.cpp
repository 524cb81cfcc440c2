#include "RealFft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

// RealFft against FFTW's single-precision real transforms (r2c and c2r, planned with FFTW_MEASURE
// outside the timed loop) at the sizes the engine uses: 3072 and 6144 with the half-bin shift (the
// pitch shifter), 4096 and 16384 without (the song analyser). FFTW has no half-bin transform, so
// the shifted sizes are compared with its plain transform of the same length. Each RealFft row
// carries the best time per transform of ours and of FFTW, measured alike in the same row, and
// their ratio ours_over_fftw; the Fftw rows give FFTW's times as the benchmark measures them.

namespace
{
// Seconds per call of transform: the best of several timed batches, which keeps the ratio of two
// such figures steady on a busy machine.
template <typename Transform>
double bestSecondsPerCall(Transform&& transform)
{
    using clock = std::chrono::steady_clock;
    constexpr int batches = 25, perBatch = 100;
    double best = 1e30;
    for (int b = 0; b < batches; ++b)
    {
        const auto start = clock::now();
        for (int i = 0; i < perBatch; ++i)
            transform();
        best = std::min(best, std::chrono::duration<double>(clock::now() - start).count() / perBatch);
    }
    return best;
}

std::vector<float> noise(std::size_t n)
{
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = uniform(generator);
    return x;
}

// One FFTW real transform of n samples, forward or inverse, on its own aligned buffers.
class FftwTransform
{
public:
    FftwTransform(int n, bool inverse)
        : time(fftwf_alloc_real(static_cast<std::size_t>(n))),
          bins(fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1)))
    {
        // Planning with FFTW_MEASURE overwrites the arrays, so they are filled afterwards.
        // c2r may destroy its input by default; ours leaves it intact, so FFTW is asked to as well.
        plan = inverse ? fftwf_plan_dft_c2r_1d(n, bins, time, FFTW_MEASURE | FFTW_PRESERVE_INPUT)
                       : fftwf_plan_dft_r2c_1d(n, time, bins, FFTW_MEASURE);
        const std::vector<float> x = noise(static_cast<std::size_t>(n) + 2);
        std::copy(x.begin(), x.begin() + n, time);
        for (int k = 0; k <= n / 2; ++k)
            bins[k][0] = x[static_cast<std::size_t>(k)], bins[k][1] = x[static_cast<std::size_t>(k) + 1];
    }

    ~FftwTransform()
    {
        fftwf_destroy_plan(plan);
        fftwf_free(bins);
        fftwf_free(time);
    }

    FftwTransform(const FftwTransform&) = delete;
    FftwTransform& operator=(const FftwTransform&) = delete;

    void run() noexcept
    {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(time);
        benchmark::DoNotOptimize(bins);
        benchmark::ClobberMemory();
    }

private:
    float* time;
    fftwf_complex* bins;
    fftwf_plan plan;
};

void runRealFft(benchmark::State& state, bool inverse)
{
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const bool shift = state.range(1) != 0;
    RealFft fft(n, shift);
    std::vector<float> input = noise(n), output(n);

    const auto transform = [&]
    {
        if (inverse)
            fft.inverse(input.data(), output.data());
        else
            fft.forward(input.data(), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    };

    FftwTransform reference(static_cast<int>(n), inverse);
    const double fftwSeconds = bestSecondsPerCall([&] { reference.run(); });
    const double ourSeconds = bestSecondsPerCall(transform);

    for (auto _ : state)
        transform();
    state.counters["best_ns"] = ourSeconds * 1e9;
    state.counters["fftw_best_ns"] = fftwSeconds * 1e9;
    state.counters["ours_over_fftw"] = ourSeconds / fftwSeconds;
    state.SetLabel(shift ? "half-bin" : "plain");
}

void runFftw(benchmark::State& state, bool inverse)
{
    FftwTransform transform(static_cast<int>(state.range(0)), inverse);
    for (auto _ : state)
        transform.run();
}

void RealFftForward(benchmark::State& state) { runRealFft(state, false); }
void RealFftInverse(benchmark::State& state) { runRealFft(state, true); }
void FftwForward(benchmark::State& state) { runFftw(state, false); }
void FftwInverse(benchmark::State& state) { runFftw(state, true); }

void engineSizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "N", "shift" });
    b->Args({ 3072, 1 })->Args({ 6144, 1 })->Args({ 4096, 0 })->Args({ 16384, 0 });
}

void fftwSizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "N" });
    b->Arg(3072)->Arg(6144)->Arg(4096)->Arg(16384);
}
} // namespace

BENCHMARK(RealFftForward)->Apply(engineSizes);
BENCHMARK(FftwForward)->Apply(fftwSizes);
BENCHMARK(RealFftInverse)->Apply(engineSizes);
BENCHMARK(FftwInverse)->Apply(fftwSizes);
