/*
 * Turns plain values and sample vectors into what a JUCE processor takes, and swaps the HOME
 * variable for the lifetime of one object.
 */
#include "ProcessorHarness.h"

#include "ParameterLookup.h"

#include <cstdlib>

namespace ProcessorHarness
{
void setParameter(BrantavoxAudioProcessor& processor, const char* id, float value)
{
    auto& parameter = parameterOf(processor.parameters, id);
    parameter.setValueNotifyingHost(parameter.convertTo0to1(value));
}

juce::AudioBuffer<float> toBuffer(const std::vector<std::vector<float>>& channels)
{
    // The first channel sets the length for all, so no other may be shorter.
    const int samples = channels.empty() ? 0 : static_cast<int>(channels.front().size());
    juce::AudioBuffer<float> buffer(static_cast<int>(channels.size()), samples);
    for (size_t ch = 0; ch < channels.size(); ++ch)
        buffer.copyFrom(static_cast<int>(ch), 0, channels[ch].data(), samples);
    return buffer;
}

TemporaryHome::TemporaryHome() : home(juce::File::createTempFile("home"))
{
    home.createDirectory();
    if (const char* previous = std::getenv("HOME"))
    {
        hadHome = true;
        // Copied, because the setenv below may invalidate the pointer from getenv.
        previousHome = previous;
    }
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    // Documents resolve through the XDG user-dirs file of the home folder: none here means ~/Documents.
    unsetenv("XDG_CONFIG_HOME");
}

TemporaryHome::~TemporaryHome()
{
    // A HOME that was not set is removed again, not left empty.
    if (hadHome)
        setenv("HOME", previousHome.toRawUTF8(), 1);
    else
        unsetenv("HOME");
    home.deleteRecursively();
}
} // namespace ProcessorHarness
