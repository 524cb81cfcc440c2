/*
 * Checks both overloads of parameterOf, the one taking the parameter tree and the one taking the
 * processor. A known identifier has to give the very parameter object the tree holds. An unknown
 * one has to record a test failure listing the valid identifiers and then throw MissingParameter,
 * which stoppedLookingUp turns into a bool. A minimal processor with two parameters serves as the
 * subject.
 */
#include "ParameterLookup.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace
{
// The least processor that has a parameter tree: a gain and a mute switch.
class TwoParameterProcessor : public juce::AudioProcessor
{
public:
    // The tree registers the layout's parameters with this processor in the order they were added,
    // so gain gets index 0 and mute index 1. The null argument means there is no undo manager.
    TwoParameterProcessor() : parameters(*this, nullptr, "PARAMS", layout()) {}

    // Static because it runs in the constructor's initialiser list, before the parameters member
    // exists.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout parameterLayout;
        parameterLayout.add(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID { "gain", 1 }, "Gain", juce::NormalisableRange<float>(-60.0f, 12.0f), 0.0f));
        parameterLayout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID { "mute", 1 }, "Mute", false));
        return parameterLayout;
    }

    const juce::String getName() const override { return "Two"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
};

// Looks up an identifier the processor lacks; true when the lookup stopped the test's course.
bool stoppedLookingUp(const char* id, bool throughTheTree)
{
    // Built anew for each lookup, inside the fixture's JUCE scope.
    TwoParameterProcessor processor;
    try
    {
        if (throughTheTree)
            parameterOf(processor.parameters, id);
        else
            parameterOf(processor, id);
    }
    catch (const MissingParameter&)
    {
        return true;
    }
    return false;
}

// Carries the result out of the statement given to EXPECT_NONFATAL_FAILURE, which checks only the
// recorded failure.
bool stopped = false;

// The framework's message manager: the parameter tree flushes its values on a timer.
class ParameterLookup : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_F(ParameterLookup, FindsAParameterThroughTheTreeAndTheProcessor)
{
    TwoParameterProcessor processor;
    // Comparing addresses shows that the lookup returns the tree's own parameter, not a copy.
    EXPECT_EQ(&parameterOf(processor.parameters, "mute"), processor.parameters.getParameter("mute"));
    EXPECT_EQ(&parameterOf(processor, "mute"), processor.parameters.getParameter("mute"));
    auto& gain = parameterOf(processor.parameters, "gain");
    EXPECT_EQ(gain.getParameterIndex(), 0);
    // getValue is normalised to 0..1: the default of 0 in the range -60 to 12 is held as 60 / 72,
    // about 0.833, and has to convert back to 0.
    EXPECT_FLOAT_EQ(gain.convertFrom0to1(gain.getValue()), 0.0f);
}

TEST_F(ParameterLookup, FailsTheTestOnAWrongIdentifierAndNamesTheRightOnes)
{
    EXPECT_NONFATAL_FAILURE(stopped = stoppedLookingUp("gian", true),
                            "no parameter \"gian\"; the processor has \"gain\", \"mute\"");
    EXPECT_TRUE(stopped);
    // Reset, so that the second check cannot pass on the first lookup's result.
    stopped = false;
    // "Mute" is the parameter's display name; its identifier is "mute". The lookup goes by
    // identifier and minds the case.
    EXPECT_NONFATAL_FAILURE(stopped = stoppedLookingUp("Mute", false),
                            "no parameter \"Mute\"; the processor has \"gain\", \"mute\"");
    EXPECT_TRUE(stopped);
}
