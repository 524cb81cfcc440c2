#include "PendingMessages.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// JUCE's own message-loop step: declared inside JUCE's message manager rather than in a header,
// defined for every desktop platform. Without modal loops it is the only way to run one round of
// the loop from a test.
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

void deliverPendingMessages()
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || !messages->isThisTheMessageThread())
    {
        ADD_FAILURE() << "messages can only be delivered on the message thread of a live juce::MessageManager";
        return;
    }
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

bool deliverMessagesUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(juce::jmax(0, timeoutMs));
    for (;;)
    {
        deliverPendingMessages();
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep(1);
    }
}
