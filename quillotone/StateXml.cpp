#include "StateXml.h"

#include <algorithm>
#include <cstring>

namespace
{
// JUCE's marker at the start of a binary XML block.
constexpr juce::uint32 binaryXmlMagic = 0x21324356;

// The reading follows JUCE's XmlDocument step by step where the text is plain, so that the depth
// counted here is the depth its recursion reaches; wherever the two could read the text apart,
// the text is refused instead.
class PlainXmlReader
{
public:
    PlainXmlReader(const juce::String& text, int maxDepth) : p(text.getCharPointer()), maxDepth(maxDepth) {}

    bool isPlainWithinDepth()
    {
        if (!skipProlog() || !isNameChar(p[1]))
            return false;

        int depth = 0;
        for (;;)
        {
            // Here p is at a '<'.
            if (p[1] == '/')
            {
                if (!skipPast(">"))
                    return false;
                // The parser stops reading once the root element is closed.
                if (--depth == 0)
                    return true;
            }
            else if (startsWith("<!--"))
            {
                if (!skipPast("-->", 4))
                    return false;
            }
            else if (startsWith("<![CDATA["))
            {
                if (!skipPast("]]>", 9))
                    return false;
            }
            else if (startsWith("<?"))
            {
                if (!skipPast("?>", 2))
                    return false;
            }
            else if (isNameChar(p[1]))
            {
                bool hasContent = false;
                if (!readStartTag(hasContent) || depth + 1 > maxDepth)
                    return false;
                if (hasContent)
                    ++depth;
                else if (depth == 0)
                    return true;
            }
            else
            {
                return false;
            }

            if (!readTextToNextTag())
                return false;
        }
    }

private:
    static bool isNameChar(juce::juce_wchar c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == ':' || c == '.';
    }

    static bool isSpace(juce::juce_wchar c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    bool startsWith(const char* literal) const noexcept
    {
        auto q = p;
        for (; *literal != 0; ++literal, ++q)
            if (*q != static_cast<juce::juce_wchar>(*literal))
                return false;
        return true;
    }

    void skipSpace() noexcept
    {
        while (isSpace(*p))
            ++p;
    }

    // Moves past the first occurrence of literal found at least `from` characters ahead.
    bool skipPast(const char* literal, int from = 0) noexcept
    {
        p += from;
        for (; !p.isEmpty(); ++p)
        {
            if (startsWith(literal))
            {
                p += static_cast<int>(std::strlen(literal));
                return true;
            }
        }
        return false;
    }

    // Whitespace, comments and processing instructions (the header among them) before the root.
    bool skipProlog() noexcept
    {
        for (;;)
        {
            skipSpace();
            if (startsWith("<!--"))
            {
                if (!skipPast("-->", 4))
                    return false;
            }
            else if (startsWith("<?"))
            {
                if (!skipPast("?>", 2))
                    return false;
            }
            else
            {
                return *p == '<';
            }
        }
    }

    // An entity reference is plain when only letters, digits and '#' stand between its '&' and
    // its ';': then the parser's reading of it ends at that same ';', whatever it stands for.
    bool skipEntity() noexcept
    {
        for (++p; isNameChar(*p) || *p == '#'; ++p)
        {
        }
        if (*p != ';')
            return false;
        ++p;
        return true;
    }

    // Up to the next terminator, stepping over entities; false at the end of the text, at a '<'
    // before the terminator, or at a malformed entity.
    bool skipCharacterDataUntil(juce::juce_wchar terminator) noexcept
    {
        while (*p != terminator)
        {
            if (p.isEmpty() || *p == '<')
                return false;
            if (*p == '&')
            {
                if (!skipEntity())
                    return false;
            }
            else
            {
                ++p;
            }
        }
        return true;
    }

    // From after a tag's '>' to the next '<'.
    bool readTextToNextTag() noexcept { return skipCharacterDataUntil('<'); }

    // From a start tag's '<' past its '>' or "/>"; hasContent tells which it was.
    bool readStartTag(bool& hasContent) noexcept
    {
        for (++p; isNameChar(*p); ++p)
        {
        }

        for (;;)
        {
            skipSpace();
            if (*p == '/' && p[1] == '>')
            {
                p += 2;
                hasContent = false;
                return true;
            }
            if (*p == '>')
            {
                ++p;
                hasContent = true;
                return true;
            }
            if (!isNameChar(*p))
                return false;
            while (isNameChar(*p))
                ++p;
            skipSpace();
            if (*p != '=')
                return false;
            ++p;
            skipSpace();
            if (!readQuotedValue())
                return false;
        }
    }

    bool readQuotedValue() noexcept
    {
        const auto quote = *p;
        if (quote != '"' && quote != '\'')
            return false;
        ++p;
        if (!skipCharacterDataUntil(quote))
            return false;
        ++p;
        return true;
    }

    juce::String::CharPointerType p;
    const int maxDepth;
};
} // namespace

juce::String stateXmlText(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != binaryXmlMagic)
        return {};

    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0)
        return {};
    return juce::String::fromUTF8(static_cast<const char*>(data) + 8, std::min(sizeInBytes - 8, length));
}

bool isPlainXmlWithinDepth(const juce::String& text, int maxDepth)
{
    return PlainXmlReader(text, maxDepth).isPlainWithinDepth();
}
