// The embedded faces: every resource is its committed file, the registry makes a typeface of each,
// and the four getters pick the right face at the right height, or the fallback when a slot is empty.

#include "PanelFonts.h"

#include "FontData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
// One embedded face seen from both sides: the committed file and the resource name its bytes are
// fetched by, then the registry slot that must hold it and the family and style the loaded
// typeface must report.
struct ResourceCase
{
    const char* fileName;
    const char* resource;
    FontRegistry::Slot slot;
    const char* family;
    const char* style;
};

// Empty because the row arrives through GetParam(). Both TEST_P bodies below run once per row, so
// a face added to the list gets the byte check and the name check together.
class EmbeddedFontCases : public testing::TestWithParam<ResourceCase>
{
};

INSTANTIATE_TEST_SUITE_P(
    SixFaces, EmbeddedFontCases,
    testing::Values(
        ResourceCase { "BarlowCondensed-Regular.ttf", "BarlowCondensedRegular_ttf",
                       FontRegistry::barlowCondensedRegular, "Barlow Condensed", "Regular" },
        ResourceCase { "BarlowCondensed-SemiBold.ttf", "BarlowCondensedSemiBold_ttf",
                       FontRegistry::barlowCondensedSemiBold, "Barlow Condensed", "SemiBold" },
        ResourceCase { "BarlowCondensed-Italic.ttf", "BarlowCondensedItalic_ttf", FontRegistry::barlowCondensedItalic,
                       "Barlow Condensed", "Italic" },
        ResourceCase { "SpaceMono-Regular.ttf", "SpaceMonoRegular_ttf", FontRegistry::spaceMonoRegular, "Space Mono",
                       "Regular" },
        ResourceCase { "SpaceMono-Bold.ttf", "SpaceMonoBold_ttf", FontRegistry::spaceMonoBold, "Space Mono", "Bold" },
        ResourceCase { "Anton-Regular.ttf", "AntonRegular_ttf", FontRegistry::antonRegular, "Anton", "Regular" }));

// Gives back an empty vector when the file cannot be opened, so a caller has to rule out emptiness
// before it compares anything.
std::vector<char> readFile(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes as they are on disk; text mode on Windows would translate line
    // endings and the comparison would fail.
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

TEST_P(EmbeddedFontCases, ResourceIsTheCommittedFile)
{
    const auto& c = GetParam();
    const auto file = readFile(std::filesystem::path(SUITE_FONTS_DIR) / c.fileName);
    // Comparing zero bytes always succeeds, so a missing file has to stop the test here.
    ASSERT_FALSE(file.empty()) << c.fileName;

    int size = 0;
    const char* data = FontData::getNamedResource(c.resource, size);
    ASSERT_NE(data, nullptr) << c.resource;
    EXPECT_EQ(static_cast<std::size_t>(size), file.size()) << c.resource;
    EXPECT_EQ(std::memcmp(data, file.data(), file.size()), 0) << c.resource;

    // The registry reads the same bytes in its slot.
    const auto resource = FontRegistry::embeddedResources()[static_cast<std::size_t>(c.slot)];
    // This compares addresses, not contents: the slot must point at the embedded data itself, not
    // at a copy of it.
    EXPECT_EQ(resource.data, static_cast<const void*>(data));
    EXPECT_EQ(resource.size, file.size());
}

TEST_P(EmbeddedFontCases, RegistryHoldsTheFace)
{
    const auto& c = GetParam();
    const auto typeface = FontRegistry::instance().typeface(c.slot);
    ASSERT_NE(typeface, nullptr);
    // FreeType names the family and the style apart; Windows gives the full name and no style.
    const auto style = typeface->getStyle();
    // Both forms end up as one string: "Barlow Condensed" with style "SemiBold" becomes "Barlow
    // Condensed SemiBold", which is what a platform without a separate style already reports as
    // the name.
    const auto fullName = style.isEmpty() ? typeface->getName() : typeface->getName() + " " + style;
    EXPECT_EQ(fullName, juce::String(c.family) + " " + c.style);
}

TEST(FontRegistry, IsMadeOnce)
{
    EXPECT_EQ(&FontRegistry::instance(), &FontRegistry::instance());
    // Asking twice must yield the same typeface object, which the pointer comparisons in
    // expectFace rely on.
    EXPECT_EQ(FontRegistry::instance().typeface(FontRegistry::antonRegular),
              FontRegistry::instance().typeface(FontRegistry::antonRegular));
}

void expectFace(const juce::Font& font, FontRegistry::Slot slot, float height)
{
    EXPECT_EQ(font.getTypefacePtr(), FontRegistry::instance().typeface(slot)) << "slot " << slot;
    EXPECT_FLOAT_EQ(font.getHeight(), height) << "slot " << slot;
}

TEST(PanelFonts, GettersPickTheirFaceAndHeight)
{
    // Body and italic heights are the requested size times 1.14: 10 gives 11.4, 13 gives 14.82 and
    // 12 gives 13.68. The weights 599 and 600 pin the switch from regular to semi-bold.
    expectFace(PanelFonts::body(10.0f, 400), FontRegistry::barlowCondensedRegular, 11.4f);
    expectFace(PanelFonts::body(13.0f, 599), FontRegistry::barlowCondensedRegular, 14.82f);
    expectFace(PanelFonts::body(10.0f, 600), FontRegistry::barlowCondensedSemiBold, 11.4f);
    expectFace(PanelFonts::body(13.0f, 900), FontRegistry::barlowCondensedSemiBold, 14.82f);
    expectFace(PanelFonts::italic(12.0f), FontRegistry::barlowCondensedItalic, 13.68f);
    // Only the Barlow getters scale the height.
    expectFace(PanelFonts::mono(9.0f, false), FontRegistry::spaceMonoRegular, 9.0f);
    expectFace(PanelFonts::mono(9.0f, true), FontRegistry::spaceMonoBold, 9.0f);
    expectFace(PanelFonts::display(24.0f), FontRegistry::antonRegular, 24.0f);
}

TEST(PanelFonts, EmbeddedFaceIgnoresStyleFlags)
{
    const auto typeface = FontRegistry::instance().typeface(FontRegistry::spaceMonoRegular);
    // The name and the style flags matter only for the fallback; with a typeface present, neither
    // bold nor italic may show on the font.
    const auto font = makePanelFont(typeface, 20.0f, "Whatever", juce::Font::bold | juce::Font::italic);
    EXPECT_EQ(font.getTypefacePtr(), typeface);
    EXPECT_FALSE(font.isBold());
    EXPECT_FALSE(font.isItalic());
    EXPECT_FLOAT_EQ(font.getHeight(), 20.0f);
}

// A registry whose typefaces could not be made: no bytes, bytes that are no font, and real fonts
// cut short (their table directory points past the end).
const FontRegistry& emptyRegistry()
{
    // Static, because the resource table holds only a pointer to these bytes.
    static const char junk[] = "not a TrueType file at all, just some bytes";
    const auto real = FontRegistry::embeddedResources();
    // A row's position is its slot number, so each slot fails in its own way. The last two are the
    // subtle ones: a valid pointer with size 0, and a font missing just its final byte.
    static const std::array<FontResource, FontRegistry::slotCount> resources { {
        { nullptr, 0 },
        { junk, sizeof(junk) },
        { real[2].data, 12 },
        { real[3].data, 2000 },
        { real[4].data, 0 },
        { real[5].data, real[5].size - 1 },
    } };
    // Built on the first call and shared by the tests below, so the broken data is parsed once.
    static const FontRegistry registry { resources };
    return registry;
}

TEST(PanelFonts, EmptySlotsStayEmpty)
{
    // The check does not stop at a failure, so one run names every slot that wrongly got a
    // typeface.
    for (int slot = 0; slot < FontRegistry::slotCount; ++slot)
        EXPECT_EQ(emptyRegistry().typeface(static_cast<FontRegistry::Slot>(slot)), nullptr) << "slot " << slot;
}

// What a getter must return when its slot is empty; the getter text only labels failures.
struct FallbackCase
{
    const char* getter;
    juce::Font font;
    juce::String name;
    float height;
    bool bold;
    bool italic;
};

TEST(PanelFonts, EmptySlotGivesTheFallback)
{
    const auto sans = juce::Font::getDefaultSansSerifFontName();
    const auto mono = juce::Font::getDefaultMonospacedFontName();
    const auto& registry = emptyRegistry();
    // The fallback has to imitate the lost face: weight 600 turns into the bold flag, display is
    // bold without being asked, and italic sets its flag. Body and italic keep their 1.14 scaling,
    // so 10 still gives 11.4.
    const FallbackCase cases[] = {
        { "body(10, 600)", PanelFonts::body(10.0f, 600, registry), sans, 11.4f, true, false },
        { "body(10, 400)", PanelFonts::body(10.0f, 400, registry), sans, 11.4f, false, false },
        { "mono(9, bold)", PanelFonts::mono(9.0f, true, registry), mono, 9.0f, true, false },
        { "mono(9, plain)", PanelFonts::mono(9.0f, false, registry), mono, 9.0f, false, false },
        { "display(24)", PanelFonts::display(24.0f, registry), sans, 24.0f, true, false },
        { "italic(12)", PanelFonts::italic(12.0f, registry), sans, 13.68f, false, true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.font.getTypefaceName(), c.name) << c.getter;
        EXPECT_FLOAT_EQ(c.font.getHeight(), c.height) << c.getter;
        EXPECT_EQ(c.font.isBold(), c.bold) << c.getter;
        EXPECT_EQ(c.font.isItalic(), c.italic) << c.getter;
    }
}
} // namespace
