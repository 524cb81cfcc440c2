// Quillotone Tavelin.vst3 as a host sees it: the bundle from the build tree, loaded through JUCE's
// VST3 hosting, with the same behaviour checks as the processor in process.

#include "PrivateRecordNames.h"
#include "SuiteIdentity.h"
#include "TavelinBehaviour.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

using namespace TavelinBehaviour;

namespace
{
class TavelinHost : public ::testing::Test
{
protected:
    std::unique_ptr<juce::AudioProcessor> load()
    {
        juce::String error;
        auto instance = host.load(TAVELIN_VST3_PATH, rate, blockSize, error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }

    Vst3TestHost host;
    PrivateRecordNames names;
};
} // namespace

TEST_F(TavelinHost, ReportsItsIdentity)
{
    expectSuiteIdentity(host.describe(TAVELIN_VST3_PATH), "Quillotone Tavelin", "Fx|Analyzer");

    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    // The VST3 client adds a bypass of its own; the processor itself has none.
    for (auto* parameter : plugin->getParameters())
        EXPECT_EQ(parameter, plugin->getBypassParameter()) << parameter->getName(100);
    EXPECT_FALSE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());
}

TEST_F(TavelinHost, PassesAudioAndMidiThroughUntouched)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    expectAudioAndMidiPassUntouched(*plugin, ProcessorPath::vst3Host);
}

TEST_F(TavelinHost, AcceptsOnlySymmetricMonoOrStereoLayouts)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    expectOnlySymmetricMonoOrStereoLayouts(*plugin, ProcessorPath::vst3Host);
}

TEST_F(TavelinHost, BroadcastsTheKeyAndTheChordsOfACadence)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    expectCadenceGivesKeyAndChords(*plugin);
}

TEST_F(TavelinHost, SecondListenerWaitsUntilTheFirstIsRemoved)
{
    expectSecondListenerWaitsForTheFirst([this] { return load(); });
}

TEST_F(TavelinHost, OpensTheListenerPanelAsItsEditor)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->hasEditor());
    const std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    // The host's window takes the size the plug-in's own view asks for.
    EXPECT_EQ(editor->getWidth(), 300);
    EXPECT_EQ(editor->getHeight(), 268);
}
