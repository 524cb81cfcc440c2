#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <sanitizer/rtsan_interface.h>

#include <atomic>
#include <functional>
#include <thread>

// JUCE's own loop step (declared by JUCE's message manager, defined for every desktop platform).
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

// Helpers of the RealtimeSanitizer checks: a real-time context, a host's audio thread beside the
// message thread, and parameter automation as a VST3 wrapper delivers it.

// Runs work in a real-time context: RealtimeSanitizer ends the run at the first allocation, free,
// lock or blocking system call made inside it, by our code or by anything it calls.
template <typename Work>
void inRealtimeContext(Work& work) [[clang::nonblocking]]
{
    work();
}

// Delivers the messages waiting on this (the message) thread's queue for about ms milliseconds.
inline void serveMessages(int ms)
{
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    do
    {
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
        juce::Thread::sleep(1);
    } while (juce::Time::getMillisecondCounter() < until);
}

// Runs audioThread on a thread of its own, as a host's audio thread, while the calling thread
// serves JUCE's message loop (timers, asynchronous updates) until audioThread has returned.
inline void runBesideMessageThread(const std::function<void()>& audioThread)
{
    std::atomic<bool> finished { false };
    std::thread audio(
        [&]
        {
            audioThread();
            finished = true;
        });
    while (!finished)
        serveMessages(5);
    audio.join();
}

// One host process call the way JUCE's plug-in wrappers make it: under the processor's callback
// lock, and not at all while the processor has processing suspended. The lock and the check are
// the wrapper's, outside the checked context; work (the processor's own calls) runs inside it.
template <typename Work>
void processAsWrapper(juce::AudioProcessor& processor, Work& work)
{
    const juce::ScopedLock wrapperLock(processor.getCallbackLock());
    if (!processor.isSuspended())
        inRealtimeContext(work);
}

// A parameter of a processor by its identifier; null when there is none.
inline juce::RangedAudioParameter* parameterWithId(juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter); ranged && ranged->paramID == id)
            return ranged;
    return nullptr;
}
