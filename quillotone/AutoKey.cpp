#include "BrantavoxAudioProcessor.h"

#include "KeyFinder.h"
#include "NoteNumbers.h"
#include "ParameterIds.h"
#include "SongKey.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// Less than this much singing is too little to judge a key from.
constexpr float minimumSungSeconds = 2.0f;

constexpr int majorScaleIndex = 1;
constexpr int minorScaleIndex = 2;

juce::String keyText(int root, bool minor)
{
    return juce::String(pitchClassName(root)) + (minor ? " minor" : " major");
}
} // namespace

void BrantavoxAudioProcessor::updateKeyHistogram(int n) noexcept
{
    // Only the pitch held at the end of the chunk counts, for the whole chunk.
    const float hz = engine.getDetectedPitch();
    if (!engine.isVoiced() || !(hz > 0.0f) || !std::isfinite(hz))
        return;

    const int pitchClass = pitchClassOf(std::lround(midiNoteOf(hz)));
    const float seconds = static_cast<float>(n) / static_cast<float>(sampleRate);

    const juce::SpinLock::ScopedTryLockType lock(keyHistogramLock);
    if (!lock.isLocked())
        return;

    pitchClassSeconds[pitchClass] += seconds;
    pitchClassTotalSeconds = pitchClassTotalSeconds.load() + seconds;
}

AutoKeyResult BrantavoxAudioProcessor::findKey()
{
    AutoKeyResult result;

    // The listener hears the whole song, so its key wins over the singing, "auto" on or off. A root
    // outside 0..11 is no key, as for the tuning itself: it would set one key and name another.
    const int songRoot = songKeyRoot;
    if (songConnected && isSongKeyRoot(songRoot))
    {
        result.found = true;
        result.fromSong = true;
        result.root = songRoot;
        result.minor = songKeyMinor;
    }
    else
    {
        std::array<float, 12> sung {};
        {
            const juce::SpinLock::ScopedLockType lock(keyHistogramLock);
            std::copy(std::begin(pitchClassSeconds), std::end(pitchClassSeconds), sung.begin());
        }

        if (pitchClassTotalSeconds < minimumSungSeconds)
        {
            result.message = "Sing a few lines first, then press Auto Key again.";
            return result;
        }

        int32_t root = 0, minor = 0;
        if (!KeyFinder::estimateKey(sung, root, minor))
        {
            result.message = "Couldn't hear enough notes yet. Keep singing.";
            return result;
        }

        result.found = true;
        result.root = root;
        result.minor = minor == 1;
    }

    if (auto* rootChoice = dynamic_cast<juce::AudioParameterChoice*>(parameters.getParameter(ParameterIds::root)))
        *rootChoice = std::clamp(static_cast<int>(result.root), 0, 11);
    if (auto* scaleChoice = dynamic_cast<juce::AudioParameterChoice*>(parameters.getParameter(ParameterIds::scale)))
        *scaleChoice = result.minor ? minorScaleIndex : majorScaleIndex;

    autoKeyRoot = result.root;
    autoKeyMinor = result.minor;
    autoKeyFromSong = result.fromSong;

    result.message = "Key found: " + keyText(result.root, result.minor) +
                     (result.fromSong ? " (from the song)" : " (from your singing)");
    return result;
}

void BrantavoxAudioProcessor::resetKeyListening()
{
    const juce::SpinLock::ScopedLockType lock(keyHistogramLock);
    std::fill(std::begin(pitchClassSeconds), std::end(pitchClassSeconds), 0.0f);
    pitchClassTotalSeconds = 0.0f;
}

juce::String BrantavoxAudioProcessor::getAutoKeyText() const
{
    const int root = autoKeyRoot;
    return root < 0 ? juce::String() : keyText(root, autoKeyMinor);
}
