// The parameters' own numbers and texts as a host sees them, written out here again: each choice
// list, the 0.1 steps of the three float parameters and the skew of "speed".

#include "ProcessorHarness.h"

#include "ParameterLookup.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class ParameterLayout : public ProcessorHarness::ProcessorFixture
{
protected:
    juce::RangedAudioParameter& parameter(const char* id) { return parameterOf(processor.parameters, id); }

    // The value the processor reads after a host sets the normalised value x.
    float valueAfterHostSets(const char* id, float x)
    {
        parameter(id).setValueNotifyingHost(x);
        return processor.parameters.getRawParameterValue(id)->load();
    }

    BrantavoxAudioProcessor processor;
};

struct ChoiceCase
{
    const char* id;
    juce::StringArray choices;
};

struct FloatCase
{
    const char* id;
    float start, end, skew;
};

const FloatCase floatCases[] = {
    { "amount", 0.0f, 100.0f, 1.0f },
    { "speed", 1.0f, 200.0f, 0.4f },
    { "gate", -80.0f, 0.0f, 1.0f },
};
} // namespace

TEST_F(ParameterLayout, ListsEachChoiceInOrder)
{
    const ChoiceCase cases[] = {
        { "root", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
        { "scale",
          { "Chromatic", "Major", "Minor", "Harmonic Minor", "Dorian", "Mixolydian", "Major Pentatonic",
            "Minor Pentatonic", "Blues" } },
        { "input", { "Vocal", "Bass", "Lead / Instrument" } },
        { "latmode", { "Best quality", "Low latency" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter(c.id));
        ASSERT_NE(choice, nullptr);
        EXPECT_EQ(choice->choices, c.choices);
        // The host's text for each index is that choice.
        for (int i = 0; i < c.choices.size(); ++i)
            EXPECT_EQ(static_cast<juce::AudioProcessorParameter*>(choice)->getText(
                          choice->convertTo0to1(static_cast<float>(i)), 100),
                      c.choices[i]);
    }
}

TEST_F(ParameterLayout, FloatsHaveTheirRangesAndSnapToTenthsFromTheirStart)
{
    for (const auto& c : floatCases)
    {
        SCOPED_TRACE(c.id);
        const auto& range = parameter(c.id).getNormalisableRange();
        EXPECT_EQ(range.start, c.start);
        EXPECT_EQ(range.end, c.end);
        EXPECT_EQ(range.interval, 0.1f);
        EXPECT_EQ(range.skew, c.skew);
        EXPECT_FALSE(range.symmetricSkew);

        // Whatever normalised value a host sets, the processor reads a whole number of tenths
        // above the range start.
        for (int k = 0; k <= 1000; ++k)
        {
            const float v = valueAfterHostSets(c.id, static_cast<float>(k) / 1000.0f);
            const double tenths = (static_cast<double>(v) - c.start) * 10.0;
            ASSERT_NEAR(tenths, std::round(tenths), 1e-3) << "at " << k / 1000.0 << ": " << v;
        }
    }

    // Values a tenth apart stay apart, so the step is not coarser than a tenth either.
    EXPECT_NEAR(valueAfterHostSets("amount", 0.1234f), 12.3f, 1e-4f);
    EXPECT_NEAR(valueAfterHostSets("amount", 0.1236f), 12.4f, 1e-4f);
    EXPECT_NEAR(valueAfterHostSets("gate", 0.50625f), -39.5f, 1e-4f);
    EXPECT_NEAR(valueAfterHostSets("gate", 0.50750f), -39.4f, 1e-4f);
}

TEST_F(ParameterLayout, SpeedIsSkewedSoTheMiddleOfASliderIs36Milliseconds)
{
    // 1 + 199 x 0.5^(1 / 0.4) = 36.18, snapped to 36.2.
    EXPECT_NEAR(valueAfterHostSets("speed", 0.5f), 36.2f, 1e-4f);
    // 1 + 199 x 0.25^2.5 = 7.22 and 1 + 199 x 0.75^2.5 = 97.94.
    EXPECT_NEAR(valueAfterHostSets("speed", 0.25f), 7.2f, 1e-4f);
    EXPECT_NEAR(valueAfterHostSets("speed", 0.75f), 97.9f, 1e-4f);
    // The default 60 ms sits at ((60 - 1) / 199)^0.4.
    EXPECT_NEAR(parameter("speed").getDefaultValue(), 0.6149f, 1e-4f);
    // The other two are linear.
    EXPECT_NEAR(valueAfterHostSets("amount", 0.5f), 50.0f, 1e-4f);
    EXPECT_NEAR(valueAfterHostSets("gate", 0.5f), -40.0f, 1e-4f);
}
