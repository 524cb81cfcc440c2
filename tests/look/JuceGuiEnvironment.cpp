// The framework's GUI side (message manager, font and desktop singletons) for the whole test
// program, set up before the first test and shut down after the last.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class JuceGuiEnvironment : public testing::Environment
{
public:
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);
} // namespace
