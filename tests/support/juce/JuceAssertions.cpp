#include "JuceAssertions.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace
{
std::atomic<int> assertions { 0 };
std::atomic<bool> testsRunning { false };

// The places a live ToleratedJuceAssertions names, and how often they asserted.
std::mutex toleratedLock;
std::vector<std::string> toleratedPlaces;
int toleratedCount = 0;

// "JUCE Assertion failure in juce_XmlElement.cpp:72" is tolerated by that place or by its file.
bool tolerated(const juce::String& message)
{
    const auto place = message.fromFirstOccurrenceOf(" in ", false, false).toStdString();
    const std::lock_guard<std::mutex> lock(toleratedLock);
    for (const auto& tolerable : toleratedPlaces)
        if (place == tolerable || place.rfind(tolerable + ":", 0) == 0)
        {
            ++toleratedCount;
            return true;
        }
    return false;
}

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
        if (tolerated(message))
            return;
        if (testsRunning)
        {
            ADD_FAILURE() << message;
            return;
        }
        // JUCE's leak detector names the leaked class only in debug builds; a debugger's breakpoint
        // on juce::logAssertion shows it in the stack.
        std::cerr << message << " (outside any test; at exit, JUCE's leak detector)" << std::endl;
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

ToleratedJuceAssertions::ToleratedJuceAssertions(std::initializer_list<const char*> places)
{
    const std::lock_guard<std::mutex> lock(toleratedLock);
    toleratedPlaces.assign(places.begin(), places.end());
    toleratedCount = 0;
}

ToleratedJuceAssertions::~ToleratedJuceAssertions()
{
    const std::lock_guard<std::mutex> lock(toleratedLock);
    toleratedPlaces.clear();
}

int ToleratedJuceAssertions::count() const
{
    const std::lock_guard<std::mutex> lock(toleratedLock);
    return toleratedCount;
}
