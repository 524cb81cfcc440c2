#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

// Expects what every product's VST3 factory reports alike: the maker, the suite's version and an
// effect (not an instrument), with the product's own name and category.
inline void expectSuiteIdentity(const juce::PluginDescription& description, const char* name, const char* category)
{
    EXPECT_EQ(description.name, name);
    EXPECT_EQ(description.manufacturerName, "Zellomar");
    EXPECT_EQ(description.version, "1.2.1");
    EXPECT_EQ(description.category, category);
    EXPECT_EQ(description.pluginFormatName, "VST3");
    EXPECT_FALSE(description.isInstrument);
}
