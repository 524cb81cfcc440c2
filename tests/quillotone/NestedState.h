#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Quillotone states nested to a chosen depth, for the tests that a deep state is refused unread.
namespace NestedState
{
// A "PARAMS" state holding amount 33 and, inside it, a chain of elements that nests the tree to
// the given depth (the root counts as 1). 40,000 levels make about 280 KB.
inline std::string text(int depth)
{
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><PARAMS><PARAM id="amount" value="33"/>)";
    xml.reserve(xml.size() + 7 * static_cast<size_t>(depth) + 16);
    for (int i = 1; i < depth; ++i)
        xml += "<a>";
    for (int i = 1; i < depth; ++i)
        xml += "</a>";
    return xml + "</PARAMS>";
}

// XML text in JUCE's binary state form, written by hand: JUCE's own writer would recurse as deep
// as the text nests.
inline juce::MemoryBlock blobOfText(const std::string& xml)
{
    constexpr juce::uint32 binaryXmlMagic = 0x21324356;
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(static_cast<int>(binaryXmlMagic));
    out.writeInt(static_cast<int>(xml.size()));
    out.write(xml.data(), xml.size());
    out.writeByte(0);
    return block;
}

// The state of text(depth) as a blob.
inline juce::MemoryBlock blob(int depth) { return blobOfText(text(depth)); }
} // namespace NestedState
