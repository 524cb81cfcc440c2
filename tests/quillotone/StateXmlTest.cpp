// The guard that refuses a state nested too deep before JUCE's recursive parser sees it: the depth it
// counts for plain XML, and the texts it refuses because the parser could read them otherwise.

#include "BrantavoxAudioProcessor.h"
#include "StateXml.h"

#include "PrivateRecordNames.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Feeds a table of texts to the depth check, one test per row, then tests the step before it,
// which takes the text out of the saved bytes. The later tests run both in that order, as
// stateXmlText yields the decoded string that isPlainXmlWithinDepth judges. Bad bytes must give an
// empty string, which the table in turn lists as refused.
struct ReadCase
{
    const char* name;
    std::string text;
    bool accepted; // with a depth of at most 3
};

// The root counts as level one, so a, b and c fit and a fourth nested element does not. The
// verdicts below hold for this limit only.
constexpr int maxDepth = 3;

// A refused row is either too deep or open to two readings. In the entity running past a quote, a
// parser that ends the value at the quote sees an empty root, while one that scans from & to the
// semicolon stays inside the value and then meets b, c and d, four levels.
const ReadCase readCases[] = {
    { "single empty root", "<a/>", true },
    { "depth three", "<a><b><c></c></b></a>", true },
    { "depth four", "<a><b><c><d></d></c></b></a>", false },
    { "empty elements count as a level", "<a><b><c/><c/><c/></b></a>", true },
    { "an empty element one level too deep", "<a><b><c><d/></c></b></a>", false },
    { "siblings do not add up", "<a><b><c></c></b><b><c></c></b><b><c></c></b></a>", true },
    { "header, comments, instructions and spaces",
      "<?xml version=\"1.0\"?>\n<!-- a -->\n<a x=\"1\"  y = '2'>\n<?pi <b><b><b>?><!-- <b><b><b> --><b/>\n</a>", true },
    { "CDATA is text", "<a><b><![CDATA[<c><d><e>]]></b></a>", true },
    { "markup-looking text in values", "<a x=\"/>\" y='&lt;b&gt;'><b><c/></b></a>", true },
    { "a slash in a value does not end the tag", "<a x=\"/>\"><b><c><d/></c></b></a>", false },
    { "entities in text and values", "<a x=\"&amp;&#60;&#x3c;\">&quot;&apos;&#62;</a>", true },
    { "nothing after the root is read", "<a></a><b><<<", true },
    { "non-ASCII in values and text", "<a x=\"\xc3\xa4\">\xc3\xb6</a>", true },
    { "an entity running past a quote", "<a x=\"&#\"></a>;\"><b><c><d></d></c></b></a>", false },
    { "an entity running past a tag in text", "<a>&x</a>;<b></b></a>", false },
    { "an entity without its semicolon", "<a>&amp</a>", false },
    { "a document type", "<!DOCTYPE a [<!ENTITY e \"<b><b><b><b>\">]><a>&e;</a>", false },
    { "a declaration inside", "<a><!ENTITY e \"x\"></a>", false },
    { "a space after the opening bracket", "<a>< b></b></a>", false },
    { "an attribute without a value", "<a b></a>", false },
    { "an unquoted value", "<a b=c></a>", false },
    { "a bracket in a value", "<a b=\"<\"></a>", false },
    { "a non-ASCII name", "<\xc3\xa4></\xc3\xa4>", false },
    { "an unterminated comment", "<a><!-- </a>", false },
    { "an unterminated value", "<a b=\"></a>", false },
    { "unclosed root", "<a><b></b>", false },
    { "text before the root", "x<a/>", false },
    { "empty", "", false },
    { "only a header", "<?xml version=\"1.0\"?>", false },
};

class StateXmlReading : public ::testing::TestWithParam<ReadCase>
{
};

// GoogleTest takes only letters, digits and underscores in a test name and needs each to be
// unique, so "depth four" becomes "depthfour". Two rows whose names differ only in spaces or
// punctuation would clash.
std::string nameOf(const ::testing::TestParamInfo<ReadCase>& info)
{
    std::string name;
    for (const char c : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Texts, StateXmlReading, ::testing::ValuesIn(readCases), nameOf);

TEST_P(StateXmlReading, AcceptsOnlyPlainXmlWithinTheDepth)
{
    const auto& c = GetParam();
    EXPECT_EQ(isPlainXmlWithinDepth(juce::String::fromUTF8(c.text.data(), static_cast<int>(c.text.size())), maxDepth),
              c.accepted);
}

TEST(StateXml, CutsTheTextOutOfTheBinaryFormAsJuceDoes)
{
    juce::XmlElement xml("PARAMS");
    xml.setAttribute("uiScale", 1.25);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    const auto text = stateXmlText(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_TRUE(text.startsWith("<?xml"));
    EXPECT_TRUE(text.endsWith("<PARAMS uiScale=\"1.25\"/>"));

    EXPECT_EQ(stateXmlText(nullptr, 100), juce::String());
    // Eight bytes hold just the two leading 32-bit words, the marker and the text length, so no
    // text is left.
    EXPECT_EQ(stateXmlText(block.getData(), 8), juce::String());
    // Each damaged case works on its own copy, since block has to stay intact for the next one.
    auto wrongMagic = block;
    wrongMagic[0] = 'x';
    EXPECT_EQ(stateXmlText(wrongMagic.getData(), static_cast<int>(wrongMagic.getSize())), juce::String());
    auto noLength = block;
    static_cast<juce::uint32*>(noLength.getData())[1] = 0;
    EXPECT_EQ(stateXmlText(noLength.getData(), static_cast<int>(noLength.getSize())), juce::String());
    // A length beyond the end is cut at the end of the bytes.
    auto longLength = block;
    // This is the largest signed 32-bit value, so adding the eight header bytes to it in an int
    // would overflow.
    static_cast<juce::uint32*>(longLength.getData())[1] = 0x7fffffffu;
    EXPECT_EQ(stateXmlText(longLength.getData(), static_cast<int>(longLength.getSize())), text);
}

// The literal is split after each \xbc because b, c and d are hex digits and would be read as part
// of the escape.
TEST(StateXml, CountsMarkupThatIsHiddenInOverlongUtf8)
{
    // C0 BC is an overlong "<": JUCE's decoding turns it into a real bracket, so the depth is
    // counted on the decoded text, not on the bytes.
    const std::string bytes = "<a>\xc0\xbc"
                              "b>\xc0\xbc"
                              "c>\xc0\xbc"
                              "d></d></c></b></a>";
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    // The length counts bytes, not characters.
    out.writeInt(static_cast<int>(bytes.size()));
    out.write(bytes.data(), bytes.size());
    // The stream is still open and may have grown the block past what was written, so the stored
    // length is what ends the text.
    const auto text = stateXmlText(block.getData(), static_cast<int>(block.getSize()));
    // Refused at three and accepted at four, the depth is exactly four, which shows that the odd
    // bytes are not themselves the reason for the refusal.
    EXPECT_FALSE(isPlainXmlWithinDepth(text, maxDepth));
    EXPECT_TRUE(isPlainXmlWithinDepth(text, maxDepth + 1));
}

TEST(StateXml, TakesEveryStateTheProcessorWrites)
{
    // Declared first so that it is destroyed last, after the processor that needs JUCE running.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    PrivateRecordNames names;
    BrantavoxAudioProcessor processor;
    processor.uiScale = 1.25f;
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    // The tree and its parameters: two levels.
    const auto text = stateXmlText(block.getData(), static_cast<int>(block.getSize()));
    // The pair pins the depth at exactly two, so a further nested level in the saved state fails
    // here.
    EXPECT_TRUE(isPlainXmlWithinDepth(text, 2));
    EXPECT_FALSE(isPlainXmlWithinDepth(text, 1));
}
