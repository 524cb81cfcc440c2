/*
 * Turns the embedded font bytes into typefaces once and hands out fonts made from them. The first
 * call to FontRegistry::instance checks and loads every slot; a face that fails leaves its slot
 * empty. The PanelFonts getters pick a slot and pass it to makePanelFont, which falls back to a
 * named font when the slot is empty, so text is drawn either way.
 */
#include "PanelFonts.h"

#include "FontData.h"
#include "SfntCheck.h"

namespace
{
constexpr float barlowHeightFactor = 1.14f;
constexpr int semiBoldWeight = 600;

juce::Typeface::Ptr makeTypeface(const FontResource& resource)
{
    // Has to come before the JUCE call, which must not see incomplete bytes. The empty result
    // leads to the fallback font.
    if (!isCompleteSfnt(resource.data, resource.size))
        return {};

    auto typeface = juce::Typeface::createSystemTypefaceFor(resource.data, resource.size);
    // The framework hands back an object even when its platform loader rejects the bytes (the
    // Windows one does); such a face has no name and no glyphs, and the fallback draws better.
    if (typeface == nullptr || typeface->getName().isEmpty())
        return {};
    return typeface;
}
} // namespace

// Initialisation of a function-local static runs once even when several threads make the first
// call together.
const FontRegistry& FontRegistry::instance()
{
    // Deliberately never destroyed: fonts handed out keep pointing at these typefaces until the
    // module is unloaded, whatever the order of static destruction.
    static const FontRegistry* const registry = new FontRegistry(embeddedResources());
    return *registry;
}

std::array<FontResource, FontRegistry::slotCount> FontRegistry::embeddedResources() noexcept
{
    using namespace FontData;
    // Position is the only link between a file and its Slot value, so a new or moved entry must
    // change in the enum as well.
    return { {
        { BarlowCondensedRegular_ttf, static_cast<std::size_t>(BarlowCondensedRegular_ttfSize) },
        { BarlowCondensedSemiBold_ttf, static_cast<std::size_t>(BarlowCondensedSemiBold_ttfSize) },
        { BarlowCondensedItalic_ttf, static_cast<std::size_t>(BarlowCondensedItalic_ttfSize) },
        { SpaceMonoRegular_ttf, static_cast<std::size_t>(SpaceMonoRegular_ttfSize) },
        { SpaceMonoBold_ttf, static_cast<std::size_t>(SpaceMonoBold_ttfSize) },
        { AntonRegular_ttf, static_cast<std::size_t>(AntonRegular_ttfSize) },
    } };
}

FontRegistry::FontRegistry(std::span<const FontResource, slotCount> resources)
{
    for (std::size_t slot = 0; slot < typefaces.size(); ++slot)
        typefaces[slot] = makeTypeface(resources[slot]);
}

juce::Font makePanelFont(juce::Typeface::Ptr typeface, float height, const juce::String& fallbackName, int styleFlags)
{
    // Only the fallback uses the style flags, because the bold and italic faces have slots of
    // their own.
    if (typeface != nullptr)
        return juce::Font(typeface).withHeight(height);
    return juce::Font(fallbackName, height, styleFlags);
}

namespace PanelFonts
{
juce::Font body(float height, int weight, const FontRegistry& registry)
{
    const bool semiBold = weight >= semiBoldWeight;
    // The height factor reaches the fallback too: body(13, 600) asks for 14.82 whether or not the
    // embedded face loaded.
    return makePanelFont(
        registry.typeface(semiBold ? FontRegistry::barlowCondensedSemiBold : FontRegistry::barlowCondensedRegular),
        height * barlowHeightFactor, juce::Font::getDefaultSansSerifFontName(),
        semiBold ? juce::Font::bold : juce::Font::plain);
}

juce::Font mono(float height, bool bold, const FontRegistry& registry)
{
    return makePanelFont(registry.typeface(bold ? FontRegistry::spaceMonoBold : FontRegistry::spaceMonoRegular), height,
                         juce::Font::getDefaultMonospacedFontName(), bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font display(float height, const FontRegistry& registry)
{
    return makePanelFont(registry.typeface(FontRegistry::antonRegular), height,
                         juce::Font::getDefaultSansSerifFontName(), juce::Font::bold);
}

juce::Font italic(float height, const FontRegistry& registry)
{
    return makePanelFont(registry.typeface(FontRegistry::barlowCondensedItalic), height * barlowHeightFactor,
                         juce::Font::getDefaultSansSerifFontName(), juce::Font::italic);
}
} // namespace PanelFonts
