#pragma once

#include "ReferenceFourier.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

/*
  A second pitch shifter, written for tests only, to check the engine's whole PitchShifter against:
  the same phase vocoder done the plain way, one pass per step in the order the algorithm is
  defined, single-precision arithmetic in the order it is written, and nothing of the engine's code
  (its own Kaiser window, and by default a double-precision transform in place of the engine's
  RealFft). Every block is spent at its first output sample, sample by sample, exactly as the
  schedule reads.

  Where the two could part on purpose: the previous input is interpolated with both neighbours
  brought to the fractional position's phase (see prevInputAlignedAt), and a formant envelope
  without a fundamental to bridge (a decay of 0 or less) is the energies themselves.

  It allocates freely and is slow: for comparisons, never for audio.

    ReferencePitchShifter reference(seed);
    reference.configure(5292, 1323);
    reference.setTransposeFactor(1.018f, 1.0f);
    reference.process(input, output, count);
*/
class ReferencePitchShifter
{
public:
    // A complex value in single precision, its arithmetic written out in the plain four-product form.
    struct Complex
    {
        float re = 0.0f;
        float im = 0.0f;
    };

    // The half-bin-shifted real transform of the frames: spectrum[k] = sum over j of
    // frame[j] exp(-2 pi i j (k + 0.5) / size) for k < size / 2, and back, times size. The
    // reference's own works in double precision; a comparison may hand in another one to take the
    // transforms' rounding out of it.
    class Transform
    {
    public:
        virtual ~Transform() = default;
        virtual void resize(std::size_t size) = 0;
        virtual void forward(const float* frame, Complex* spectrum) = 0;
        virtual void inverse(const Complex* spectrum, float* frame) = 0;
    };

    explicit ReferencePitchShifter(std::uint32_t seed);

    // Analyses and synthesises with transform (which must outlive this object) from the next
    // configure on; nullptr returns to the reference's own.
    void useTransform(Transform* transform) { externalTransform = transform; }

    void configure(int blockSamples, int intervalSamples);
    void setTransposeFactor(float factor, float limit);
    void setFormantCompensation(bool on);
    void setFormantBase(float frequency);
    void process(const float* input, float* output, int count);
    void reset();

    int inputLatency() const { return static_cast<int>(blockSamples - windowPeak); }
    int outputLatency() const { return static_cast<int>(windowPeak); }
    int fftSize() const { return static_cast<int>(transformSize); }
    const std::vector<float>& window() const { return analysisWindow; }
    std::uint64_t windowPeakIndex() const { return windowPeak; }
    // The number of steps the latest block ran.
    int lastBlockSteps() const { return stepsOfLastBlock; }
    // The fundamental in bands that scaled the envelope in the latest block with formant steps.
    float lastFreqEstimate() const { return freqEstimate; }
    // The band outputs the latest block synthesised, fftSize() / 2 values.
    const std::vector<Complex>& lastSpectrum() const { return spectrum; }

    // The transform size for a block: 4 f m, f a power of two, m one of 1, 2, 3, 4, 5, 6, 8.
    static std::uint64_t fftSizeFor(std::uint64_t blockSamples);
    // The Kaiser window's Bessel function as a power series, stopping at the first term <= 1e-4.
    static double besselI0(double z);

private:
    struct BandState
    {
        Complex input;
        Complex prevInput;
        Complex output;
        float inputEnergy = 0.0f;
    };
    struct SpectralPeak
    {
        float inputBin = 0.0f;
        float outputBin = 0.0f;
    };
    struct BinMapEntry
    {
        float inputBin = 0.0f;
        float freqGrad = 0.0f;
    };
    struct BandPrediction
    {
        float energy = 0.0f;
        Complex input;
    };

    static constexpr std::uint64_t none = ~std::uint64_t { 0 };

    // The short-time transform.
    void buildWindow();
    void resetTransform(float weight);
    void addWindowProduct();
    void moveOutput(std::uint64_t count);
    float readOutput() const;
    void writeInput(const float* samples, std::uint64_t count);
    void analyse(std::uint64_t samplesInPast);
    void synthesise();

    // The block schedule.
    void copyInput(int toIndex);
    void startBlock(int index);
    void runBlock();
    void passThrough(const float* input, float* output, int count);
    void clearBlockProgress();
    void clearBandStates();

    // The spectral steps, in the order a block runs them.
    void rotate();
    void computeEnergies();
    void smoothEnergies();
    void findPeaks();
    void mapOutputBands();
    void initialiseFormantMetric();
    void spreadFormantEnvelope();
    void correctFormantEnergies();
    float estimateFrequency();
    void predict();
    void processEighth(int eighth);
    void copyPrevInput();

    float mapFrequency(float frequency) const;
    float drawTimeFactor(float g);
    int maxStep() const;
    float inputEnergyAt(float position) const;
    Complex inputAt(float position) const;
    Complex prevInputAlignedAt(float position) const;

    // Setters and switches.
    float transposeFactor = 1.0f;
    float tonalityLimit = 0.5f;
    bool formantCompensation = false;
    float formantBase = 0.0f;

    // Block progress.
    std::uint64_t samplesSinceLast = none;
    bool reanalysePrev = false;
    bool mappedFrequencies = false;
    bool processFormants = false;
    float timeFactor = 0.0f;
    int stepsOfLastBlock = 0;
    std::uint64_t silenceCounter = 0;
    bool silenceFirst = true;
    int prevInputOffset = -1;
    const float* callInput = nullptr;
    int copied = 0;

    // The short-time transform's state.
    std::uint64_t blockSamples = 0;
    std::uint64_t interval = 0;
    std::uint64_t transformSize = 0;
    std::uint64_t inputLength = 0;
    std::uint64_t inputPos = 0;
    std::uint64_t outputPos = 0;
    std::uint64_t windowPeak = 0;
    std::vector<float> inputRing;
    std::vector<float> outputRing;
    std::vector<float> windowProducts;
    std::vector<float> analysisWindow;
    std::vector<Complex> spectrum;
    std::vector<float> timeBuffer;
    // The reference's own transform, through ReferenceFourier in double precision.
    class DoubleTransform : public Transform
    {
    public:
        void resize(std::size_t size) override;
        void forward(const float* frame, Complex* spectrum) override;
        void inverse(const Complex* spectrum, float* frame) override;

    private:
        ReferenceFourier fourier;
        std::vector<double> frameValues;
        std::vector<ReferenceFourier::Complex> bins;
    };
    DoubleTransform ownTransform;
    Transform* externalTransform = nullptr;
    Transform* transform = &ownTransform;

    // The spectral state.
    int bands = 0;
    std::vector<BandState> bandStates;
    std::vector<SpectralPeak> peaks;
    std::vector<float> energy;
    std::vector<float> smoothedEnergy;
    std::vector<BinMapEntry> outputMap;
    std::vector<BandPrediction> predictions;
    std::vector<float> formantMetric;
    float smoothingCarry = 0.0f;
    float freqEstimate = 0.0f;
    float freqEstimateWeight = 0.0f;
    float freqEstimateWeighted = 0.0f;
    std::mt19937 random;
};
