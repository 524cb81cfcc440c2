#pragma once

// Every test program that links suite_juce_test_support treats a logged JUCE assertion as a test
// failure: the library installs a juce::Logger that turns each "JUCE Assertion failure in
// file:line" into a failure of the test that is running. Assertions are only logged where JUCE
// is built with JUCE_LOG_ASSERTIONS=1 (the sanitizer tree: QUILLOTONE_JUCE_CHECKS); Release
// compiles them out. One that fires outside any test (JUCE's leak detector at exit, say) ends
// the program with a non-zero status after printing it.
//
//     EXPECT_NONFATAL_FAILURE(jassertfalse, "JUCE Assertion failure"); // where assertions are logged

// The JUCE assertions logged so far by this program.
int loggedJuceAssertions();
