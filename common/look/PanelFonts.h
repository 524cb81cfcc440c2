#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstddef>
#include <span>

// The bytes of one embedded TrueType file.
struct FontResource
{
    const void* data;
    std::size_t size;
};

// The six embedded faces as typefaces, made once per module and kept until the process ends, so
// fonts made from them stay valid in every editor and after any editor closes.
class FontRegistry
{
public:
    enum Slot
    {
        barlowCondensedRegular,
        barlowCondensedSemiBold,
        barlowCondensedItalic,
        spaceMonoRegular,
        spaceMonoBold,
        antonRegular,
        slotCount
    };

    // The module's registry over the embedded fonts, made on the first call and never destroyed.
    static const FontRegistry& instance();

    // The six embedded files in slot order.
    static std::array<FontResource, slotCount> embeddedResources() noexcept;

    // Makes a typeface from each resource in slot order; a slot stays empty when no usable face
    // can be made from its bytes.
    explicit FontRegistry(std::span<const FontResource, slotCount> resources);

    // The typeface in a slot, empty when it could not be made.
    juce::Typeface::Ptr typeface(Slot slot) const { return typefaces[static_cast<std::size_t>(slot)]; }

private:
    std::array<juce::Typeface::Ptr, slotCount> typefaces;
};

// A font of the given typeface at height, or, without one, the named fallback with the style flags
// (juce::Font::plain, bold, italic). An embedded face carries its own style, so flags are not applied to it.
juce::Font makePanelFont(juce::Typeface::Ptr typeface, float height, const juce::String& fallbackName, int styleFlags);

// The suite's four text faces. Barlow Condensed runs small for its nominal size, so the two Barlow
// getters scale the height by 1.14; mono and display use it unchanged. Each call makes a new font.
namespace PanelFonts
{
// Barlow Condensed Regular below weight 600, SemiBold from 600; fallback the default sans serif.
juce::Font body(float height, int weight, const FontRegistry& registry = FontRegistry::instance());
// Space Mono Regular or Bold; fallback the default monospaced face.
juce::Font mono(float height, bool bold, const FontRegistry& registry = FontRegistry::instance());
// Anton; fallback the default sans serif in bold.
juce::Font display(float height, const FontRegistry& registry = FontRegistry::instance());
// Barlow Condensed Italic; fallback the default sans serif in italic.
juce::Font italic(float height, const FontRegistry& registry = FontRegistry::instance());
} // namespace PanelFonts
