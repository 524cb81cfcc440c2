/*
 * Cuts a stream into overlapping windowed frames, transforms them, and overlap-adds the inverse
 * transforms back into a stream. Input waits in one ring, from which analyse fills the spectrum;
 * synthesise adds that spectrum's frame to an output ring, and a parallel ring gathers the window
 * weight each output position has received. takeOutput divides the first ring by the second, so
 * the level holds even where frames overlap unevenly. The order is configure, setInterval, then
 * reset, since configure leaves the window and its products at zero. Analysis and synthesis share
 * one time buffer, so each overwrites the other's frame.
 */
#include "Stft.h"

#include "KaiserWindow.h"
#include "VectorClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace
{
// The rings wrap, the frame and the window do not: every pass below takes a ring in plain runs
// split where it wraps (two at most when the count fits the ring), so that each run is a loop over
// contiguous arrays that the compiler vectorises.
template <typename Run>
void forRingRuns(std::uint64_t ringStart, std::uint64_t ringLength, std::uint64_t first, std::uint64_t count,
                 Run&& run) noexcept
{
    std::uint64_t position = ringStart;
    for (std::uint64_t done = 0; done < count;)
    {
        // With ringStart 900, ringLength 1024 and count 300 the runs are (900, 0, 124) and (0,
        // 124, 176). ringStart must not exceed ringLength, or the unsigned difference wraps.
        const std::uint64_t length = std::min(count - done, ringLength - position);
        run(position, first + done, length);
        done += length;
        position += length;
        if (position == ringLength)
            position = 0;
    }
}

// The sign is a template argument, so it is settled at compile time and the loop carries no
// decision per sample.
template <bool negate>
QUILLOTONE_VECTOR_CLONES void windowFrame(float* __restrict frame, const float* __restrict window,
                                          const float* __restrict samples, std::uint64_t count) noexcept
{
    for (std::uint64_t i = 0; i < count; ++i)
        frame[i] = (negate ? -window[i] : window[i]) * samples[i];
}

// ring += window * (+-frame) and products += the window products, one output run.
template <bool negate>
QUILLOTONE_VECTOR_CLONES void overlapAdd(float* __restrict ring, float* __restrict products,
                                         const float* __restrict window, const float* __restrict windowProducts,
                                         const float* __restrict frame, std::uint64_t count) noexcept
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        ring[i] += window[i] * (negate ? -frame[i] : frame[i]);
        products[i] += windowProducts[i];
    }
}

QUILLOTONE_VECTOR_CLONES void addProducts(float* __restrict products, const float* __restrict windowProducts,
                                          std::uint64_t count) noexcept
{
    for (std::uint64_t i = 0; i < count; ++i)
        products[i] += windowProducts[i];
}

// Leaves each position it reads ready for a later frame. The tiny product in place of zero makes a
// position that no frame has reached come out as 0 / 1e-30 = 0 instead of NaN.
QUILLOTONE_VECTOR_CLONES void normaliseAndClear(float* __restrict output, float* __restrict ring,
                                                float* __restrict products, std::uint64_t count) noexcept
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        output[i] = ring[i] / products[i];
        ring[i] = 0.0f;
        products[i] = 1e-30f;
    }
}
} // namespace

// Rounds up to 4 * f * m, with f a power of two and m at most 8, so the result is never below
// blockSamples. For 5000 samples quarter is 1250, f grows to 256 and m is 5, giving 5120.
std::uint64_t Stft::fftSizeFor(std::uint64_t blockSamples) noexcept
{
    // A quarter of the block, rounded up by halving twice with rounding up.
    const std::uint64_t quarter = ((blockSamples + 1) / 2 + 1) / 2;
    std::uint64_t f = 1;
    while (f < quarter)
    {
        f *= 2;
        if (f >= 16)
            break;
    }
    while (8 * f < quarter)
        f *= 2;
    std::uint64_t m = (quarter + f - 1) / f;
    // Skipping 7 leaves 2, 3 and 5 as the only prime factors of the size: 6400 samples give
    // quarter 1600, f 256 and m 7, which becomes 8 and a size of 8192.
    if (m == 7)
        m = 8;
    return 4 * f * m;
}

void Stft::configure(std::uint64_t newBlockSamples, std::uint64_t newInterval)
{
    blockSamples = newBlockSamples;
    fftSize = fftSizeFor(blockSamples);
    fft.resize(fftSize);
    bins = fftSize / 2;
    // One block plus the distance analyse may look back: samplesInPast can reach newInterval + 1
    // before the frame would run into samples already overwritten.
    inputLength = blockSamples + newInterval + 1;
    interval = newInterval;
    inputRing.assign(inputLength, 0.0f);
    outputRing.assign(blockSamples, 0.0f);
    windowProducts.assign(blockSamples, 0.0f);
    window.assign(blockSamples, 0.0f);
    frameProducts.assign(blockSamples, 0.0f);
    spectrum.assign(bins, {});
    timeBuffer.assign(std::max(fftSize, blockSamples), 0.0f);
}

void Stft::setInterval(std::uint64_t newInterval)
{
    interval = newInterval;
    fillKaiserWindow(window, kaiserBetaFor(blockSamples, interval));

    // Scale each set of samples one interval apart so that their squares sum to 1: analysis and
    // synthesis both apply the window, so overlapping frames then add up to the input exactly.
    for (std::uint64_t residue = 0; residue < interval && residue < blockSamples; ++residue)
    {
        // Four samples of 0.3, 0.9, 0.9 and 0.3 have squares summing to 1.8, so each is scaled by
        // about 0.745.
        double sumOfSquares = 0.0;
        for (std::uint64_t i = residue; i < blockSamples; i += interval)
            sumOfSquares += static_cast<double>(window[i] * window[i]);
        const double gain = 1.0 / std::sqrt(sumOfSquares);
        for (std::uint64_t i = residue; i < blockSamples; i += interval)
            window[i] = static_cast<float>(static_cast<double>(window[i]) * gain);
    }

    // The search starts from the middle and moves only for a strictly larger value, so a tie with
    // the middle sample keeps the middle.
    windowPeak = blockSamples / 2;
    for (std::uint64_t i = 0; i < blockSamples; ++i)
        if (window[i] > window[windowPeak])
            windowPeak = i;

    // The factor fftSize goes into the divisor, so the division in takeOutput also removes the
    // gain of an unscaled forward and inverse transform pair.
    const float gain = static_cast<float>(fftSize);
    for (std::uint64_t i = 0; i < blockSamples; ++i)
        frameProducts[i] = gain * window[i] * window[i];
}

// Starts as if silent frames had been running all along, their window products scaled by weight.
// With weight 1 the first real frames are divided by the full overlap and so fade in; with weight
// 0 they are divided by their own products almost alone.
void Stft::reset(float weight) noexcept
{
    inputPos = blockSamples;
    outputPos = 0;
    std::fill(inputRing.begin(), inputRing.end(), 0.0f);
    std::fill(outputRing.begin(), outputRing.end(), 0.0f);
    std::fill(spectrum.begin(), spectrum.end(), std::complex<float> {});
    std::fill(windowProducts.begin(), windowProducts.end(), 0.0f);

    // outputPos is 0 here, so the products land in index order, as the fold below needs. The fold
    // runs downward so that each sum already holds the later ones: with 8 samples and interval 2,
    // position 0 ends up with 0 + 2 + 4 + 6.
    addWindowProduct();
    // Fold in the frames that would have started one, two, three ... intervals before position 0.
    if (blockSamples > interval)
        for (std::uint64_t i = blockSamples - interval; i-- > 0;)
            windowProducts[i] += windowProducts[i + interval];
    for (auto& product : windowProducts)
        product = weight * product + 1e-30f;
    // Drops the first interval, so the next frame starts one interval after the last imagined one.
    moveOutput(interval);
}

void Stft::writeInput(const float* samples, std::uint64_t count) noexcept
{
    // An empty ring would give runs of length 0 and forRingRuns would never finish.
    if (inputLength == 0)
        return;
    forRingRuns(inputPos, inputLength, 0, count,
                [&](std::uint64_t position, std::uint64_t first, std::uint64_t length)
                {
                    std::memcpy(inputRing.data() + position, samples + first, length * sizeof(float));
                    inputPos = position + length == inputLength ? 0 : position + length;
                });
}

void Stft::analyse(std::uint64_t samplesInPast) noexcept
{
    // Adding the ring length twice keeps the unsigned difference from dropping below zero. With
    // blockSamples 1024, inputLength 1281, inputPos 100 and no samplesInPast, start is 1638 % 1281
    // = 357: 924 samples to the ring's end and 100 from its beginning.
    const std::uint64_t start = (inputPos + 2 * inputLength - blockSamples - samplesInPast) % inputLength;
    const std::uint64_t peak = windowPeak;
    const float* ring = inputRing.data();
    float* frame = timeBuffer.data();

    // The window's peak goes to frame[0], which makes it the time origin of the transform's
    // phases.
    forRingRuns((start + peak) % inputLength, inputLength, peak, blockSamples - peak,
                [&](std::uint64_t position, std::uint64_t j, std::uint64_t length)
                { windowFrame<false>(frame + (j - peak), window.data() + j, ring + position, length); });
    // The gap between the two halves must be cleared, as the buffer still holds the previous
    // frame. With 5000 samples, peak 2500 and size 5120, it is positions 2500 to 2619.
    std::fill(timeBuffer.begin() + static_cast<std::ptrdiff_t>(blockSamples - peak),
              timeBuffer.begin() + static_cast<std::ptrdiff_t>(fftSize - peak), 0.0f);
    // The half-bin-shifted transform is anti-periodic over fftSize, so samples before the peak
    // wrap to the end with their sign inverted.
    forRingRuns(start, inputLength, 0, peak,
                [&](std::uint64_t position, std::uint64_t j, std::uint64_t length)
                { windowFrame<true>(frame + (fftSize - peak + j), window.data() + j, ring + position, length); });

    fft.forward(timeBuffer.data(), reinterpret_cast<float*>(spectrum.data()));
}

// Adds a frame that spans the whole output ring from outputPos but does not advance it; takeOutput
// or moveOutput must do that before the next frame.
void Stft::synthesise() noexcept
{
    fft.inverse(reinterpret_cast<const float*>(spectrum.data()), timeBuffer.data());

    // The frame's window products are added in the same pass as the frame itself.
    const std::uint64_t peak = windowPeak;
    const float* frame = timeBuffer.data();
    const auto add = [&](auto negate, std::uint64_t first, std::uint64_t count, const float* samples)
    {
        forRingRuns((outputPos + first) % blockSamples, blockSamples, first, count,
                    [&](std::uint64_t position, std::uint64_t j, std::uint64_t length)
                    {
                        overlapAdd<decltype(negate)::value>(outputRing.data() + position,
                                                            windowProducts.data() + position, window.data() + j,
                                                            frameProducts.data() + j, samples + (j - first), length);
                    });
    };
    // Undoes the layout analyse uses: the samples before the peak come from the buffer's end with
    // their sign turned back.
    add(std::true_type {}, 0, peak, frame + (fftSize - peak));
    add(std::false_type {}, peak, blockSamples - peak, frame);
}

void Stft::moveOutput(std::uint64_t count) noexcept
{
    if (blockSamples == 0)
        return;
    forRingRuns(outputPos, blockSamples, 0, count,
                [&](std::uint64_t position, std::uint64_t, std::uint64_t length)
                {
                    std::fill_n(outputRing.data() + position, length, 0.0f);
                    std::fill_n(windowProducts.data() + position, length, 1e-30f);
                    outputPos = position + length == blockSamples ? 0 : position + length;
                });
}

// Samples come out finished only up to where the next frame will start, so count should not pass
// that point before the next synthesise.
void Stft::takeOutput(float* output, std::uint64_t count) noexcept
{
    if (blockSamples == 0)
        return;
    forRingRuns(outputPos, blockSamples, 0, count,
                [&](std::uint64_t position, std::uint64_t first, std::uint64_t length)
                {
                    normaliseAndClear(output + first, outputRing.data() + position, windowProducts.data() + position,
                                      length);
                    outputPos = position + length == blockSamples ? 0 : position + length;
                });
}

void Stft::addWindowProduct() noexcept
{
    forRingRuns(outputPos, blockSamples, 0, blockSamples,
                [&](std::uint64_t position, std::uint64_t first, std::uint64_t length)
                { addProducts(windowProducts.data() + position, frameProducts.data() + first, length); });
}
