#pragma once

#include <cstdint>
#include <vector>

// Unscaled complex DFT of a power-of-two number of points on split arrays, by recursive radix-4
// decimation in time with a two-point butterfly as the base when the size is 2 times a power of 4.
// The forward direction uses exp(-2 pi i k / m), the inverse exp(+2 pi i k / m).
class Pow2Fft
{
public:
    // Builds the twiddles and the scratch buffer for transforms of m points (m a power of two; allocates).
    void resize(std::uint64_t m);

    // The size given to the last resize.
    std::uint64_t getSize() const noexcept { return size; }

    // One forward transform of getSize() points, stride 1, using the internal scratch buffer.
    void forward(const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept;

    // One inverse transform of getSize() points, stride 1, using the internal scratch buffer.
    void inverse(const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept;

    // `stride` interleaved forward transforms of m points (element j of transform u at j * stride + u);
    // tmp is a second buffer of the same size whose contents are lost. in must not overlap out or tmp.
    void runForward(std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm, float* outRe,
                    float* outIm, float* tmpRe, float* tmpIm) const noexcept;

    // The inverse counterpart of runForward.
    void runInverse(std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm, float* outRe,
                    float* outIm, float* tmpRe, float* tmpIm) const noexcept;

    // One radix-4 combining pass of the forward transform: four interleaved quarter spectra to m points.
    void radix4PassForward(std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm, float* outRe,
                           float* outIm) const noexcept;

    // One radix-4 combining pass of the inverse transform.
    void radix4PassInverse(std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm, float* outRe,
                           float* outIm) const noexcept;

private:
    template <bool inverseDirection>
    void run(std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm, float* outRe, float* outIm,
             float* tmpRe, float* tmpIm) const noexcept;

    template <bool inverseDirection>
    void radix4Pass(std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm, float* outRe,
                    float* outIm) const noexcept;

    // floor(3m/4) complex factors W[k] = exp(-2 pi i k / m), interleaved (re, im).
    std::vector<float> twiddles;
    // Split array of m values: the second buffer of the recursion.
    std::vector<float> scratch;
    // The top pass (stride 1) reads W[k], W[2k] and W[3k] for consecutive k; these are the same
    // factors laid out as six contiguous runs (w1 re, w1 im, w2 re, w2 im, w3 re, w3 im) of m/4 each,
    // so that pass vectorises over k.
    std::vector<float> topTwiddles;
    std::uint64_t size = 0;
};
