/*
 * Loads a VST3 bundle's module with dlopen, looks up the exported prefix setter in it and calls
 * it, so the bundle's own link code names its shared records under a test's prefix.
 * ScopedBundleRecordNames does this for a list of bundles and also sets the prefix in this
 * process. It removes the song and MIDI records once the prefix is set and again at the end,
 * before clearing the prefix, because removal has to act on the prefixed names.
 */
#include "BundleRecordNames.h"

#include "MidiRecord.h"
#include "SharedMemory.h"
#include "SongRecord.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace
{
// The link code's prefix setter, void setSharedMemoryNamePrefix(const char*), by its exported name.
constexpr const char* prefixSetterSymbol = "_Z25setSharedMemoryNamePrefixPKc";

juce::File moduleOfBundle(const juce::String& bundlePath)
{
    // The search is recursive because the .so sits in a subfolder of Contents. An empty File
    // stands for no match, and setPrefix() rejects it through existsAsFile().
    const auto found = juce::File(bundlePath).getChildFile("Contents").findChildFiles(juce::File::findFiles, true, "*.so");
    return found.isEmpty() ? juce::File() : found.getFirst();
}

void removeRecords() noexcept
{
    removeSharedMemory(songRecordName);
    removeSharedMemory(midiRecordName);
}
} // namespace

namespace BundleRecordNames
{
bool setPrefix(const juce::String& bundlePath, const char* prefix)
{
    const auto module = moduleOfBundle(bundlePath);
    if (! module.existsAsFile())
        return false;

    // Deliberately never closed: the host's own load must find this module, prefix and all.
    void* handle = dlopen(module.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return false;

    using Setter = void (*)(const char*);
    auto setter = reinterpret_cast<Setter>(dlsym(handle, prefixSetterSymbol));
    if (setter == nullptr)
        return false;

    setter(prefix);
    return true;
}

std::string uniquePrefix(const char* tag)
{
    static std::atomic<unsigned> made { 0 };
    // With tag "b" the longest result is 5 + 10 + 1 + 1 + 10 + 1 = 28 characters plus the
    // terminator. A long tag would make snprintf cut off the counter that keeps prefixes distinct.
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "qtest%d-%s%u-", static_cast<int>(getpid()), tag, made++);
    return prefix;
}
} // namespace BundleRecordNames

ScopedBundleRecordNames::ScopedBundleRecordNames(std::initializer_list<juce::String> bundlePaths)
    : namePrefix(BundleRecordNames::uniquePrefix("b"))
{
    setSharedMemoryNamePrefix(namePrefix.c_str());
    removeRecords();
    // setPrefix() stands left of &&, so each bundle is still tried after an earlier one failed.
    for (const auto& bundle : bundlePaths)
        allSet = BundleRecordNames::setPrefix(bundle, namePrefix.c_str()) && allSet;
}

ScopedBundleRecordNames::~ScopedBundleRecordNames()
{
    removeRecords();
    setSharedMemoryNamePrefix("");
}
