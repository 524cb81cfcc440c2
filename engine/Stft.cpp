#include "Stft.h"

#include "KaiserWindow.h"

#include <algorithm>
#include <cmath>

std::uint64_t Stft::fftSizeFor(std::uint64_t blockSamples) noexcept
{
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
    inputLength = blockSamples + newInterval + 1;
    interval = newInterval;
    inputRing.assign(inputLength, 0.0f);
    outputRing.assign(blockSamples, 0.0f);
    windowProducts.assign(blockSamples, 0.0f);
    window.assign(blockSamples, 0.0f);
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
        double sumOfSquares = 0.0;
        for (std::uint64_t i = residue; i < blockSamples; i += interval)
            sumOfSquares += static_cast<double>(window[i] * window[i]);
        const double gain = 1.0 / std::sqrt(sumOfSquares);
        for (std::uint64_t i = residue; i < blockSamples; i += interval)
            window[i] = static_cast<float>(static_cast<double>(window[i]) * gain);
    }

    windowPeak = blockSamples / 2;
    for (std::uint64_t i = 0; i < blockSamples; ++i)
        if (window[i] > window[windowPeak])
            windowPeak = i;
}

void Stft::reset(float weight) noexcept
{
    inputPos = blockSamples;
    outputPos = 0;
    std::fill(inputRing.begin(), inputRing.end(), 0.0f);
    std::fill(outputRing.begin(), outputRing.end(), 0.0f);
    std::fill(spectrum.begin(), spectrum.end(), std::complex<float> {});
    std::fill(windowProducts.begin(), windowProducts.end(), 0.0f);

    addWindowProduct();
    // Fold in the frames that would have started one, two, three ... intervals before position 0.
    if (blockSamples > interval)
        for (std::uint64_t i = blockSamples - interval; i-- > 0;)
            windowProducts[i] += windowProducts[i + interval];
    for (auto& product : windowProducts)
        product = weight * product + 1e-30f;
    moveOutput(interval);
}

void Stft::writeInput(const float* samples, std::uint64_t count) noexcept
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        inputRing[inputPos] = samples[i];
        if (++inputPos == inputLength)
            inputPos = 0;
    }
}

void Stft::analyse(std::uint64_t samplesInPast) noexcept
{
    const std::uint64_t start = (inputPos + 2 * inputLength - blockSamples - samplesInPast) % inputLength;
    const std::uint64_t peak = windowPeak;
    auto frameSample = [&](std::uint64_t j)
    {
        std::uint64_t index = start + j;
        if (index >= inputLength)
            index -= inputLength;
        return inputRing[index];
    };

    for (std::uint64_t j = peak; j < blockSamples; ++j)
        timeBuffer[j - peak] = window[j] * frameSample(j);
    std::fill(timeBuffer.begin() + static_cast<std::ptrdiff_t>(blockSamples - peak),
              timeBuffer.begin() + static_cast<std::ptrdiff_t>(fftSize - peak), 0.0f);
    // The half-bin-shifted transform is anti-periodic over fftSize, so samples before the peak
    // wrap to the end with their sign inverted.
    for (std::uint64_t j = 0; j < peak; ++j)
        timeBuffer[fftSize - peak + j] = -window[j] * frameSample(j);

    fft.forward(timeBuffer.data(), reinterpret_cast<float*>(spectrum.data()));
}

void Stft::synthesise() noexcept
{
    addWindowProduct();
    fft.inverse(reinterpret_cast<const float*>(spectrum.data()), timeBuffer.data());

    const std::uint64_t peak = windowPeak;
    std::uint64_t position = outputPos;
    for (std::uint64_t j = 0; j < blockSamples; ++j)
    {
        const float sample = j < peak ? -timeBuffer[fftSize - peak + j] : timeBuffer[j - peak];
        outputRing[position] += window[j] * sample;
        if (++position == blockSamples)
            position = 0;
    }
}

void Stft::moveOutput(std::uint64_t count) noexcept
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        outputRing[outputPos] = 0.0f;
        windowProducts[outputPos] = 1e-30f;
        if (++outputPos == blockSamples)
            outputPos = 0;
    }
}

void Stft::takeOutput(float* output, std::uint64_t count) noexcept
{
    while (count > 0)
    {
        // Up to the ring's end at a time, so the loop runs without a wrap test.
        const std::uint64_t run = std::min(count, blockSamples - outputPos);
        float* ring = outputRing.data() + outputPos;
        float* products = windowProducts.data() + outputPos;
        for (std::uint64_t i = 0; i < run; ++i)
        {
            output[i] = ring[i] / products[i];
            ring[i] = 0.0f;
            products[i] = 1e-30f;
        }
        output += run;
        count -= run;
        outputPos += run;
        if (outputPos == blockSamples)
            outputPos = 0;
    }
}

void Stft::addWindowProduct() noexcept
{
    const float gain = static_cast<float>(fftSize);
    std::uint64_t position = outputPos;
    for (std::uint64_t i = 0; i < blockSamples; ++i)
    {
        windowProducts[position] += gain * window[i] * window[i];
        if (++position == blockSamples)
            position = 0;
    }
}
