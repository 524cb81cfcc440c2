/*
 * Shifts the pitch of one channel with overlapping spectral blocks, optionally correcting the
 * formants. process feeds a ring of past input and runs a block every interval samples: analyse
 * fills spectrum, the spectral steps work out new band outputs, and synthesise adds the result to
 * an output ring, which is read sample by sample and divided by the accumulated window products.
 * Each block builds its phases on spectra kept from the block before, so the order of the steps
 * matters. configure must size the buffers before process is called, and reset clears the signal
 * history.
 */
#include "ReferencePitchShifter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace
{
using Complex = ReferencePitchShifter::Complex;

constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
// Compared with the summed squares of a whole process call, not with a mean, so the level it
// stands for depends on the call's length.
constexpr float silenceEnergy = 1e-15f;
constexpr float startupWeight = 0.1f;

Complex operator+(Complex a, Complex b) { return { a.re + b.re, a.im + b.im }; }
Complex operator-(Complex a, Complex b) { return { a.re - b.re, a.im - b.im }; }
Complex operator*(Complex a, Complex b) { return { a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re }; }
Complex operator*(Complex a, float s) { return { a.re * s, a.im * s }; }
Complex operator/(Complex a, float s) { return { a.re / s, a.im / s }; }
Complex conj(Complex a) { return { a.re, -a.im }; }
float squaredMagnitude(Complex a) { return a.re * a.re + a.im * a.im; }
Complex unit(float angle) { return { std::cos(angle), std::sin(angle) }; }

float lerp(float a, float b, float t) { return a + (b - a) * t; }
Complex lerp(Complex a, Complex b, float t) { return a + (b - a) * t; }

// A band field at a fractional position: linear between the two bands around it, a band outside
// 0 .. count - 1 contributing 0 (so a position at or beyond a whole band outside gives 0).
template <typename Value, typename Field>
Value interpolate(float x, int count, Field field)
{
    // The negated test also catches NaN, and it keeps values that do not fit an int away from the
    // cast below.
    if (!(x > -1.0f && x < static_cast<float>(count)))
        return Value {};
    const float lower = std::floor(x);
    const int i = static_cast<int>(lower);
    const float t = x - lower;
    const Value a = i >= 0 ? field(i) : Value {};
    const Value b = i + 1 < count ? field(i + 1) : Value {};
    return lerp(a, b, t);
}

// A band index bound, limited to 0 .. bands (the loops that use it stay inside the bands).
int boundedBand(float x, int bands)
{
    if (!(x > 0.0f))
        return 0;
    return x >= static_cast<float>(bands) ? bands : static_cast<int>(x);
}
} // namespace

ReferencePitchShifter::ReferencePitchShifter(std::uint32_t seed) : random(seed) {}

// Picks a size 4 * f * m that is at least block, with f a power of two and m at most 8 but not 7,
// so the only prime factors are 2, 3 and 5. A block of 5760 has q = 1440, f = 256 and m = 6,
// giving 6144; a block of 6600 reaches m = 7, which is raised to 8 and gives 8192. analyse relies
// on the size not being below the block length.
std::uint64_t ReferencePitchShifter::fftSizeFor(std::uint64_t block)
{
    const std::uint64_t q = ((block + 1) / 2 + 1) / 2;
    std::uint64_t f = 1;
    while (f < q)
    {
        f = 2 * f;
        if (f >= 16)
            break;
    }
    while (8 * f < q)
        f = 2 * f;
    std::uint64_t m = (q + f - 1) / f;
    if (m == 7)
        m = 8;
    return 4 * f * m;
}

// Sums the power series of the modified Bessel function of order zero until the next term is at
// most 1e-4. The terms start at 1 and may grow before they shrink, so one this small can only lie
// in the falling tail. z = 0 gives 1.
double ReferencePitchShifter::besselI0(double z)
{
    double term = 1.0;
    double sum = 0.0;
    int m = 0;
    do
    {
        m = m + 1;
        sum = sum + term;
        term = term * z * z / (4.0 * m * m);
    } while (term > 1e-4);
    return sum;
}

// Allocates and clears the buffers for blocks of newBlockSamples started every intervalSamples;
// both must be positive. The silence count, prevInputOffset and the running frequency averages are
// left alone here and are restored by reset.
void ReferencePitchShifter::configure(int newBlockSamples, int intervalSamples)
{
    blockSamples = static_cast<std::uint64_t>(newBlockSamples);
    interval = static_cast<std::uint64_t>(intervalSamples);
    transformSize = fftSizeFor(blockSamples);
    transform = externalTransform != nullptr ? externalTransform : &ownTransform;
    transform->resize(transformSize);
    // Long enough for a frame that ended one interval ago, which analyse(interval) reads.
    inputLength = blockSamples + interval + 1;
    inputRing.assign(inputLength, 0.0f);
    outputRing.assign(blockSamples, 0.0f);
    windowProducts.assign(blockSamples, 0.0f);
    analysisWindow.assign(blockSamples, 0.0f);
    spectrum.assign(transformSize / 2, {});
    timeBuffer.assign(std::max(transformSize, blockSamples), 0.0f);

    // The window has to exist first, because resetTransform accumulates its squares.
    buildWindow();
    resetTransform(startupWeight);

    bands = static_cast<int>(transformSize / 2);
    const auto count = static_cast<std::size_t>(bands);
    bandStates.assign(count, {});
    peaks.clear();
    // Peaks are runs of bands with at least one band between them, so they number at most half the
    // bands, rounded up, and findPeaks stays within this capacity.
    peaks.reserve(count / 2 + 1);
    energy.resize(count);
    smoothedEnergy.resize(count);
    outputMap.resize(count);
    predictions.resize(count);
    // The two extra entries stay 0, so the envelope can be read at any position up to bands and
    // fades out there.
    formantMetric.resize(count + 2);
    clearBlockProgress();
}

// limit is in cycles per sample, the unit mapFrequency works in. A change between calls takes
// effect with the next block.
void ReferencePitchShifter::setTransposeFactor(float factor, float limit)
{
    transposeFactor = factor;
    tonalityLimit = limit;
}

void ReferencePitchShifter::setFormantCompensation(bool on) { formantCompensation = on; }

// In cycles per sample; with 0 or less, the fundamental is estimated in each block that corrects
// formants.
void ReferencePitchShifter::setFormantBase(float frequency) { formantBase = frequency; }

void ReferencePitchShifter::reset()
{
    resetTransform(startupWeight);
    // A block at index 0 then measures an input interval of 1, so for any interval above 2 it
    // analyses the previous frame again instead of relying on the cleared band states.
    prevInputOffset = -1;
    clearBandStates();
    silenceCounter = 0;
    clearBlockProgress();
    freqEstimateWeighted = 0.0f;
    freqEstimateWeight = 0.0f;
}

// ---- The short-time transform ----

void ReferencePitchShifter::buildWindow()
{
    const std::uint64_t length = blockSamples;
    const double r = static_cast<double>(length) / static_cast<double>(interval);
    double widened = r + 8.0 / ((r + 3.0) * (r + 3.0)) + 0.25 * std::max(0.0, 3.0 - r);
    // The square root below needs at least 2. An overlap of 4 is widened to about 4.16, which
    // gives a beta near 5.74.
    widened = std::max(2.0, widened);
    const double beta = std::numbers::pi * std::sqrt(widened * widened / 4.0 - 1.0);
    const double scale = 1.0 / besselI0(beta);

    for (std::uint64_t i = 0; i < length; ++i)
    {
        // For both parities u is 0 exactly on a sample: i = 4 for length 8 and i = 3 for length 7.
        const double t = length % 2 == 0 ? 2.0 * static_cast<double>(i) : 2.0 * static_cast<double>(i) + 1.0;
        const double u = t / static_cast<double>(length) - 1.0;
        analysisWindow[i] = static_cast<float>(scale * besselI0(beta * std::sqrt(1.0 - u * u)));
    }

    // Squares of values one interval apart sum to 1, so analysis and synthesis together reconstruct.
    for (std::uint64_t c = 0; c < interval && c < length; ++c)
    {
        double s = 0.0;
        for (std::uint64_t i = c; i < length; i += interval)
            s += static_cast<double>(analysisWindow[i] * analysisWindow[i]);
        for (std::uint64_t i = c; i < length; i += interval)
            analysisWindow[i] = static_cast<float>(static_cast<double>(analysisWindow[i]) * (1.0 / std::sqrt(s)));
    }

    windowPeak = length / 2;
    for (std::uint64_t i = 0; i < length; ++i)
        if (analysisWindow[i] > analysisWindow[windowPeak])
            windowPeak = i;
}

void ReferencePitchShifter::resetTransform(float weight)
{
    inputPos = blockSamples;
    outputPos = 0;
    std::fill(inputRing.begin(), inputRing.end(), 0.0f);
    std::fill(outputRing.begin(), outputRing.end(), 0.0f);
    std::fill(spectrum.begin(), spectrum.end(), Complex {});
    std::fill(windowProducts.begin(), windowProducts.end(), 0.0f);
    addWindowProduct();
    const auto b = static_cast<long long>(blockSamples);
    const auto step = static_cast<long long>(interval);
    // Going downwards, each slot adds one that already holds its own sum, so slot i ends with the
    // squares at i, i + step, i + 2 step and so on, as earlier overlapping blocks would have left
    // them. The signed index lets the loop end below 0 and skips it when the interval reaches the
    // block length.
    for (long long i = b - step - 1; i >= 0; --i)
        windowProducts[static_cast<std::size_t>(i)] += windowProducts[static_cast<std::size_t>(i + step)];
    // A weight below 1 keeps these imagined blocks from holding down the first real output at full
    // strength, and the small addend prevents a division by zero.
    for (auto& product : windowProducts)
        product = weight * product + 1e-30f;
    moveOutput(interval);
}

// Records the squared window for the block about to be added. The gain matches the transform pair,
// which returns a frame times transformSize, so dividing by the products undoes the overlap and
// that factor together. An external transform has to scale the same way.
void ReferencePitchShifter::addWindowProduct()
{
    const float gain = static_cast<float>(transformSize);
    for (std::uint64_t i = 0; i < blockSamples; ++i)
        windowProducts[(outputPos + i) % blockSamples] += gain * analysisWindow[i] * analysisWindow[i];
}

// Clears each slot as it is left, because the ring uses it again for a sample one block length
// later. The product is set to a tiny value instead of 0 so that readOutput can always divide.
void ReferencePitchShifter::moveOutput(std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        outputRing[outputPos] = 0.0f;
        windowProducts[outputPos] = 1e-30f;
        outputPos = (outputPos + 1) % blockSamples;
    }
}

float ReferencePitchShifter::readOutput() const { return outputRing[outputPos] / windowProducts[outputPos]; }

void ReferencePitchShifter::writeInput(const float* samples, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        inputRing[inputPos] = samples[i];
        inputPos = (inputPos + 1) % inputLength;
    }
}

// Windows the blockSamples inputs that end samplesInPast before the write position and transforms
// them with the window's peak at time zero, so that band phases refer to the peak.
void ReferencePitchShifter::analyse(std::uint64_t samplesInPast)
{
    // The added ring lengths keep the unsigned subtraction from wrapping below 0.
    const std::uint64_t start = (inputPos + 2 * inputLength - blockSamples - samplesInPast) % inputLength;
    const auto x = [&](std::uint64_t j) { return inputRing[(start + j) % inputLength]; };
    const std::uint64_t p = windowPeak;
    const std::uint64_t n = transformSize;

    for (std::uint64_t j = p; j < blockSamples; ++j)
        timeBuffer[j - p] = analysisWindow[j] * x(j);
    for (std::uint64_t k = blockSamples - p; k < n - p; ++k)
        timeBuffer[k] = 0.0f;
    // Samples before the peak have negative times and wrap to the end of the buffer. With bins at
    // half-integer positions, moving by n flips the sign of every basis function, hence the minus.
    for (std::uint64_t j = 0; j < p; ++j)
        timeBuffer[n - p + j] = -analysisWindow[j] * x(j);

    transform->forward(timeBuffer.data(), spectrum.data());
}

// Windows the inverse frame a second time and adds it to the output ring, undoing the rotation and
// the sign change made in analyse. The window products are added at the same outputPos, so the
// output must not be moved between the two.
void ReferencePitchShifter::synthesise()
{
    addWindowProduct();
    const std::uint64_t n = transformSize;
    transform->inverse(spectrum.data(), timeBuffer.data());

    const std::uint64_t p = windowPeak;
    for (std::uint64_t j = 0; j < p; ++j)
        outputRing[(outputPos + j) % blockSamples] += -analysisWindow[j] * timeBuffer[n - p + j];
    for (std::uint64_t j = p; j < blockSamples; ++j)
        outputRing[(outputPos + j) % blockSamples] += analysisWindow[j] * timeBuffer[j - p];
}

// Wraps the double-precision transform in a float interface. The lengths set here fix how much
// forward and inverse copy: size samples and size / 2 bins.
void ReferencePitchShifter::DoubleTransform::resize(std::size_t size)
{
    fourier.resize(size);
    frameValues.resize(size);
    bins.resize(size / 2);
}

void ReferencePitchShifter::DoubleTransform::forward(const float* frame, Complex* spectrum)
{
    std::copy(frame, frame + frameValues.size(), frameValues.begin());
    fourier.forwardHalfBin(frameValues.data(), bins.data());
    for (std::size_t k = 0; k < bins.size(); ++k)
        spectrum[k] = { static_cast<float>(bins[k].real()), static_cast<float>(bins[k].imag()) };
}

void ReferencePitchShifter::DoubleTransform::inverse(const Complex* spectrum, float* frame)
{
    for (std::size_t k = 0; k < bins.size(); ++k)
        bins[k] = { spectrum[k].re, spectrum[k].im };
    fourier.inverseHalfBin(bins.data(), frameValues.data());
    for (std::size_t j = 0; j < frameValues.size(); ++j)
        frame[j] = static_cast<float>(frameValues[j]);
}

// ---- The block schedule ----

void ReferencePitchShifter::process(const float* input, float* output, int count)
{
    float callEnergy = 0.0f;
    for (int i = 0; i < count; ++i)
        callEnergy += input[i] * input[i];

    if (callEnergy < silenceEnergy)
    {
        // Silence is still processed until two block lengths of it have been counted, so that the
        // tail of earlier sound can leave the output ring.
        if (silenceCounter >= 2 * blockSamples)
            return passThrough(input, output, count);
        silenceCounter += static_cast<std::uint64_t>(count);
    }
    else
    {
        silenceFirst = true;
        silenceCounter = 0;
    }

    // Input is copied to the ring only when a block starts or the call ends, after earlier outputs
    // have been written, so input and output must not overlap.
    callInput = input;
    copied = 0;
    for (int i = 0; i < count; ++i)
    {
        if (samplesSinceLast >= interval)
        {
            startBlock(i);
            runBlock();
        }
        samplesSinceLast += 1;
        output[i] = readOutput();
        moveOutput(1);
    }
    copyInput(count);
    // Makes the last block's index relative to the next call. With an interval of 256 and calls of
    // 100 samples, a block at index 0 stands at -200 after two calls, and the next block, at index
    // 56, measures 56 + 200 = 256.
    prevInputOffset -= count;
}

void ReferencePitchShifter::copyInput(int toIndex)
{
    // Only the newest samples that a later analysis can reach are written; in a longer stretch the
    // older ones are skipped.
    const int n = std::min(toIndex - copied, static_cast<int>(blockSamples + interval));
    writeInput(callInput + (toIndex - n), static_cast<std::uint64_t>(n));
    copied = toIndex;
}

void ReferencePitchShifter::startBlock(int index)
{
    samplesSinceLast = 0;
    const int inputInterval = index - prevInputOffset;
    prevInputOffset = index;
    copyInput(index);
    // One sample of deviation is tolerated. Beyond that, the stored prevInput does not lie one
    // interval back and has to be computed again from the ring.
    reanalysePrev = std::abs(inputInterval - static_cast<int>(interval)) > 1;
    mappedFrequencies = !(transposeFactor == 1.0f);
    processFormants = formantCompensation && mappedFrequencies;
    timeFactor = static_cast<float>(interval) / static_cast<float>(std::max(1, inputInterval));
}

// Runs the steps in the order of their dependencies and counts them: 16 without mapping, 20 with
// transposition, 23 with formants as well, and 2 more when the previous frame is analysed again.
void ReferencePitchShifter::runBlock()
{
    int steps = 0;
    const auto run = [&steps](auto&& step)
    {
        step();
        ++steps;
    };

    if (reanalysePrev)
    {
        // Both analyses write to spectrum, so this result is moved to prevInput before the current
        // frame is analysed.
        run([this] { analyse(interval); });
        run(
            [this]
            {
                for (int b = 0; b < bands; ++b)
                    bandStates[static_cast<std::size_t>(b)].prevInput = spectrum[static_cast<std::size_t>(b)];
            });
    }
    run([this] { analyse(0); });
    run(
        [this]
        {
            for (int b = 0; b < bands; ++b)
                bandStates[static_cast<std::size_t>(b)].input = spectrum[static_cast<std::size_t>(b)];
        });

    run([this] { rotate(); });
    if (mappedFrequencies)
    {
        run([this] { computeEnergies(); });
        run([this] { smoothEnergies(); });
        run([this] { smoothEnergies(); });
        run([this] { findPeaks(); });
    }
    run([this] { mapOutputBands(); });
    if (processFormants)
    {
        run([this] { initialiseFormantMetric(); });
        run([this] { spreadFormantEnvelope(); });
        run([this] { correctFormantEnergies(); });
    }
    run([this] { predict(); });
    for (int eighth = 0; eighth < 8; ++eighth)
        run([this, eighth] { processEighth(eighth); });
    run([this] { copyPrevInput(); });

    run(
        [this]
        {
            for (int b = 0; b < bands; ++b)
                spectrum[static_cast<std::size_t>(b)] = bandStates[static_cast<std::size_t>(b)].output;
        });
    run([this] { synthesise(); });
    stepsOfLastBlock = steps;
}

void ReferencePitchShifter::passThrough(const float* input, float* output, int count)
{
    // Cleared once per silence, so that returning sound does not continue phases from before it.
    if (silenceFirst)
    {
        silenceFirst = false;
        clearBlockProgress();
        clearBandStates();
    }
    for (int i = 0; i < count; ++i)
        output[i] = input[i];
    // The ring keeps receiving input, so the first block after the silence analyses current
    // samples.
    callInput = input;
    copied = 0;
    copyInput(count);
}

void ReferencePitchShifter::clearBlockProgress()
{
    samplesSinceLast = none;
    reanalysePrev = false;
    mappedFrequencies = false;
    processFormants = false;
    timeFactor = 0.0f;
}

void ReferencePitchShifter::clearBandStates() { std::fill(bandStates.begin(), bandStates.end(), BandState {}); }

// ---- The spectral steps ----

float ReferencePitchShifter::mapFrequency(float f) const
{
    // Frequencies are scaled up to the limit and shifted by a constant above it, which leaves no
    // jump: with factor 2 and limit 0.1, 0.05 becomes 0.1, 0.1 becomes 0.2 and 0.3 becomes 0.4.
    if (f <= tonalityLimit)
        return f * transposeFactor;
    return f + (transposeFactor - 1.0f) * tonalityLimit;
}

// Turns the last output and the previous input forward by the phase each band's centre gains over
// one interval. What then remains between prevInput and input is a partial's deviation from that
// centre, which predict applies to the output.
void ReferencePitchShifter::rotate()
{
    const float n = static_cast<float>(transformSize);
    const float i = static_cast<float>(interval);
    Complex rot = unit(twoPi * i * 0.5f / n);
    const Complex advance = unit(twoPi * i * (1.5f / n - 0.5f / n));
    for (auto& band : bandStates)
    {
        band.output = band.output * rot;
        band.prevInput = band.prevInput * rot;
        rot = rot * advance;
    }
}

void ReferencePitchShifter::computeEnergies()
{
    for (int b = 0; b < bands; ++b)
    {
        auto& band = bandStates[static_cast<std::size_t>(b)];
        band.inputEnergy = squaredMagnitude(band.input);
        energy[static_cast<std::size_t>(b)] = band.inputEnergy;
        smoothedEnergy[static_cast<std::size_t>(b)] = energy[static_cast<std::size_t>(b)];
    }
    // Smoothing starts from 0 at the top band; the second smoothEnergies call continues from the
    // value the first one ends with.
    smoothingCarry = 0.0f;
}

void ReferencePitchShifter::smoothEnergies()
{
    // With a transform four times the interval, slew is 1/3: v moves a third of the way to each
    // band's energy. Running down and then up spreads energy to both sides.
    const float slew = 1.0f / (0.5f * (static_cast<float>(transformSize) / static_cast<float>(interval)) + 1.0f);
    float v = smoothingCarry;
    for (int b = bands - 1; b >= 0; --b)
    {
        v = v + (smoothedEnergy[static_cast<std::size_t>(b)] - v) * slew;
        smoothedEnergy[static_cast<std::size_t>(b)] = v;
    }
    for (int b = 0; b < bands; ++b)
    {
        v = v + (smoothedEnergy[static_cast<std::size_t>(b)] - v) * slew;
        smoothedEnergy[static_cast<std::size_t>(b)] = v;
    }
    smoothingCarry = v;
}

void ReferencePitchShifter::findPeaks()
{
    const float n = static_cast<float>(transformSize);
    const auto above = [this](int b)
    { return energy[static_cast<std::size_t>(b)] > smoothedEnergy[static_cast<std::size_t>(b)]; };
    peaks.clear();
    int b = 0;
    while (b < bands)
    {
        if (!above(b))
        {
            ++b;
            continue;
        }
        float weighted = 0.0f;
        float sum = 0.0f;
        for (; b < bands && above(b); ++b)
        {
            weighted += static_cast<float>(b) * energy[static_cast<std::size_t>(b)];
            sum += energy[static_cast<std::size_t>(b)];
        }
        // The run's centre of energy: energies 1 and 3 in bands 10 and 11 give 10.75. Band centres
        // lie half a bin up, so factor 2 below the limit maps it to 11.25 * 2 - 0.5 = 22. The sum
        // cannot be 0, since each band in the run exceeds a smoothed value of at least 0.
        const float inputBin = weighted / sum;
        const float f = mapFrequency((inputBin + 0.5f) / n);
        peaks.push_back({ inputBin, f * n - 0.5f });
    }
}

void ReferencePitchShifter::mapOutputBands()
{
    auto& map = outputMap;
    const auto at = [](int b) { return static_cast<std::size_t>(b); };
    if (!mappedFrequencies)
    {
        for (int b = 0; b < bands; ++b)
        {
            auto& band = bandStates[at(b)];
            // computeEnergies does not run for an unmapped block, so the energies that predict
            // needs are set here.
            band.inputEnergy = squaredMagnitude(band.input);
            map[at(b)] = { static_cast<float>(b), 1.0f };
        }
        return;
    }

    if (peaks.empty())
    {
        for (int b = 0; b < bands; ++b)
            map[at(b)] = { static_cast<float>(b), 1.0f };
        return;
    }

    // Bands below the first peak keep that peak's offset. If input 10.75 goes to 22, band 20 reads
    // from 8.75, and bands that end up at -1 or lower read 0.
    const auto& first = peaks.front();
    for (int b = 0; b < boundedBand(std::ceil(first.outputBin), bands); ++b)
        map[at(b)] = { static_cast<float>(b) + (first.inputBin - first.outputBin), 1.0f };

    for (std::size_t k = 0; k + 1 < peaks.size(); ++k)
    {
        const auto& p = peaks[k];
        const auto& n = peaks[k + 1];
        const float span = n.outputBin - p.outputBin;
        const float offset = p.inputBin - p.outputBin;
        const float change = (n.inputBin - n.outputBin) - offset;
        const int end = boundedBand(std::ceil(n.outputBin), bands);
        for (int b = boundedBand(std::ceil(p.outputBin), bands); b < end; ++b)
        {
            const float x = (static_cast<float>(b) - p.outputBin) * (1.0f / span);
            // Eases from one peak's offset to the next and stores the slope as the gradient. If
            // inputs 10.25 and 20.25 go to 21 and 41, the change is -10 over a span of 20, so band
            // 31 has x = 0.5, reads from 31 - 10.75 - 5 = 15.25 and has gradient 0.25.
            map[at(b)] = { static_cast<float>(b) + offset + change * (x * x) * (3.0f - 2.0f * x),
                           1.0f + 6.0f * x * (1.0f - x) * change / span };
        }
    }

    const auto& last = peaks.back();
    // Truncating instead of rounding up also gives the band just under the last peak that peak's
    // own offset, replacing the entry from the loop above.
    for (int b = boundedBand(std::trunc(last.outputBin), bands); b < bands; ++b)
        map[at(b)] = { static_cast<float>(b) + (last.inputBin - last.outputBin), 1.0f };
}

void ReferencePitchShifter::initialiseFormantMetric()
{
    std::fill(formantMetric.begin(), formantMetric.end(), 0.0f);
    for (int b = 0; b < bands; ++b)
        formantMetric[static_cast<std::size_t>(b)] = bandStates[static_cast<std::size_t>(b)].inputEnergy;
    // Expressed as a band position: a base of 0.01 with a transform of 6144 gives 60.94.
    freqEstimate = static_cast<float>(transformSize) * formantBase - 0.5f;
    if (!(formantBase > 0.0f))
        freqEstimate = estimateFrequency();
}

void ReferencePitchShifter::spreadFormantEnvelope()
{
    // The maximum passes spread each peak to both sides, losing this factor per band, so that gaps
    // between harmonics fill up. An estimate of 60 bands gives 1 - 1/31, about 0.97, and one of 10
    // bands gives 1 - 1/6, about 0.83.
    const float decay = 1.0f - 1.0f / (0.5f * freqEstimate + 1.0f);
    // With no fundamental to bridge (a decay of 0 or less) the envelope is the energies themselves;
    // the minimum passes would multiply by an infinite or negative growth.
    if (!(decay > 0.0f))
        return;
    auto& m = formantMetric;
    float v = 0.0f;
    const auto maximumPass = [&](int b)
    {
        v = std::max(v * decay, m[static_cast<std::size_t>(b)]);
        m[static_cast<std::size_t>(b)] = v;
    };
    for (int repetition = 0; repetition < 2; ++repetition)
    {
        for (int b = bands - 1; b >= 0; --b)
            maximumPass(b);
        for (int b = 0; b < bands; ++b)
            maximumPass(b);
    }
    const float growth = 1.0f / decay;
    const auto minimumPass = [&](int b)
    {
        v = std::min(v * growth, m[static_cast<std::size_t>(b)]);
        m[static_cast<std::size_t>(b)] = v;
    };
    for (int repetition = 0; repetition < 2; ++repetition)
    {
        for (int b = bands - 1; b >= 0; --b)
            minimumPass(b);
        for (int b = 0; b < bands; ++b)
            minimumPass(b);
    }
}

// Scales each input band by the envelope at its destination over the envelope at its origin, so
// that a moved partial takes the level belonging to its new place. Moving from an envelope of 4 to
// one of 1 quarters the energy. Destinations below 0 get none.
void ReferencePitchShifter::correctFormantEnergies()
{
    const float n = static_cast<float>(transformSize);
    const int metricCount = bands + 2;
    for (int b = 0; b < bands; ++b)
    {
        const float f = mapFrequency((static_cast<float>(b) + 0.5f) / n);
        const float s = n * f - 0.5f;
        float e = 0.0f;
        if (!(s < 0.0f))
            e = interpolate<float>(std::min(s, static_cast<float>(bands)), metricCount,
                                   [this](int i) { return formantMetric[static_cast<std::size_t>(i)]; });
        auto& band = bandStates[static_cast<std::size_t>(b)];
        band.inputEnergy = band.inputEnergy * e / (formantMetric[static_cast<std::size_t>(b)] + 1e-30f);
    }
}

float ReferencePitchShifter::estimateFrequency()
{
    const auto m = [this](int i) { return formantMetric[static_cast<std::size_t>(i)]; };
    int best = 0;
    int second = 0;
    int third = 0;
    for (int i = 1; i <= bands - 2; ++i)
    {
        const float value = m(i);
        // On a plateau only the last band passes, so equal neighbours are not ranked twice.
        if (!(m(i - 1) <= value && m(i + 1) < value))
            continue;
        if (value > m(third))
        {
            if (value > m(second))
            {
                third = second;
                if (value > m(best))
                {
                    second = best;
                    best = i;
                }
                else
                    second = i;
            }
            else
                third = i;
        }
    }

    const float peak = m(best);
    const auto fold = [&best](int other)
    {
        // The lower bound keeps d above 0, so the remainder is always defined.
        const int d = std::abs(best - other);
        if (best / 8 < d && d < 7 * best / 8)
            best = best % d;
    };
    if (static_cast<double>(m(second)) > 0.1 * static_cast<double>(peak))
    {
        fold(second);
        if (static_cast<double>(m(third)) > 0.01 * static_cast<double>(peak))
            fold(third);
    }

    // Two running averages whose ratio weights each block's band by its peak energy. From zero,
    // band 40 with peak 8 gives 80 / 2 = 40; band 60 with peak 8 next gives 180 / 3.5, about 51.4.
    freqEstimateWeight += (peak - freqEstimateWeight) * 0.25f;
    freqEstimateWeighted += (static_cast<float>(best) * peak - freqEstimateWeighted) * 0.25f;
    return freqEstimateWeighted / (freqEstimateWeight + 1e-30f);
}

float ReferencePitchShifter::inputEnergyAt(float position) const
{
    return interpolate<float>(position, bands,
                              [this](int i) { return bandStates[static_cast<std::size_t>(i)].inputEnergy; });
}

ReferencePitchShifter::Complex ReferencePitchShifter::inputAt(float position) const
{
    return interpolate<Complex>(position, bands,
                                [this](int i) { return bandStates[static_cast<std::size_t>(i)].input; });
}

ReferencePitchShifter::Complex ReferencePitchShifter::prevInputAlignedAt(float position) const
{
    // The rotation step advanced every band by the phase of its own centre, so two neighbours differ
    // by the phase one band's width gains over an interval (some 80 degrees). Blending them as they
    // are would tilt the measured phase advance toward the louder band and leave a transposed
    // partial cents off; each is first brought to the phase of the fractional position itself.
    if (!(position > -1.0f && position < static_cast<float>(bands)))
        return {};
    const float bandAngle = twoPi * static_cast<float>(interval) / static_cast<float>(transformSize);
    const float lower = std::floor(position);
    const int i = static_cast<int>(lower);
    const float t = position - lower;
    const auto prevAt = [this](int k)
    { return k >= 0 && k < bands ? bandStates[static_cast<std::size_t>(k)].prevInput : Complex {}; };
    // Band i lies t below the position and is turned forward; band i + 1 lies 1 - t above it and
    // is turned back.
    const Complex a = prevAt(i) * unit(bandAngle * t);
    const Complex b = prevAt(i + 1) * unit(bandAngle * (t - 1.0f));
    return lerp(a, b, t);
}

// Continues each band's rotated output by the phase change measured between the previous and
// current input at its mapped position, and stores the energy and input that processEighth needs.
// The old energy has to be read before it is replaced: dividing by the larger of the two keeps a
// sudden rise from inflating the prediction.
void ReferencePitchShifter::predict()
{
    for (int b = 0; b < bands; ++b)
    {
        const auto index = static_cast<std::size_t>(b);
        const BinMapEntry m = outputMap[index];
        auto& prediction = predictions[index];
        auto& band = bandStates[index];
        const float oldEnergy = prediction.energy;
        prediction.energy = inputEnergyAt(m.inputBin) * std::max(0.0f, m.freqGrad);
        prediction.input = inputAt(m.inputBin);
        const Complex prev = prevInputAlignedAt(m.inputBin);
        band.output = band.output * (prediction.input * conj(prev)) / (std::max(oldEnergy, prediction.energy) + 1e-15f);
    }
}

// The distance in bands to the far neighbours in processEighth: 6144 / 1440 is about 4.27 and
// gives 4.
int ReferencePitchShifter::maxStep() const
{
    return static_cast<int>(std::round(static_cast<float>(transformSize) / static_cast<float>(interval)));
}

// Up to 2 the factor is used as it is and no number is drawn. Above that it is spread evenly from
// 4 - g up to g, so g = 3 gives values between 1 and 3. Dropping 8 bits leaves 24, which a float
// holds exactly, so u stays below 1.
float ReferencePitchShifter::drawTimeFactor(float g)
{
    if (!(g > 2.0f))
        return g;
    const float u = static_cast<float>(static_cast<std::uint32_t>(random()) >> 8) * 0x1p-24f;
    return (4.0f - g) + u * (g - (4.0f - g));
}

// Settles the final phases of a run of bands from their neighbours. Each neighbour's output,
// turned by the phase step the input shows between the two, adds one vote, and louder bands weigh
// more. Lower neighbours are already final while higher ones still hold the value from predict, so
// the eighths must run in ascending order.
void ReferencePitchShifter::processEighth(int eighth)
{
    // Multiplying before dividing leaves no gap or overlap: 10 bands split at 0, 1, 2, 3, 5, 6, 7,
    // 8 and 10.
    const int begin = bands * eighth / 8;
    const int end = bands * (eighth + 1) / 8;
    const float g = std::max(0.5f, timeFactor);
    const int step = maxStep();
    const auto at = [](int b) { return static_cast<std::size_t>(b); };
    const auto output = [&](int b) { return bandStates[at(b)].output; };
    const auto source = [&](int b) { return outputMap[at(b)].inputBin; };
    const auto predicted = [&](int b) { return predictions[at(b)].input; };

    for (int b = begin; b < end; ++b)
    {
        Complex acc {};
        if (b > 0)
        {
            const float tf = drawTimeFactor(g);
            Complex x = inputAt(source(b) - tf);
            acc = acc + output(b - 1) * predicted(b) * conj(x);
            if (b >= step)
            {
                x = inputAt(source(b) - static_cast<float>(step) * tf);
                acc = acc + output(b - step) * predicted(b) * conj(x);
            }
        }
        if (b < bands - 1)
        {
            const float tf = drawTimeFactor(g);
            Complex x = inputAt(source(b + 1) - tf);
            acc = acc + output(b + 1) * conj(predicted(b + 1)) * x;
            if (b < bands - step)
            {
                x = inputAt(source(b + step) - static_cast<float>(step) * tf);
                acc = acc + output(b + step) * conj(predicted(b + step)) * x;
            }
        }
        float n = squaredMagnitude(acc);
        // When the votes cancel or are missing, the band takes the phase of its mapped input; the
        // addend keeps the division below defined even if that is 0.
        if (n <= 1e-15f)
        {
            acc = predicted(b);
            n = squaredMagnitude(predicted(b)) + 1e-15f;
        }
        // Keeps the phase of acc and sets the energy: acc = 3 + 4i has n = 25, so an energy of 4
        // scales it by 0.4 to 1.2 + 1.6i.
        bandStates[at(b)].output = acc * std::sqrt(predictions[at(b)].energy / n);
    }
}

// Has to follow predict, which still needs the older spectrum. The next block uses these values
// unless it analyses the previous frame again.
void ReferencePitchShifter::copyPrevInput()
{
    for (auto& band : bandStates)
        band.prevInput = band.input;
}
