// Quillotone.vst3 opens its own editor in a host: the window takes the size of Quillotone's view.

#include "PrivateRecordNames.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <memory>

TEST(QuillotoneHostEditor, OpensQuillotonesOwnWindowAtItsLogicalSize)
{
    PrivateRecordNames names;
    Vst3TestHost host;
    juce::String error;
    auto plugin = host.load(QUILLOTONE_VST3_PATH, 44100.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    ASSERT_TRUE(plugin->hasEditor());
    const std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    // 460 x 840 at the default scale; the framework's generic editor has another size.
    EXPECT_EQ(editor->getWidth(), 460);
    EXPECT_EQ(editor->getHeight(), 840);
}
