#include "JuceAssertions.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace
{
int before = 0;
}

TEST(JuceAssertions, ALoggedAssertionFailsTheRunningTest)
{
    before = loggedJuceAssertions();
    EXPECT_NONFATAL_FAILURE(juce::Logger::writeToLog("JUCE Assertion failure in Elsewhere.cpp:12"),
                            "JUCE Assertion failure in Elsewhere.cpp:12");
    EXPECT_EQ(loggedJuceAssertions(), before + 1);
}

TEST(JuceAssertions, OtherLogMessagesPass)
{
    before = loggedJuceAssertions();
    juce::Logger::writeToLog("a message that is no assertion");
    EXPECT_EQ(loggedJuceAssertions(), before);
}

#if JUCE_LOG_ASSERTIONS
// Only where JUCE's assertions are compiled in, as in the sanitizer tree.
TEST(JuceAssertions, AFailedJassertFailsTheRunningTest)
{
    EXPECT_NONFATAL_FAILURE(jassertfalse, "JUCE Assertion failure in JuceAssertionsTest.cpp");
}
#endif
