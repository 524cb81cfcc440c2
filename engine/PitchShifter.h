#pragma once

#include "Stft.h"

struct BandColumns;

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

/*
  A short-time Fourier phase vocoder that transposes one channel by a factor without changing its
  length, optionally keeping the input's spectral envelope (its formants) in place.

  Every interval output samples a block starts: the newest input frame is analysed, the spectral
  steps map each output band to the input band that feeds it, predict its energy and phase from the
  previous block and lock its phase to its neighbours, and the result is overlap-added into the
  output. The whole block runs at its first output sample, so the schedule depends only on the
  sample count, never on how the caller splits its calls. The output is the input delayed by
  exactly one block (inputLatency() + outputLatency()).

  Frequencies are in cycles per sample (0.5 is Nyquist); band k is centred on (k + 0.5) / fftSize.
  A stretch of near-silent calls longer than two blocks is passed through undelayed and unprocessed.

  configure allocates; after it process, reset and the setters allocate nothing and take no lock.
*/
class PitchShifter
{
public:
    // Where the current block stands; its switches are fixed when it starts.
    struct BlockProgress
    {
        // The value of samplesSinceLast that makes the next output sample start a block.
        static constexpr std::uint64_t none = ~std::uint64_t { 0 };

        std::uint64_t samplesSinceLast = none;
        std::uint64_t steps = 0;
        std::uint64_t step = 0;
        bool reanalysePrev = false;
        bool mappedFrequencies = false;
        bool processFormants = false;
        float timeFactor = 0.0f;
    };

    // One band's analysis of this block and the previous one, and its synthesis value.
    struct BandState
    {
        std::complex<float> input;
        std::complex<float> prevInput;
        std::complex<float> output;
        float inputEnergy = 0.0f;
    };

    // A spectral peak and the fractional band it moves to.
    struct SpectralPeak
    {
        float inputBin = 0.0f;
        float outputBin = 0.0f;
    };

    // The fractional input band that feeds an output band, and its rate of change per output band.
    struct BinMapEntry
    {
        float inputBin = 0.0f;
        float freqGrad = 0.0f;
    };

    // An output band's predicted energy and the input value interpolated at its source.
    struct BandPrediction
    {
        float energy = 0.0f;
        std::complex<float> input;
    };

    // An unconfigured shifter whose random generator is seeded from the platform's random device.
    PitchShifter();

    // An unconfigured shifter with a fixed random seed, for repeatable results.
    explicit PitchShifter(std::uint32_t seed);

    // Sizes everything for blocks of blockSamples started every intervalSamples (allocates).
    void configure(int blockSamples, int intervalSamples);

    // Multiplies frequencies up to tonalityLimit by factor and shifts those above by the same
    // amount as the limit; takes effect at the next block.
    void setTransposeFactor(float factor, float tonalityLimit) noexcept;

    // Whether the input's spectral envelope stays in place while the partials move; next block.
    void setFormantCompensation(bool on) noexcept;

    // The input's fundamental in cycles per sample, which sets the envelope's smoothing; 0 or less
    // lets the shifter estimate it from the spectrum.
    void setFormantBase(float frequency) noexcept;

    // Transposes count input samples into count output samples; output may be the input buffer.
    void process(const float* input, float* output, int count) noexcept;

    // Clears the signal history so the next output sample starts a fresh block.
    void reset() noexcept;

    // Samples from the newest input sample of a frame back to the window peak it is dated by.
    int inputLatency() const noexcept;

    // Samples from the window peak to the output; inputLatency() + outputLatency() is one block.
    int outputLatency() const noexcept;

    // The short-time transform, for inspection of its sizes and window.
    const Stft& getStft() const noexcept { return stft; }

    // The number of bands, fftSize / 2.
    int getBands() const noexcept { return bands; }

    // The state of the block most recently started.
    const BlockProgress& getBlockProgress() const noexcept { return blockProgress; }

    // The fundamental in bands that scaled the formant envelope of the latest block with formant steps.
    float getFreqEstimate() const noexcept { return freqEstimate; }

private:
    void startBlock(int index) noexcept;
    void runBlockStep(std::uint64_t step) noexcept;
    void copyInput(int toIndex) noexcept;
    void passThrough(const float* input, float* output, int count) noexcept;
    void clearBlockProgress() noexcept;
    void clearBandStates() noexcept;

    // Spectral steps of a block, in order.
    void computeStep(std::uint64_t k) noexcept;
    void computeBandRotations() noexcept;
    void updateEnergy(int pass) noexcept;
    float smoothingSlew() const noexcept;
    void findPeaks() noexcept;
    void setIdentityMap() noexcept;
    void updateOutputMap() noexcept;
    void updateFormants(int pass) noexcept;
    float estimateFrequency() noexcept;
    void predict() noexcept;
    void processEighth(int eighth) noexcept;
    void updatePhaseTurns(int begin, int end, float timeFactor, int maxStep) noexcept;
    void lockPhasesWithRandomSteps(int begin, int end, float timeFactor, int maxStep) noexcept;
    void copyPrevInput() noexcept;
    BandColumns bandColumns() noexcept;

    float drawTimeFactor(float factor) noexcept;
    std::uint32_t drawUniform() noexcept { return static_cast<std::uint32_t>(random()); }
    std::complex<float> inputAt(float position) const noexcept;

    BlockProgress blockProgress;
    std::uint64_t silenceCounter = 0;
    bool silenceFirst = true;
    float transposeFactor = 1.0f;
    float tonalityLimit = 0.5f;
    bool formantCompensation = false;
    Stft stft;
    int bands = 0;
    int prevInputOffset = -1;
    std::vector<BandState> bandStates;
    std::vector<SpectralPeak> peaks; // capacity for every run a spectrum can hold
    int peakCount = 0;
    std::vector<float> energy;
    std::vector<float> smoothedEnergy;
    std::vector<BinMapEntry> outputMap;
    std::vector<BandPrediction> predictions;
    // Per band, the cosine and sine of the phase its centre gains over an interval: the rotation
    // step's factors, which the prediction applies as it reads each band's output and previous input.
    std::vector<float> bandRotationRe;
    std::vector<float> bandRotationIm;
    // The energy smoother's response to a carried value, by distance (see smoothEnergies).
    std::vector<float> smoothingPowers;
    // Every band's centre frequency, the same in every block (see fillBandCentres).
    std::vector<float> bandCentres;
    // The prediction's copies of the band fields, one array per field (see predictBands).
    std::vector<float> bandColumnValues;
    // Per band, its prediction times the conjugate input one band (maxStep bands) below its source:
    // the phase corrections of the band eighths, worked out once per band when the time factor is fixed.
    std::vector<std::complex<float>> phaseTurnsOneBand;
    std::vector<std::complex<float>> phaseTurnsMaxStep;
    std::mt19937 random;
    std::uint64_t processSpectrumSteps = 0;
    float smoothingCarry = 0.0f;
    float freqEstimateWeighted = 0.0f;
    float freqEstimateWeight = 0.0f;
    float freqEstimate = 0.0f;
    std::vector<float> formantMetric;
    float formantBase = 0.0f;

    // The current process call's input and how much of it has reached the input ring.
    const float* callInput = nullptr;
    int copied = 0;
};
