#pragma once

#include "PendingMessages.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

// Runs the message loop on this thread (the message thread of an in-process test, which holds a
// juce::ScopedJuceInitialiser_GUI), so the processors' link timers fire as they do under a host.
//
//   runMessageLoopFor(std::chrono::milliseconds(600));                      // two timer ticks or more
//   ASSERT_TRUE(runMessageLoopUntil([&] { return processor.connected.load(); }, std::chrono::seconds(5)));

// Delivers messages until the condition holds or the timeout passed; true when it held.
inline bool runMessageLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return deliverMessagesUntil(condition, static_cast<int>(timeout.count()));
}

// Delivers messages for the given time.
inline void runMessageLoopFor(std::chrono::milliseconds duration)
{
    runMessageLoopUntil([] { return false; }, duration);
}

// JUCE starts its timer thread through a message. A test of the same program that started a timer
// while no message manager existed leaves a timer thread that never runs, so no timer of a later test
// would fire; JUCE's shutdown-time objects are dropped here, and the next timer makes a working one.
// Call it once the test's juce::ScopedJuceInitialiser_GUI exists, before any timer starts.
inline void startJuceTimersAfresh() { juce::DeletedAtShutdown::deleteAll(); }
