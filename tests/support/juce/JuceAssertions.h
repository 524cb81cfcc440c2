#pragma once

// Every test program that links suite_juce_test_support treats a logged JUCE assertion as a test
// failure: the library installs a juce::Logger that turns each "JUCE Assertion failure in
// file:line" into a failure of the test that is running. Assertions are only logged where JUCE
// is built with JUCE_LOG_ASSERTIONS=1 (the sanitizer tree: QUILLOTONE_JUCE_CHECKS); Release
// compiles them out. One that fires outside any test (JUCE's leak detector at exit, say) ends
// the program with a non-zero status after printing it. GoogleTest keeps test parameters until
// after that check, so a TEST_P row holding a JUCE object (a juce::String, say) counts as leaked:
// keep rows plain (const char*, std::string, numbers, functions).
//
//     EXPECT_NONFATAL_FAILURE(jassertfalse, "JUCE Assertion failure"); // where assertions are logged

#include <initializer_list>

// The JUCE assertions logged so far by this program.
int loggedJuceAssertions();

// While alive, assertions logged at the given places ("juce_XmlElement.cpp:72", or a whole file,
// "juce_XmlElement.cpp") are counted but fail no test: for tests that hand hostile input to a part
// of JUCE that asserts on it and copes. Name each place with what it asserts.
//
//     const ToleratedJuceAssertions invalidNames { "juce_XmlElement.cpp:72" }; // a damaged tag name
class ToleratedJuceAssertions
{
public:
    ToleratedJuceAssertions(std::initializer_list<const char*> places);
    ~ToleratedJuceAssertions();

    ToleratedJuceAssertions(const ToleratedJuceAssertions&) = delete;
    ToleratedJuceAssertions& operator=(const ToleratedJuceAssertions&) = delete;

    // The tolerated assertions logged so far.
    int count() const;
};
