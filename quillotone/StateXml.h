#pragma once

#include <juce_core/juce_core.h>

// The XML text inside a state in JUCE's binary form, cut out exactly as
// juce::AudioProcessor::getXmlFromBinary does; empty when the bytes are not in that form.
juce::String stateXmlText(const void* data, int sizeInBytes);

// Whether text is plain XML whose elements nest at most maxDepth deep (the root element counts as
// 1), checked without recursion so it is safe to run on any text. Plain means what JUCE's own
// writer produces and a little more: an optional header, comments and processing instructions,
// elements whose names and attributes are ASCII, quoted attribute values without a '<', text,
// CDATA sections and entity references such as "&amp;" or "&#60;". Anything else (a document
// type declaration above all, whose entities could expand into markup) counts as not plain.
// For plain text the count is the depth to which JUCE's parser will recurse.
bool isPlainXmlWithinDepth(const juce::String& text, int maxDepth);
