/*
 * Checks that a JUCE assertion written to the log becomes a failure of the running test, and that
 * ToleratedJuceAssertions suspends this for named places. The tests write the assertion text
 * through juce::Logger themselves, so they work in builds without JUCE's assertions.
 * EXPECT_NONFATAL_FAILURE catches the failure they provoke and itself fails if none comes.
 */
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
    // A snapshot, so the test holds whatever number of assertions was logged earlier.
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

namespace
{
void logAssertionAt(const char* place) { juce::Logger::writeToLog(juce::String("JUCE Assertion failure in ") + place); }
} // namespace

TEST(JuceAssertions, ToleratesTheNamedPlacesWhileInScope)
{
    {
        // A place with a line number matches that line alone; a bare file name matches any line of
        // the file.
        const ToleratedJuceAssertions tolerated { "juce_XmlElement.cpp:72", "juce_ValueTree.cpp" };
        logAssertionAt("juce_XmlElement.cpp:72");
        logAssertionAt("juce_ValueTree.cpp:1014");
        EXPECT_EQ(tolerated.count(), 2);
        // Line numbers are compared whole: 72 covers neither 720 nor 7. Likewise a file name has
        // to end where the place's does, so the .bak file below is not covered.
        EXPECT_NONFATAL_FAILURE(logAssertionAt("juce_XmlElement.cpp:720"), "juce_XmlElement.cpp:720");
        EXPECT_NONFATAL_FAILURE(logAssertionAt("juce_XmlElement.cpp:7"), "juce_XmlElement.cpp:7");
        EXPECT_NONFATAL_FAILURE(logAssertionAt("juce_ValueTree.cpp.bak:1"), "juce_ValueTree.cpp.bak:1");
        // The three failures above were not tolerated and so do not count.
        EXPECT_EQ(tolerated.count(), 2);
    }
    EXPECT_NONFATAL_FAILURE(logAssertionAt("juce_XmlElement.cpp:72"), "juce_XmlElement.cpp:72");
}

#if JUCE_LOG_ASSERTIONS
// Only where JUCE's assertions are compiled in, as in the sanitizer tree.
TEST(JuceAssertions, AFailedJassertFailsTheRunningTest)
{
    EXPECT_NONFATAL_FAILURE(jassertfalse, "JUCE Assertion failure in JuceAssertionsTest.cpp");
}
#endif
