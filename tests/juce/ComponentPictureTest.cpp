/*
 * Checks renderComponent, pixelOf and pixelIs against positions and colours known in advance. The
 * fixture's tests render a Swatch at scales 1, 1.5 and 2 and compare sizes and probed pixels, so
 * an edge that moves by one pixel at a probe fails the test. The PixelCheck tests need no
 * component: they set single pixels in a small software image and check the tolerance and the
 * failure text.
 */
#include "ComponentPicture.h"
#include "Swatch.h"

#include <gtest/gtest.h>

namespace
{
class ComponentPicture : public ::testing::Test
{
protected:
    // Declared before the swatch, so JUCE is up before the component is built and still up while
    // it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    Swatch swatch;
};

struct Probe
{
    int x, y;
    juce::uint32 colour;
};

// Corners of the block (10..29, 5..14) and the child (5..14, 20..25) and their outer neighbours.
const Probe probes[] = {
    { 0, 0, Swatch::background },   { 10, 5, Swatch::block },       { 29, 14, Swatch::block },
    { 9, 5, Swatch::background },   { 30, 14, Swatch::background }, { 10, 15, Swatch::background },
    { 5, 20, Swatch::child },       { 14, 25, Swatch::child },      { 4, 20, Swatch::background },
    { 15, 25, Swatch::background }, { 14, 26, Swatch::background }, { 39, 0, Swatch::background },
};
} // namespace

TEST_F(ComponentPicture, HasTheComponentsSizeTimesTheScale)
{
    EXPECT_EQ(renderComponent(swatch).getBounds(), juce::Rectangle<int>(0, 0, 40, 30));
    EXPECT_EQ(renderComponent(swatch, 2.0f).getBounds(), juce::Rectangle<int>(0, 0, 80, 60));
    EXPECT_EQ(renderComponent(swatch, 1.5f).getBounds(), juce::Rectangle<int>(0, 0, 60, 45));
    EXPECT_TRUE(renderComponent(swatch).hasAlphaChannel());
}

TEST_F(ComponentPicture, PaintsTheComponentAndItsChildrenAtScaleOne)
{
    const auto picture = renderComponent(swatch);
    for (const auto& probe : probes)
        EXPECT_TRUE(pixelIs(picture, { probe.x, probe.y }, juce::Colour(probe.colour), 0));
}

TEST_F(ComponentPicture, PaintsEveryLogicalPixelAsAScaleSquareAtScaleTwo)
{
    const auto picture = renderComponent(swatch, 2.0f);
    // At scale 2 the logical pixel (14, 25) covers (28, 50) to (29, 51). Probing both opposite
    // corners catches an edge that is off by a single picture pixel.
    for (const auto& probe : probes)
        for (const auto corner : { juce::Point<int>(0, 0), juce::Point<int>(1, 1) })
            EXPECT_TRUE(
                pixelIs(picture, juce::Point<int>(probe.x * 2, probe.y * 2) + corner, juce::Colour(probe.colour), 0));
}

TEST_F(ComponentPicture, FindsTheCentreOfALogicalPixel)
{
    EXPECT_EQ(pixelOf({ 10, 5 }, 1.0f), juce::Point<int>(10, 5));
    EXPECT_EQ(pixelOf({ 10, 5 }, 2.0f), juce::Point<int>(21, 11));
    // The pixel's centre is scaled, then rounded down: (10.5, 5.5) times 1.5 is (15.75, 8.25),
    // which lies in pixel (15, 8).
    EXPECT_EQ(pixelOf({ 10, 5 }, 1.5f), juce::Point<int>(15, 8));
    // Here the centre falls in pixel (44, 21). The scaled block ends at (45, 22.5), so that pixel
    // is covered in full and needs no tolerance.
    EXPECT_TRUE(pixelIs(renderComponent(swatch, 1.5f), pixelOf({ 29, 14 }, 1.5f), juce::Colour(Swatch::block), 0));
}

TEST_F(ComponentPicture, RendersAnEmptyComponentAsNoPicture)
{
    juce::Component empty;
    EXPECT_FALSE(renderComponent(empty).isValid());
}

TEST(PixelCheck, ToleratesTheGivenDifferencePerChannel)
{
    juce::Image picture(juce::Image::ARGB, 2, 2, true, juce::SoftwareImageType());
    picture.setPixelAt(1, 0, juce::Colour(0xff102030));
    EXPECT_TRUE(pixelIs(picture, { 1, 0 }, juce::Colour(0xff122232), 2));
    // Blue is 3 away with 2 allowed. The next line does the same with alpha, 0xfc against 0xff.
    EXPECT_FALSE(pixelIs(picture, { 1, 0 }, juce::Colour(0xff102033), 2));
    EXPECT_FALSE(pixelIs(picture, { 1, 0 }, juce::Colour(0xfc102030), 2));
    EXPECT_TRUE(pixelIs(picture, { 0, 0 }, juce::Colour(0x00000000), 0));
}

TEST(PixelCheck, NamesThePointAndBothColours)
{
    juce::Image picture(juce::Image::ARGB, 3, 2, true, juce::SoftwareImageType());
    picture.setPixelAt(2, 1, juce::Colour(0xff204060));
    EXPECT_STREQ(pixelIs(picture, { 2, 1 }, juce::Colours::white, 3).message(),
                 "pixel (2, 1) is #FF204060, expected #FFFFFFFF within 3 per channel");
    EXPECT_STREQ(pixelIs(picture, { 3, 1 }, juce::Colours::white).message(),
                 "pixel (3, 1) lies outside the 3 x 2 picture");
}
