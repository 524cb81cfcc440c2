#include "BrantavoxAudioProcessor.h"

#include <cmath>

void BrantavoxAudioProcessor::updateKeyHistogram(int n) noexcept
{
    // Only the pitch held at the end of the chunk counts, for the whole chunk.
    const float hz = engine.getDetectedPitch();
    if (! engine.isVoiced() || ! (hz > 0.0f))
        return;

    const float note = 12.0f * std::log2(hz / 440.0f) + 69.0f;
    const int pitchClass = ((static_cast<int>(std::lround(note)) % 12) + 12) % 12;
    const float seconds = static_cast<float>(n) / static_cast<float>(sampleRate);

    const juce::SpinLock::ScopedTryLockType lock(keyHistogramLock);
    if (! lock.isLocked())
        return;

    pitchClassSeconds[pitchClass] += seconds;
    pitchClassTotalSeconds = pitchClassTotalSeconds.load() + seconds;
}
