#pragma once

// Runs the message loop's work in a test, on the thread that owns the message manager (hold a
// juce::ScopedJuceInitialiser_GUI): async updates, timer callbacks that are due, posted calls.
//
//     processor.setParameter...;          // posts an async update
//     deliverPendingMessages();           // the update has run
//     EXPECT_TRUE(deliverMessagesUntil([&] { return processor.linked(); }, 2000));

#include <functional>

// Delivers every message already posted to this thread's queue, as the message loop would, and
// returns when none is left.
void deliverPendingMessages();

// Delivers messages as they arrive until `condition` holds (checked after each round) or
// `timeoutMs` has passed; returns whether it held.
bool deliverMessagesUntil(const std::function<bool()>& condition, int timeoutMs);
