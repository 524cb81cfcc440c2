/*
 * Paints a component into a software image at a chosen scale and then judges its pixels.
 * renderComponent makes the picture and pixelOf turns a logical position into a pixel of it;
 * pixelIs and pixelsNear share the isNear test, so both apply an inclusive tolerance to alpha,
 * red, green and blue.
 */
#include "ComponentPicture.h"

#include <cmath>
#include <cstdlib>

juce::Image renderComponent(juce::Component& component, float scale)
{
    const auto width = juce::roundToInt(static_cast<float>(component.getWidth()) * scale);
    const auto height = juce::roundToInt(static_cast<float>(component.getHeight()) * scale);
    if (width <= 0 || height <= 0)
        return {};
    // The image starts cleared, so whatever the component leaves unpainted reads as transparent
    // black.
    juce::Image picture(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g(picture);
    g.addTransform(juce::AffineTransform::scale(scale));
    component.paintEntireComponent(g, true);
    return picture;
}

juce::Point<int> pixelOf(juce::Point<int> point, float scale)
{
    // The added half aims at the centre: logical 10 at scale 2 gives floor(10.5 x 2) = 21.
    // Flooring keeps -1 at scale 1 at -1, where a plain cast would give 0, a pixel inside the
    // picture.
    const auto centre = [scale](int logical)
    { return static_cast<int>(std::floor((static_cast<float>(logical) + 0.5f) * scale)); };
    return { centre(point.x), centre(point.y) };
}

std::string colourText(juce::Colour colour) { return ("#" + colour.toDisplayString(true)).toStdString(); }

namespace
{
bool isNear(juce::Colour actual, juce::Colour expected, int tolerance)
{
    const auto within = [tolerance](juce::uint8 a, juce::uint8 b) { return std::abs(int(a) - int(b)) <= tolerance; };
    return within(actual.getAlpha(), expected.getAlpha()) && within(actual.getRed(), expected.getRed()) &&
           within(actual.getGreen(), expected.getGreen()) && within(actual.getBlue(), expected.getBlue());
}
} // namespace

int pixelsNear(const juce::Image& picture, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    // An area wholly outside the picture becomes empty here and counts 0.
    const auto inside = area.getIntersection(picture.getBounds());
    int count = 0;
    for (int y = inside.getY(); y < inside.getBottom(); ++y)
        for (int x = inside.getX(); x < inside.getRight(); ++x)
            count += isNear(picture.getPixelAt(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

::testing::AssertionResult pixelIs(const juce::Image& picture, juce::Point<int> point, juce::Colour expected,
                                   int tolerance)
{
    const auto where = "pixel (" + std::to_string(point.x) + ", " + std::to_string(point.y) + ")";
    // getPixelAt gives a transparent colour outside the image, which could match a transparent
    // expectation, so the bounds are tested first.
    if (!picture.getBounds().contains(point))
        return ::testing::AssertionFailure()
               << where << " lies outside the " << picture.getWidth() << " x " << picture.getHeight() << " picture";
    const auto actual = picture.getPixelAt(point.x, point.y);
    if (isNear(actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << where << " is " << colourText(actual) << ", expected "
                                         << colourText(expected) << " within " << tolerance << " per channel";
}
