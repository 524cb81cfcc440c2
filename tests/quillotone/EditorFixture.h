#pragma once

#include "EditorProbe.h"
#include "ProcessorHarness.h"

#include "BrantavoxAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <memory>

// A processor with its editor open, as the host or the standalone window makes them.
class EditorFixture : public ProcessorHarness::ProcessorFixture
{
protected:
    using Probe = BrantavoxEditorProbe;

    void openEditor()
    {
        editor.reset(dynamic_cast<BrantavoxAudioProcessorEditor*>(processor.createEditor()));
        ASSERT_NE(editor, nullptr) << "createEditor gives Quillotone's own editor";
    }

    float valueOf(const char* id) { return processor.parameters.getRawParameterValue(id)->load(); }

    ProcessorHarness::TemporaryHome home;
    BrantavoxAudioProcessor processor;
    std::unique_ptr<BrantavoxAudioProcessorEditor> editor;
};
