#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <string>

// Gives the shared records private names in this process and in VST3 bundles loaded into it, so a
// test never meets the records of the user's running instances nor those of other tests.
//
// A bundle carries its own copy of the suite's link code, with its own name prefix; the prefix
// has to be set in that copy before the host creates the first instance, whose constructor opens
// the records. The bundle's module is therefore loaded here first and stays loaded, so the host's
// later load finds the same module with the prefix already set.
//
//   BundleRecordNames names({ TAVELIN_VST3_PATH });   // before host.load(...)
namespace BundleRecordNames
{
// Sets prefix in the link code of the bundle's module; false when the module or its setter was not found.
bool setPrefix(const juce::String& bundlePath, const char* prefix);

// A prefix no other process uses: "qtest<pid>-<tag>-".
std::string uniquePrefix(const char* tag);
} // namespace BundleRecordNames

// For the lifetime of a test: a unique prefix in this process and in every given bundle, and
// both record objects removed under it before and after.
class ScopedBundleRecordNames
{
public:
    // Sets the prefix here and in each bundle; check ok() before loading any of them.
    ScopedBundleRecordNames(std::initializer_list<juce::String> bundlePaths);
    ~ScopedBundleRecordNames();

    ScopedBundleRecordNames(const ScopedBundleRecordNames&) = delete;
    ScopedBundleRecordNames& operator=(const ScopedBundleRecordNames&) = delete;

    // True when every bundle took the prefix.
    bool ok() const noexcept { return allSet; }

    // The prefix in use.
    const std::string& prefix() const noexcept { return namePrefix; }

private:
    std::string namePrefix;
    bool allSet = true;
};
