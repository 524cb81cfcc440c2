// Quillotone.vst3's saved state as a host stores and restores it: the processor's own blob travels
// inside the host's VST3 state, so the Auto Key result and the editor scale survive a project reload.

#include "HostState.h"
#include "NestedState.h"
#include "PrivateRecordNames.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using HostState::processorState;
using HostState::withProcessorBytes;

constexpr double rate = 44100.0;
constexpr int blockSize = 512;

// A host state like the given one whose component carries another processor state tree.
juce::MemoryBlock withProcessorState(const juce::MemoryBlock& hostState, const juce::XmlElement& tree)
{
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary(tree, bytes);
    return withProcessorBytes(hostState, bytes);
}

juce::MemoryBlock hostStateOf(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock block;
    plugin.getStateInformation(block);
    return block;
}

// One loaded instance per test; further ones come from load().
class QuillotoneHostState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = load();
        ASSERT_NE(plugin, nullptr) << error;
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        return host.load(QUILLOTONE_VST3_PATH, rate, blockSize, error);
    }

    PrivateRecordNames names;
    Vst3TestHost host;
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST_F(QuillotoneHostState, RoundTripsTheAutoKeyResultAndTheScale)
{
    auto& original = plugin;

    const auto& params = original->getParameters();
    ASSERT_EQ(params.size(), 14);
    params[0]->setValueNotifyingHost(4.0f / 11.0f); // "Key": E
    params[2]->setValueNotifyingHost(0.3f);         // "Amount"

    // The host reaches Auto Key only through the state, so the result is put into the saved tree.
    auto tree = processorState(hostStateOf(*original));
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->hasTagName("PARAMS"));
    EXPECT_EQ(tree->getIntAttribute("stateVersion"), 2);
    EXPECT_EQ(tree->getIntAttribute("autoKeyRoot"), -1);
    tree->setAttribute("autoKeyRoot", 4);
    tree->setAttribute("autoKeyMinor", 1);
    tree->setAttribute("autoKeyFromSong", 1);
    tree->setAttribute("uiScale", 1.25);
    const auto edited = withProcessorState(hostStateOf(*original), *tree);

    auto restored = load();
    ASSERT_NE(restored, nullptr) << error;
    restored->setStateInformation(edited.getData(), static_cast<int>(edited.getSize()));

    constexpr float valueTolerance = 1e-3f;
    for (int i = 0; i < params.size(); ++i)
        EXPECT_NEAR(restored->getParameters()[i]->getValue(), params[i]->getValue(), valueTolerance) << i;

    // A second save from the restored instance, as at the next project save.
    const auto again = processorState(hostStateOf(*restored));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getIntAttribute("autoKeyRoot"), 4);
    EXPECT_TRUE(again->getBoolAttribute("autoKeyMinor"));
    EXPECT_TRUE(again->getBoolAttribute("autoKeyFromSong"));
    EXPECT_DOUBLE_EQ(again->getDoubleAttribute("uiScale"), 1.25);
}

TEST_F(QuillotoneHostState, ClampsWhatTheHostHandsBack)
{
    auto tree = processorState(hostStateOf(*plugin));
    ASSERT_NE(tree, nullptr);
    tree->setAttribute("autoKeyRoot", 12);
    tree->setAttribute("uiScale", 2.0);
    tree->setAttribute("followChords", 1);
    const auto edited = withProcessorState(hostStateOf(*plugin), *tree);
    plugin->setStateInformation(edited.getData(), static_cast<int>(edited.getSize()));

    const auto loaded = processorState(hostStateOf(*plugin));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getIntAttribute("autoKeyRoot"), 11);
    EXPECT_DOUBLE_EQ(loaded->getDoubleAttribute("uiScale"), 1.5);
    EXPECT_FALSE(loaded->hasAttribute("followChords"));
}

TEST_F(QuillotoneHostState, RefusesADeeplyNestedStateUnread)
{
    auto* amount = plugin->getParameters()[2];
    amount->setValueNotifyingHost(0.12f);
    const auto hostState = hostStateOf(*plugin);
    const auto before = processorState(hostState);
    ASSERT_NE(before, nullptr);

    // 40,000 levels overflow the stack of a recursive parser, in the host's process.
    const auto deep = withProcessorBytes(hostState, NestedState::blob(40000));
    plugin->setStateInformation(deep.getData(), static_cast<int>(deep.getSize()));
    const auto after = processorState(hostStateOf(*plugin));
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->isEquivalentTo(before.get(), false));
    EXPECT_NEAR(amount->getValue(), 0.12f, 1e-3f);

    // Within the bound the same kind of state loads: amount 33 of 100.
    const auto shallow = withProcessorBytes(hostState, NestedState::blob(16));
    plugin->setStateInformation(shallow.getData(), static_cast<int>(shallow.getSize()));
    EXPECT_NEAR(amount->getValue(), 0.33f, 1e-3f);
}
