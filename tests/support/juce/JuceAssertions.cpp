#include "JuceAssertions.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>

namespace
{
std::atomic<int> assertions { 0 };
std::atomic<bool> testsRunning { false };

// Tells the logger whether a failure can still reach the test results.
class TestProgramPhase : public ::testing::EmptyTestEventListener
{
    void OnTestProgramStart(const ::testing::UnitTest&) override { testsRunning = true; }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { testsRunning = false; }
};

class AssertionsFailTests : public juce::Logger
{
    void logMessage(const juce::String& message) override
    {
        if (!message.startsWith("JUCE Assertion failure"))
        {
            std::cerr << message << std::endl;
            return;
        }
        ++assertions;
        if (testsRunning)
        {
            ADD_FAILURE() << message;
            return;
        }
        std::cerr << message << " (outside any test)" << std::endl;
        std::_Exit(EXIT_FAILURE);
    }
};

// Installed before main and never destroyed: JUCE's leak detector reports from static destructors.
const bool installed = []
{
    juce::Logger::setCurrentLogger(new AssertionsFailTests());
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestProgramPhase());
    return true;
}();
} // namespace

int loggedJuceAssertions() { return installed ? assertions.load() : 0; }
