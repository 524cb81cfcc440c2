/*
 * Checks deliverPendingMessages, which empties the message queue, and deliverMessagesUntil, which
 * keeps delivering until a condition holds or time runs out. The test body runs on the message
 * thread, so a posted callback waits until one of these is called. The last two tests cover wrong
 * use: another thread, and no message manager at all.
 */
#include "PendingMessages.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>

namespace
{
class PendingMessages : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

struct CountedUpdate : juce::AsyncUpdater
{
    void handleAsyncUpdate() override { ++count; }
    int count = 0;
};

void deliverOnAnotherThread()
{
    // Joined at once, so the failure has been reported before this returns.
    std::thread([] { deliverPendingMessages(); }).join();
}
} // namespace

TEST_F(PendingMessages, DeliversAnAsyncUpdateOnlyWhenAsked)
{
    CountedUpdate update;
    update.triggerAsyncUpdate();
    EXPECT_EQ(update.count, 0);
    deliverPendingMessages();
    EXPECT_EQ(update.count, 1);
    // The update was used up by the first delivery, so the count stays at 1.
    deliverPendingMessages();
    EXPECT_EQ(update.count, 1);
}

TEST_F(PendingMessages, DeliversMessagesPostedWhileDelivering)
{
    int delivered = 0;
    juce::MessageManager::callAsync(
        [&]
        {
            ++delivered;
            // Posted from inside a running callback, yet the same delivery has to run it too. Both
            // callbacks refer to the local counter, so neither may outlive the test.
            juce::MessageManager::callAsync([&] { ++delivered; });
        });
    deliverPendingMessages();
    EXPECT_EQ(delivered, 2);
}

TEST_F(PendingMessages, WaitsForATimerUntilItFires)
{
    struct OneShot : juce::Timer
    {
        void timerCallback() override
        {
            fired = true;
            stopTimer();
        }
        bool fired = false;
    } timer;
    timer.startTimer(20);
    // The 5000 ms are only an upper limit; the wait ends once the 20 ms timer has fired.
    EXPECT_TRUE(deliverMessagesUntil([&] { return timer.fired; }, 5000));
}

TEST_F(PendingMessages, GivesUpAfterTheTimeout)
{
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_FALSE(deliverMessagesUntil([] { return false; }, 40));
    // Unsigned subtraction gives the right span even if the millisecond counter wraps round in
    // between.
    EXPECT_GE(juce::Time::getMillisecondCounter() - start, 40u);
}

TEST_F(PendingMessages, FailsTheTestOffTheMessageThread)
{
    // The failure is raised on the other thread, which the plain EXPECT_NONFATAL_FAILURE does not
    // watch.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(deliverOnAnotherThread(), "on the message thread");
}

// No fixture, hence no JUCE initialiser and no message manager.
TEST(PendingMessagesWithoutJuce, FailTheTest)
{
    EXPECT_NONFATAL_FAILURE(deliverPendingMessages(), "juce::MessageManager");
}
