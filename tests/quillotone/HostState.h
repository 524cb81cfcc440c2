#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The processor's state inside the state JUCE's VST3 hosting keeps for a plug-in, for tests that
// hand a loaded plug-in states a project could hold.
namespace HostState
{
// The processor's state tree inside a host state (JUCE's VST3 host keeps the component state base64 coded).
inline std::unique_ptr<juce::XmlElement> processorState(const juce::MemoryBlock& hostState)
{
    const auto outer =
        juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (outer == nullptr)
        return nullptr;
    const auto* component = outer->getChildByName("IComponent");
    juce::MemoryBlock bytes;
    if (component == nullptr || !bytes.fromBase64Encoding(component->getAllSubText()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary(bytes.getData(), static_cast<int>(bytes.getSize()));
}

// A host state like the given one whose component carries other processor state bytes.
inline juce::MemoryBlock withProcessorBytes(const juce::MemoryBlock& hostState, const juce::MemoryBlock& bytes)
{
    auto outer = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    auto* component = outer->getChildByName("IComponent");
    component->deleteAllTextElements();
    component->addTextElement(bytes.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary(*outer, result);
    return result;
}
} // namespace HostState
