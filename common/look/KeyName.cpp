#include "KeyName.h"

#include <array>

namespace
{
// Sharps only, as every panel of the suite writes them.
constexpr std::array<const char*, 12> noteNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
} // namespace

juce::String keyName(int root, bool minor)
{
    if (root < 0)
        return "--";

    const int pitchClass = ((root % 12) + 12) % 12;
    return juce::String(noteNames[static_cast<std::size_t>(pitchClass)]) + (minor ? " min" : " maj");
}
