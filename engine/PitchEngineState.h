#pragma once

#include "Biquad.h"
#include "PitchFrame.h"
#include "PitchShifter.h"
#include "QueuedPitch.h"
#include "YinDetector.h"

#include <array>
#include <cstdint>
#include <vector>

// Everything a PitchEngine owns: rates and sizes, the detector and shifter, the detector ring,
// the queue of pending detections, this call's pitch frames, the settings and the pitch state.
// Detector samples are samples after decimation; input samples are at the engine's sample rate.
struct PitchEngineState
{
    // Capacity of the pending-detection queue and of the per-call frame list.
    static constexpr int queueCapacity = 64;
    static constexpr int maxFrames = 64;

    double sampleRate = 44100.0;   // input sample rate
    int decimation = 1;            // input samples per detector sample
    double detectorRate = 44100.0; // sampleRate / decimation
    int ringSize = 2304;           // detector ring length, twice the detector's window
    int hopSize = 256;             // detector samples between two analyses
    int subBlockSize = 256;        // hopSize x decimation: the largest piece handed to the shifter

    YinDetector detector;
    PitchShifter shifter;
    Biquad antiAlias;

    std::vector<float> ring;          // circular detector input
    std::vector<float> frameBuffer;   // the ring unrolled oldest-first for one analysis
    int ringPos = 0;                  // next write position in ring
    int hopCounter = 0;               // detector samples since the last analysis
    int decimationPhase = 0;          // input samples since the last kept one
    bool ringFull = false;            // the ring has been filled once
    std::int64_t detectorSamples = 0; // detector samples since the last reset: the detector's stream position

    std::array<PitchFrame, maxFrames> frames {}; // analyses of the current call
    int frameCount = 0;                          // used entries of frames
    std::int64_t callStartSample = 0;            // samplesIn at the start of the current call

    std::array<QueuedPitch, queueCapacity> pitchQueue {}; // detections waiting to be applied, circular
    int queueRead = 0;                                    // index of the oldest queued detection
    int queueCount = 0;                                   // queued detections
    std::int64_t samplesIn = 0;                           // input samples since the last reset

    // Settings, kept across resets.
    int root = 0;
    int scale = 0;
    float amount = 0.9f;
    float speedMs = 60.0f;
    bool preserveFormants = true;
    bool formantsApplied = true; // formant setting last handed to the shifter
    bool useSongKey = false;
    int songRoot = 0;
    bool songMinor = false;
    std::uint16_t chordMask = 0; // bit k set for pitch class k of the current chord
    bool chordLock = false;

    float detectedHz = 0.0f; // last voiced detection, kept while unvoiced
    bool voiced = false;     // the last analysis was voiced
    float currentHz = 0.0f;  // pitch of the detection now applied, 0 when unvoiced
    bool currentVoiced = false;
    float targetHz = 0.0f;   // target of the current detection, 0 when unvoiced
    float ratio = 1.0f;      // smoothed correction ratio handed to the shifter
    bool gateClosed = false; // while true every analysis counts as unvoiced
};
