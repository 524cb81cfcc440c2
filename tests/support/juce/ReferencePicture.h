#pragma once

// Whole-picture comparison with a PNG reference committed under tests/references.
//
//     EXPECT_TRUE(matchesReference(renderComponent(editor, 2.0f), "quillotone/editor-default"));
//
// compares with tests/references/quillotone/editor-default.png and always writes the picture it
// got to <build>/tests/pictures/quillotone/editor-default.png; on a mismatch also
// editor-default-difference.png beside it (differing pixels red over a faded reference). Run with
// SUITE_UPDATE_REFERENCES=1 to write the pictures as the new references instead, then look at
// each one before committing it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// How far a picture may stray from its reference: a pixel differs when any channel differs by
// more than `perChannel`; the picture matches while at most `differingShare` of its pixels differ.
struct PictureTolerance
{
    int perChannel = 4;
    double differingShare = 0.001;
};

// Where references are read from and the pictures a run makes are written to.
struct PictureFolders
{
    juce::File references;
    juce::File pictures;

    // tests/references in the source tree and tests/pictures in the build tree.
    static PictureFolders standard();
};

// Succeeds when `picture` matches the reference `name` (a path without ".png", relative to the
// references folder) within the tolerance, or when SUITE_UPDATE_REFERENCES=1 asks to rewrite it.
::testing::AssertionResult matchesReference(const juce::Image& picture, const juce::String& name,
                                            PictureTolerance tolerance = {});
::testing::AssertionResult matchesReference(const juce::Image& picture, const juce::String& name,
                                            PictureTolerance tolerance, const PictureFolders& folders);

// Writes the picture as a PNG file, creating its folder; false when that fails.
bool writePng(const juce::Image& picture, const juce::File& file);
