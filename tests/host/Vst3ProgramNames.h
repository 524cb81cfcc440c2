#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

// The names of the programs in the first program list of a loaded VST3 plug-in's component; empty
// when it has none (or is no VST3 plug-in). Read through the component's unit interface, as
// Steinberg's validator scans programs: JUCE's own hosting lists no programs unless the plug-in
// has a program parameter, which a single program does not get.
inline juce::StringArray vst3ProgramNames(juce::AudioPluginInstance& plugin)
{
    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions(visitor);
    if (visitor.component == nullptr)
        return {};

    Steinberg::Vst::IUnitInfo* units = nullptr;
    if (visitor.component->queryInterface(Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**>(&units)) !=
            Steinberg::kResultOk ||
        units == nullptr)
        return {};

    juce::StringArray names;
    Steinberg::Vst::ProgramListInfo list {};
    if (units->getProgramListCount() > 0 && units->getProgramListInfo(0, list) == Steinberg::kResultOk)
    {
        for (Steinberg::int32 i = 0; i < list.programCount; ++i)
        {
            Steinberg::Vst::String128 name {};
            if (units->getProgramName(list.id, i, name) == Steinberg::kResultOk)
                names.add(juce::String(
                    juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name))));
        }
    }
    units->release();
    return names;
}
