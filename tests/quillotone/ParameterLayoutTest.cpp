// The choices of Quillotone's choice parameters, in the order hosts and saved states number them.

#include "ProcessorHarness.h"

#include "ParameterLookup.h"

#include <gtest/gtest.h>

namespace
{
struct ChoiceRow
{
    const char* id;
    juce::StringArray choices;
};

void PrintTo(const ChoiceRow& row, std::ostream* os) { *os << row.id; }

class ChoiceParameter : public ::testing::TestWithParam<ChoiceRow>
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    PrivateRecordNames names;
};

const ChoiceRow choiceRows[] = {
    { "root", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
    { "scale",
      { "Chromatic", "Major", "Minor", "Harmonic Minor", "Dorian", "Mixolydian", "Major Pentatonic", "Minor Pentatonic",
        "Blues" } },
    { "input", { "Vocal", "Bass", "Lead / Instrument" } },
    { "latmode", { "Best quality", "Low latency" } },
};
} // namespace

TEST_P(ChoiceParameter, OffersItsChoicesInOrder)
{
    BrantavoxAudioProcessor processor;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameterOf(processor.parameters, GetParam().id));
    ASSERT_NE(choice, nullptr) << GetParam().id << " is no choice";
    EXPECT_EQ(choice->choices, GetParam().choices) << GetParam().id;
    EXPECT_EQ(choice->getIndex(), 0) << GetParam().id;
}

INSTANTIATE_TEST_SUITE_P(Quillotone, ChoiceParameter, ::testing::ValuesIn(choiceRows),
                         [](const auto& info) { return std::string(info.param.id); });
