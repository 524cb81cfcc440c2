// The VST3 route: the three built bundles loaded through JUCE's VST3 hosting, as a real host
// sees them. A smaller grid than in process: the hosting layer adds cost to every block.

#include "ConformanceEnvironment.h"
#include "ConformanceScope.h"

#include "Vst3TestHost.h"

namespace
{
// The host of the check that runs now; bundles are loaded through it.
Vst3TestHost* currentHost = nullptr;

ConformanceSubject bundle(std::string name, const char* path, double latencySeconds, bool passesAudioUnchanged,
                          int parameterCount)
{
    return { std::move(name),
             [path](juce::String& error) -> std::unique_ptr<juce::AudioProcessor>
             {
                 if (currentHost == nullptr)
                 {
                     error = "no VST3 host is running";
                     return nullptr;
                 }
                 // The rate and block size here are only the instance's first guess; every check prepares it.
                 return currentHost->load(path, 44100.0, 512, error);
             },
             latencySeconds, passesAudioUnchanged, parameterCount };
}
} // namespace

const ConformanceScope& conformanceScope()
{
    static const ConformanceScope scope {
        "Vst3",
        {
            bundle("Quillotone", QUILLOTONE_VST3_PATH, 0.12, false, 14),
            bundle("Tavelin", TAVELIN_VST3_PATH, 0.0, true, 0),
            bundle("Sorvande", SORVANDE_VST3_PATH, 0.0, true, 0),
        },
        { 44100.0, 96000.0 },
        { 1, 64, 512, 4096 },
        false,
        false,
    };
    return scope;
}

bool runConformanceMessagesUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return currentHost != nullptr && currentHost->runMessageLoopUntil(condition, timeoutMs);
}

struct ConformanceEnvironment::Resources
{
    Vst3TestHost host;
};

ConformanceEnvironment::ConformanceEnvironment() : resources(std::make_unique<Resources>())
{
    currentHost = &resources->host;
}

ConformanceEnvironment::~ConformanceEnvironment() { currentHost = nullptr; }
