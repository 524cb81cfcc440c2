// The in-process route: each program links one product's processor library (the products each
// define the plug-in entry point, so no program can hold two of them) and makes it directly.

#include "ConformanceEnvironment.h"
#include "ConformanceScope.h"
#include "PendingMessages.h"

#if CONFORMANCE_QUILLOTONE
#include "BrantavoxAudioProcessor.h"
#endif
#if CONFORMANCE_TAVELIN
#include "TavelinAudioProcessor.h"
#endif
#if CONFORMANCE_SORVANDE
#include "SorvandeAudioProcessor.h"
#endif

namespace
{
// Only the factory depends on Processor; the checks reach every product through the
// juce::AudioProcessor base.
template <typename Processor>
ConformanceSubject subject(std::string name, double latencySeconds, bool passesAudioUnchanged, int parameterCount)
{
    // The values are positional and must follow the member order of ConformanceSubject. The
    // factory leaves error unset, as it has no failure of its own to report.
    return { std::move(name), [](juce::String&) { return std::unique_ptr<juce::AudioProcessor>(new Processor()); },
             latencySeconds, passesAudioUnchanged, parameterCount };
}
} // namespace

const ConformanceScope& conformanceScope()
{
    // Built on the first call and kept until the program ends, so the subject references held by
    // the fixtures stay valid. A latency of 0.12 s means 5292 samples at 44100 Hz. Keep the
    // largest block size last: the grid test takes back() as its largest prepared size.
    static const ConformanceScope scope {
        "InProcess",
        {
#if CONFORMANCE_QUILLOTONE
            subject<BrantavoxAudioProcessor>("Quillotone", 0.12, false, 14),
#endif
#if CONFORMANCE_TAVELIN
            subject<TavelinAudioProcessor>("Tavelin", 0.0, true, 0),
#endif
#if CONFORMANCE_SORVANDE
            subject<SorvandeAudioProcessor>("Sorvande", 0.0, true, 0),
#endif
        },
        { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 },
        { 1, 16, 64, 256, 512, 1024, 4096 },
        true,
        true,
    };
    return scope;
}

bool runConformanceMessagesUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return deliverMessagesUntil(condition, timeoutMs);
}

struct ConformanceEnvironment::Resources
{
    // Keeps JUCE's message manager alive exactly as long as the environment.
    juce::ScopedJuceInitialiser_GUI juce;
};

ConformanceEnvironment::ConformanceEnvironment() : resources(std::make_unique<Resources>()) {}
// Defaulted here because unique_ptr needs the complete Resources to delete it.
ConformanceEnvironment::~ConformanceEnvironment() = default;
