// Quillotone Sorvande.vst3 as a host sees it; its MIDI path through the bundle is exercised by the
// suite's end-to-end tests.

#include "PrivateRecordNames.h"
#include "SuiteIdentity.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

TEST(SorvandeHost, ReportsItsIdentityAndItsMidiBuses)
{
    PrivateRecordNames names;
    Vst3TestHost host;
    expectSuiteIdentity(host.describe(SORVANDE_VST3_PATH), "Quillotone Sorvande", "Fx");

    juce::String error;
    auto plugin = host.load(SORVANDE_VST3_PATH, 44100.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_TRUE(plugin->producesMidi());
    // The VST3 client adds a bypass and, for a plug-in that takes MIDI, controller proxies of its
    // own; beyond those the processor has none.
    juce::StringArray own;
    for (auto* parameter : plugin->getParameters())
        if (parameter != plugin->getBypassParameter() && !parameter->getName(100).startsWith("MIDI CC "))
            own.add(parameter->getName(100));
    EXPECT_TRUE(own.isEmpty()) << own.joinIntoString(", ");
}

TEST(SorvandeHost, OpensTheMemberPanelAsItsEditor)
{
    PrivateRecordNames names;
    Vst3TestHost host;
    juce::String error;
    auto plugin = host.load(SORVANDE_VST3_PATH, 44100.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    ASSERT_TRUE(plugin->hasEditor());
    const std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    // The host's window takes the size the plug-in's own view asks for.
    EXPECT_EQ(editor->getWidth(), 320);
    EXPECT_EQ(editor->getHeight(), 268);
}
