#include "BrantavoxAudioProcessor.h"

#include "StateXml.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <optional>
#include <string>

namespace
{
// Written into every saved state so a later format can tell this one apart; never read.
constexpr int stateVersion = 2;

// A saved state nests two levels deep (the tree and its parameters). JUCE's parser, the value tree
// and every later copy recurse once per level, so a state nested thousands of levels deep would
// overflow the stack of whichever thread loads it (a Windows host thread has 1 MB); far below that
// and far above any state this processor writes, such a state is refused unread.
constexpr int maxStateDepth = 16;

constexpr int noAutoKeyRoot = -1;
constexpr int highestAutoKeyRoot = 11;

constexpr float defaultUiScale = 1.0f;
constexpr float minUiScale = 0.7f;
constexpr float maxUiScale = 1.5f;

// A stored property as a number: a text (as every property loaded from XML is) counts only when it
// is a number as a whole, since JUCE would read "big" as 0 and "2x" as 2.
std::optional<double> storedNumber(const juce::ValueTree& state, const juce::Identifier& name)
{
    const auto& value = state.getProperty(name);
    if (value.isVoid())
        return std::nullopt;
    if (!value.isString())
        return static_cast<double>(value);

    // from_chars reads the same digits whatever the host's locale, as JUCE's own conversion does.
    const auto text = value.toString().trim();
    const std::string digits = text.startsWithChar('+') ? text.substring(1).toStdString() : text.toStdString();
    double number = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || end != digits.data() + digits.size())
        return std::nullopt;
    if (error == std::errc::result_out_of_range)
        return text.getDoubleValue();
    return number;
}

// Clamping in double before converting keeps a huge stored value from overflowing the int.
int storedAutoKeyRoot(const juce::ValueTree& state)
{
    const double stored = static_cast<double>(state.getProperty("autoKeyRoot", noAutoKeyRoot));
    if (std::isnan(stored))
        return noAutoKeyRoot;
    return static_cast<int>(
        std::clamp(stored, static_cast<double>(noAutoKeyRoot), static_cast<double>(highestAutoKeyRoot)));
}

// Clamping in double before narrowing keeps a huge stored value from overflowing the float; what is
// not a number at all takes the default, as a missing property does.
float storedUiScale(const juce::ValueTree& state)
{
    const auto stored = storedNumber(state, "uiScale");
    if (!stored || std::isnan(*stored))
        return defaultUiScale;
    return static_cast<float>(std::clamp(*stored, static_cast<double>(minUiScale), static_cast<double>(maxUiScale)));
}

// The text of a blob in JUCE's binary XML form (a magic number, the text's length, the text) is
// valid UTF-8, or the blob is damaged: JUCE asserts on any other text, then parses what it can.
bool holdsUtf8Text(const void* data, int sizeInBytes)
{
    constexpr int headerBytes = 8;
    if (sizeInBytes <= headerBytes)
        return true;
    const auto* bytes = static_cast<const char*>(data);
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(bytes + 4));
    return length <= 0 ||
           juce::CharPointer_UTF8::isValidString(bytes + headerBytes, std::min(sizeInBytes - headerBytes, length));
}

// A saved state holds no text between its elements; a value tree cannot hold any, and JUCE
// asserts when asked to convert it (then leaves it out, as this does).
void removeTextElements(juce::XmlElement& xml)
{
    xml.deleteAllTextElements();
    for (auto* child : xml.getChildIterator())
        removeTextElements(*child);
}

// The value-tree state would hand a "nan" or "inf" value straight to the audio thread; without
// its PARAM child such a parameter takes its default, like one the state does not mention.
void removeNonFiniteParameterValues(juce::ValueTree& state)
{
    for (int i = state.getNumChildren(); --i >= 0;)
    {
        const auto child = state.getChild(i);
        if (child.hasType("PARAM") && !std::isfinite(static_cast<double>(child.getProperty("value"))))
            state.removeChild(i, nullptr);
    }
}
} // namespace

void BrantavoxAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty("stateVersion", stateVersion, nullptr);
    state.setProperty("autoKeyRoot", autoKeyRoot.load(), nullptr);
    state.setProperty("autoKeyMinor", autoKeyMinor.load(), nullptr);
    state.setProperty("autoKeyFromSong", autoKeyFromSong.load(), nullptr);
    state.setProperty("uiScale", static_cast<double>(uiScale), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void BrantavoxAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || !holdsUtf8Text(data, sizeInBytes))
        return;

    const auto text = stateXmlText(data, sizeInBytes);
    if (!isPlainXmlWithinDepth(text, maxStateDepth))
        return;

    const auto xml = juce::parseXML(text);
    // The tag exactly: JUCE's own comparison ignores letter case, and the value tree would take
    // the other spelling as its type from then on.
    if (xml == nullptr || xml->getTagName() != parameters.state.getType().toString())
        return;

    removeTextElements(*xml);
    auto state = juce::ValueTree::fromXml(*xml);

    autoKeyRoot = storedAutoKeyRoot(state);
    autoKeyMinor = static_cast<bool>(state.getProperty("autoKeyMinor", false));
    autoKeyFromSong = static_cast<bool>(state.getProperty("autoKeyFromSong", false));

    // Nothing reads it any more; dropping it here keeps it out of every later save too.
    state.removeProperty("followChords", nullptr);

    uiScale = storedUiScale(state);

    removeNonFiniteParameterValues(state);
    parameters.replaceState(state);
}
