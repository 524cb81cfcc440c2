// Quillotone's saved state: what a save holds, what a load restores and clamps, and that damaged or
// foreign blobs can neither crash the processor nor change it.

#include "NestedState.h"
#include "ProcessorHarness.h"

#include "JuceAssertions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

using ProcessorHarness::setParameter;

namespace
{
// Adds nothing to the shared fixture. Each test builds its own processors, so the tests share only
// the setting table and the helpers below, and one test's loads cannot leak into another through
// them.
class State : public ProcessorHarness::ProcessorFixture
{
};

// One table entry serves both directions: applySetting writes the value through its id, and the
// checks read the same id back after a load.
struct ParameterValue
{
    const char* id;
    float value; // in the parameter's own units
};

// A value away from the default for each of the fourteen parameters, on the steps of their ranges.
const ParameterValue nonDefaultSetting[] = {
    { "root", 7.0f },   { "scale", 4.0f },    { "amount", 25.5f },  { "speed", 140.3f },   { "input", 2.0f },
    { "auto", 1.0f },   { "sorvande", 1.0f }, { "midisnap", 0.0f }, { "gate", -20.5f },    { "midirecord", 1.0f },
    { "bypass", 1.0f }, { "formant", 0.0f },  { "latmode", 1.0f },  { "chordlock", 1.0f },
};

constexpr float valueTolerance = 1e-4f;

// Fills a processor with the known contents the tests build their blobs from. The literals that
// recur in the expectations (root 9, scale 1.25, amount 25.5, speed 140.3) come from here and from
// the table, so a change in either place must be made in the tests too.
void applySetting(BrantavoxAudioProcessor& processor)
{
    for (const auto& p : nonDefaultSetting)
        setParameter(processor, p.id, p.value);
    processor.autoKeyRoot = 9;
    processor.autoKeyMinor = true;
    processor.autoKeyFromSong = true;
    // 1.25 has an exact binary form, so it survives the trip through text and can be compared with
    // EXPECT_EQ.
    processor.uiScale = 1.25f;
}

// Reads the value in the parameter's own units, not normalised to 0..1. The id must name an
// existing parameter, since JUCE returns a null pointer for an unknown one and it is dereferenced
// here.
float valueOf(BrantavoxAudioProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue(id)->load();
}

// Doubles as a snapshot: a test that expects a load to be refused compares the blobs saved before
// and after it.
juce::MemoryBlock saved(BrantavoxAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

// Undoes JUCE's binary wrapping to reach the tree inside. The result is null when the header or
// the text does not parse.
std::unique_ptr<juce::XmlElement> savedXml(BrantavoxAudioProcessor& processor)
{
    const auto block = saved(processor);
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

// The inverse of savedXml: wraps an edited tree in the header that setStateInformation expects, so
// a test can change a single attribute and load the result.
juce::MemoryBlock blobOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

void load(BrantavoxAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// Gives the assertions a plain bool, so a failure does not dump whole blobs into the log.
bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b) { return a == b; }

// What a host could hand over as a state: the processor's own form, wrapped the same way, its
// text UTF-8.
bool isProcessorState(const juce::MemoryBlock& block)
{
    // JUCE's wrapping is a four-byte marker, a four-byte little-endian text length, then the text
    // from byte 8. With 8 bytes or fewer there is no text to check, and the parser below turns the
    // block down.
    const auto* bytes = static_cast<const char*>(block.getData());
    const auto size = static_cast<int>(block.getSize());
    if (size > 8)
    {
        const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(bytes + 4));
        // The stored length may be damaged, so the check reads no further than the block: with 100
        // bytes and a stored length of 0x7fffffff it looks at 92. A length of zero or less is left
        // to getXmlFromBinary, which returns null for it.
        if (length > 0 && !juce::CharPointer_UTF8::isValidString(bytes + 8, std::min(size - 8, length)))
            return false;
    }
    const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    // The comparison is case-sensitive, so a root named "Params" does not count.
    return xml != nullptr && xml->getTagName() == "PARAMS";
}

// Whatever a valid state held, the processor stays within the ranges it promises.
void expectWithinRanges(BrantavoxAudioProcessor& processor)
{
    // These are the normalised values, hence 0..1 for each parameter whatever its own range. A
    // failed ASSERT leaves only this helper; the calling test carries on.
    for (auto* parameter : processor.getParameters())
    {
        const float v = parameter->getValue();
        ASSERT_TRUE(std::isfinite(v) && v >= 0.0f && v <= 1.0f) << parameter->getName(100) << " " << v;
    }
    for (const auto& p : nonDefaultSetting)
        ASSERT_TRUE(std::isfinite(valueOf(processor, p.id))) << p.id;
    // -1 is what a state without the property loads as; 0 to 11 are the pitch classes.
    ASSERT_GE(processor.autoKeyRoot.load(), -1);
    ASSERT_LE(processor.autoKeyRoot.load(), 11);
    ASSERT_GE(processor.uiScale, 0.7f);
    ASSERT_LE(processor.uiScale, 1.5f);
}
} // namespace

TEST_F(State, SaveThenLoadRestoresEveryParameterTheAutoKeyResultAndTheScale)
{
    BrantavoxAudioProcessor original;
    applySetting(original);
    const auto block = saved(original);

    // Starts out at the defaults, which the table avoids, so a load that did nothing would fail
    // the checks below.
    BrantavoxAudioProcessor restored;
    load(restored, block);
    for (const auto& p : nonDefaultSetting)
        EXPECT_NEAR(valueOf(restored, p.id), p.value, valueTolerance) << p.id;
    EXPECT_EQ(restored.autoKeyRoot, 9);
    EXPECT_TRUE(restored.autoKeyMinor);
    EXPECT_TRUE(restored.autoKeyFromSong);
    EXPECT_EQ(restored.uiScale, 1.25f);
    // Stricter than the checks above: a lost property, another order or a value that drifts within
    // the tolerance would change the bytes of the second save.
    EXPECT_TRUE(sameBytes(saved(restored), block));
}

TEST_F(State, SavesTheParameterTreeWithFiveAddedPropertiesInOrder)
{
    BrantavoxAudioProcessor processor;
    applySetting(processor);
    const auto xml = savedXml(processor);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("PARAMS"));

    const char* const expectedProperties[] = { "stateVersion", "autoKeyRoot", "autoKeyMinor", "autoKeyFromSong",
                                               "uiScale" };
    // An ASSERT, because the loop below indexes expectedProperties by the attribute count and
    // would run past its end if there were more.
    ASSERT_EQ(xml->getNumAttributes(), static_cast<int>(std::size(expectedProperties)));
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        EXPECT_EQ(xml->getAttributeName(i), expectedProperties[i]);
    EXPECT_EQ(xml->getIntAttribute("stateVersion"), 2);
    EXPECT_EQ(xml->getIntAttribute("autoKeyRoot"), 9);
    EXPECT_TRUE(xml->getBoolAttribute("autoKeyMinor"));
    EXPECT_TRUE(xml->getBoolAttribute("autoKeyFromSong"));
    EXPECT_DOUBLE_EQ(xml->getDoubleAttribute("uiScale"), 1.25);

    int params = 0;
    for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
    {
        ++params;
        EXPECT_TRUE(child->hasAttribute("id"));
        EXPECT_TRUE(child->hasAttribute("value"));
    }
    // One PARAM child for each entry of nonDefaultSetting. A new parameter needs both the table
    // and this count extended.
    EXPECT_EQ(params, 14);
}

TEST_F(State, ClampsTheAutoKeyRootAndTheScaleOnLoad)
{
    struct Case
    {
        const char* property;
        std::optional<const char*> stored; // nullopt: the property is absent
        // Both results are checked in each case. The property a case leaves alone must load as the
        // source's value, 9 or 1.25.
        int autoKeyRoot;
        float uiScale;
    };
    // Numbers out of range go to the nearer limit, while text that is no number gives the scale
    // its default of 1.0. 4294967296 is 2^32, which would turn into root 0 if it were cut to 32
    // bits, yet 11 is expected. 1e400 is beyond a double and still has to end at the upper limit
    // of 1.5.
    const Case cases[] = {
        { "autoKeyRoot", "5", 5, 1.25f },
        { "autoKeyRoot", "12", 11, 1.25f },
        { "autoKeyRoot", "-7", -1, 1.25f },
        { "autoKeyRoot", std::nullopt, -1, 1.25f },
        { "autoKeyRoot", "4294967296", 11, 1.25f },
        { "autoKeyRoot", "1e20", 11, 1.25f },
        { "autoKeyRoot", "-1e20", -1, 1.25f },
        { "uiScale", "1.2", 9, 1.2f },
        { "uiScale", "0.5", 9, 0.7f },
        { "uiScale", "2.0", 9, 1.5f },
        { "uiScale", std::nullopt, 9, 1.0f },
        { "uiScale", "nan", 9, 1.0f },
        { "uiScale", "1e300", 9, 1.5f },
        { "uiScale", "-inf", 9, 0.7f },
        { "uiScale", "big", 9, 1.0f },
        { "uiScale", "2x", 9, 1.0f },
        { "uiScale", "", 9, 1.0f },
        { "uiScale", " +1.3 ", 9, 1.3f },
        { "uiScale", "1e400", 9, 1.5f },
    };

    BrantavoxAudioProcessor source;
    applySetting(source);
    const auto reference = savedXml(source);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.property << " = " << c.stored.value_or("(absent)"));
        // A fresh copy for each case, so that one case's edit does not carry over into the next.
        juce::XmlElement xml(*reference);
        if (c.stored)
            xml.setAttribute(c.property, *c.stored);
        else
            xml.removeAttribute(c.property);

        // A processor holding other values, so a default is seen to be taken.
        BrantavoxAudioProcessor processor;
        // Neither 3 nor 0.9 is an expected result in the table, so a field the load left untouched
        // would show.
        processor.autoKeyRoot = 3;
        processor.uiScale = 0.9f;
        load(processor, blobOf(xml));
        EXPECT_EQ(processor.autoKeyRoot, c.autoKeyRoot);
        EXPECT_FLOAT_EQ(processor.uiScale, c.uiScale);
        // Shows that the rest of the state was loaded too: one bad property must not cause the
        // whole blob to be refused.
        EXPECT_NEAR(valueOf(processor, "amount"), 25.5f, valueTolerance);
    }
}

TEST_F(State, DropsFollowChordsOnLoad)
{
    BrantavoxAudioProcessor source;
    applySetting(source);
    auto xml = savedXml(source);
    xml->setAttribute("followChords", 1);

    BrantavoxAudioProcessor processor;
    load(processor, blobOf(*xml));
    // Proves that the state was accepted. Had it been refused, the missing property below would
    // mean nothing.
    EXPECT_NEAR(valueOf(processor, "speed"), 140.3f, valueTolerance);
    EXPECT_FALSE(processor.parameters.state.hasProperty("followChords"));
    // Checked in the save as well as in the live tree, so the property cannot travel on into the
    // next saved state.
    EXPECT_FALSE(savedXml(processor)->hasAttribute("followChords"));
}

TEST_F(State, GivesANonFiniteStoredValueItsDefault)
{
    BrantavoxAudioProcessor source;
    applySetting(source);
    auto xml = savedXml(source);
    const std::pair<const char*, const char*> broken[] = { { "root", "nan" },
                                                           { "amount", "nan" },
                                                           { "speed", "-inf" } };
    for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
        for (const auto& [id, text] : broken)
            if (child->getStringAttribute("id") == id)
                child->setAttribute("value", text);

    BrantavoxAudioProcessor processor;
    load(processor, blobOf(*xml));
    // The source held 7, 25.5 and 140.3 for these three; 0, 90 and 60 are the parameters'
    // defaults. The infinite value also gives the default.
    EXPECT_EQ(valueOf(processor, "root"), 0.0f);
    EXPECT_EQ(valueOf(processor, "amount"), 90.0f);
    EXPECT_NEAR(valueOf(processor, "speed"), 60.0f, valueTolerance);
    // A parameter beside the broken ones keeps its stored value, so the replacement works on
    // single parameters.
    EXPECT_NEAR(valueOf(processor, "gate"), -20.5f, valueTolerance);
    expectWithinRanges(processor);
}

TEST_F(State, IgnoresBlobsThatAreNotItsState)
{
    BrantavoxAudioProcessor source;
    applySetting(source);
    const auto valid = saved(source);

    auto otherRoot = savedXml(source);
    otherRoot->setTagName("OTHER");
    auto otherCase = savedXml(source);
    otherCase->setTagName("Params");

    // The fixed seed makes the noise the same in each run, so a failure can be repeated.
    std::mt19937 random(20240611u);
    juce::MemoryBlock noise(4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = static_cast<char>(random());

    juce::MemoryBlock headerOnly(valid.getData(), 8);
    juce::MemoryBlock hugeLength(valid.getData(), valid.getSize());
    // The second 32-bit word is the text length. 0x7fffffff is the largest positive int, so it
    // passes a test for a length above zero and only the block's real size can bound the read.
    static_cast<juce::uint32*>(hugeLength.getData())[1] = 0x7fffffffu;

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    const Case cases[] = {
        { "another root tag", blobOf(*otherRoot) },
        { "the root tag in other letter case", blobOf(*otherCase) },
        { "random bytes", noise },
        { "truncated", juce::MemoryBlock(valid.getData(), valid.getSize() / 2) },
        { "header only", headerOnly },
        { "empty", juce::MemoryBlock() },
        { "length beyond the end, text cut", juce::MemoryBlock(hugeLength.getData(), hugeLength.getSize() / 2) },
    };

    BrantavoxAudioProcessor processor;
    // These values differ from those in the valid blob (25.5, 9 and 1.25), so even a partly
    // applied load would change the saved bytes.
    setParameter(processor, "amount", 12.0f);
    processor.autoKeyRoot = 2;
    processor.uiScale = 0.8f;
    const auto before = saved(processor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Confirms that isProcessorState turns down each of these blobs, since the bit-flip test
        // relies on it to tell which outcome to expect.
        ASSERT_FALSE(isProcessorState(c.block));
        load(processor, c.block);
        EXPECT_TRUE(sameBytes(saved(processor), before));
    }
    // Null data with a zero and a nonzero size, then real data with a negative size: each call
    // must return without changing the state.
    processor.setStateInformation(nullptr, 0);
    processor.setStateInformation(nullptr, 100);
    processor.setStateInformation(valid.getData(), -1);
    EXPECT_TRUE(sameBytes(saved(processor), before));
}

TEST_F(State, SurvivesBitFlippedBlobs)
{
    constexpr int blobs = 3000;
    constexpr int maxFlips = 3;

    BrantavoxAudioProcessor source;
    applySetting(source);
    const auto valid = saved(source);

    // JUCE's parser asserts on the tag and attribute names that flips make invalid, and keeps them.
    const ToleratedJuceAssertions invalidNames { "juce_XmlElement.cpp:72", "juce_XmlElement.cpp:103" };
    BrantavoxAudioProcessor processor;
    std::mt19937 random(7321u);
    // The distribution includes its upper bound, so this is the index of the last bit in the
    // block.
    std::uniform_int_distribution<size_t> bitOf(0, valid.getSize() * 8 - 1);
    std::uniform_int_distribution<int> flipCount(1, maxFlips);
    int rejected = 0, accepted = 0;

    for (int b = 0; b < blobs; ++b)
    {
        auto damaged = valid;
        for (int f = flipCount(random); f > 0; --f)
        {
            const size_t bit = bitOf(random);
            // Bit 75, for example, is bit 3 of byte 9 and is flipped with the mask 8. Draws may
            // repeat, and a bit drawn twice is back to its old value.
            damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
        }

        // Puts the processor back to a known state first, so the changes of an accepted blob are
        // gone and a refused one must leave exactly the bytes of valid.
        load(processor, valid);
        load(processor, damaged);
        if (isProcessorState(damaged))
        {
            ++accepted;
            // A flip may have changed a stored value and still left a readable state, so only the
            // ranges can be checked here.
            expectWithinRanges(processor);
        }
        else
        {
            ++rejected;
            ASSERT_TRUE(sameBytes(saved(processor), valid)) << "blob " << b;
        }
    }
    // Both paths were taken often enough to mean something.
    EXPECT_GT(rejected, blobs / 20);
    // 3000 / 20 is 150, so each outcome must occur at least 151 times.
    EXPECT_GT(accepted, blobs / 20);
}

TEST_F(State, RejectsAStateNestedTooDeepBeforeParsingIt)
{
    BrantavoxAudioProcessor processor;
    setParameter(processor, "amount", 12.0f);
    const auto before = saved(processor);

    // 40,000 levels, about 280 KB: enough to overflow any thread's stack in a recursive parser.
    const auto deep = NestedState::blob(40000);
    // Guards the test itself: a much smaller blob would not be nested deep enough to prove
    // anything.
    EXPECT_GT(deep.getSize(), 270000u);
    load(processor, deep);
    EXPECT_TRUE(sameBytes(saved(processor), before));

    // The same state nested just within the bound loads; one level more is refused whole.
    load(processor, NestedState::blob(16));
    EXPECT_NEAR(valueOf(processor, "amount"), 33.0f, valueTolerance);
    // Back to 12, because the accepted load left 33 and a refusal of the next blob could not be
    // told from that.
    setParameter(processor, "amount", 12.0f);
    load(processor, NestedState::blob(17));
    EXPECT_NEAR(valueOf(processor, "amount"), 12.0f, valueTolerance);
}

// A state's text must be UTF-8, as every saved one is: JUCE asserts on any other, then parses what
// it can, so a damaged blob would load (one whose last byte starts a sequence did).
TEST_F(State, IgnoresAStateWhoseTextIsNotUtf8)
{
    BrantavoxAudioProcessor source;
    applySetting(source);
    const auto valid = saved(source);
    // Skips the 8 header bytes and drops the zero that ends the text, 9 bytes in all.
    const auto text =
        juce::String::fromUTF8(static_cast<const char*>(valid.getData()) + 8, static_cast<int>(valid.getSize()) - 9);
    // The search text is 14 characters long, so this is the index of the value's first character.
    // If the text is not found, indexOf gives -1 and the sum is 13, which the assertion below
    // catches.
    const auto versionValue = text.indexOf("stateVersion=\"") + 14;
    ASSERT_GE(versionValue, 14);

    // The first byte of a three-byte sequence that nothing continues, in a value nothing reads.
    auto strayByte = valid;
    // Uses a character index as a byte offset, which holds only while the text before it is ASCII.
    strayByte[static_cast<size_t>(8 + versionValue)] = static_cast<char>(0xe9);

    // The zero after the text becomes the first byte of a four-byte sequence, counted in the text.
    auto cutSequence = valid;
    // The length normally stops before the closing zero. Size minus 8 counts that byte too, so the
    // lead byte written there belongs to the text.
    static_cast<juce::uint32*>(cutSequence.getData())[1] = static_cast<juce::uint32>(cutSequence.getSize() - 8);
    cutSequence[cutSequence.getSize() - 1] = static_cast<char>(0xf0);

    BrantavoxAudioProcessor processor;
    setParameter(processor, "amount", 12.0f);
    processor.uiScale = 0.8f;
    const auto before = saved(processor);
    for (const auto* block : { &strayByte, &cutSequence })
    {
        load(processor, *block);
        EXPECT_TRUE(sameBytes(saved(processor), before)) << (block == &strayByte ? "stray byte" : "cut sequence");
    }

    // Text beyond ASCII is no damage by itself.
    auto xml = savedXml(source);
    // The literal is split because a hex escape takes in all hex digits that follow: an e straight
    // after \x9f would become part of the escape.
    xml->setAttribute("note", juce::String(juce::CharPointer_UTF8("Gr\xc3\xbc\xc3\x9f"
                                                                  "e")));
    load(processor, blobOf(*xml));
    EXPECT_FLOAT_EQ(valueOf(processor, "amount"), 25.5f);
    EXPECT_EQ(processor.uiScale, 1.25f);
}

// A value tree holds no text, so stray text in a state is left out and the rest loads.
TEST_F(State, LoadsAStateWithStrayTextBetweenItsElements)
{
    BrantavoxAudioProcessor source;
    applySetting(source);
    auto xml = savedXml(source);
    xml->addTextElement("stray");
    // The first stray text was appended after the PARAM children, so the first child is still a
    // PARAM. This covers text inside a parameter as well as beside one.
    xml->getFirstChildElement()->addTextElement("text");

    BrantavoxAudioProcessor restored;
    load(restored, blobOf(*xml));
    for (const auto& p : nonDefaultSetting)
        EXPECT_NEAR(valueOf(restored, p.id), p.value, valueTolerance) << p.id;
    EXPECT_EQ(restored.uiScale, 1.25f);
    // The stray text must not come back in a later save either, so the bytes equal those of a
    // source that never had it.
    EXPECT_TRUE(sameBytes(saved(restored), saved(source)));
}
