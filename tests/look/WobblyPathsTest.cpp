// The hand-drawn outlines: how many points each edge gets, where the corners and end points lie,
// and the noise each displaced point takes (numbers worked out by hand from the hash).

#include "WobblyPaths.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct PathShape
{
    std::vector<juce::Point<float>> points;
    int subPaths = 0;
    int closes = 0;
};

PathShape shapeOf(const juce::Path& path)
{
    PathShape shape;
    juce::Path::Iterator it(path);
    while (it.next())
    {
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
                ++shape.subPaths;
                shape.points.push_back({ it.x1, it.y1 });
                break;
            case juce::Path::Iterator::lineTo:
                shape.points.push_back({ it.x1, it.y1 });
                break;
            case juce::Path::Iterator::closePath:
                ++shape.closes;
                break;
            default:
                ADD_FAILURE() << "the outline has a curve";
        }
    }
    return shape;
}

constexpr float tolerance = 1e-4f;

// valueNoise(19, x) worked out by hand: v(19, i) for i = 0..8 is 12646, 44469, 44859, 15736,
// 30738, 1744, 17461, 32426, 55350, each as v / 32767.5 - 1, blended with t^2 (3 - 2t).
constexpr float noise19At0_9 = 0.329914f;
constexpr float noise19At2_7 = -0.327792f;
constexpr float noise19At4_5 = -0.504356f;
constexpr float noise19At6_3 = -0.368477f;
constexpr float noise19At0 = -0.614069f;
constexpr float noise19At6_4 = -0.306365f;
constexpr float noise19At0_8 = 0.256105f;
constexpr float noise19At1_6 = 0.364819f;
// v(19, 20) = 6461.
constexpr float noise19At20 = -0.802823f;

void expectPoint(juce::Point<float> actual, float x, float y, const char* what)
{
    EXPECT_NEAR(actual.x, x, tolerance) << what;
    EXPECT_NEAR(actual.y, y, tolerance) << what;
}
} // namespace

TEST(WobblyRectPath, SmallRectangleGetsTwoPointsPerEdgeWithExactCorners)
{
    // Every edge of 10 is shorter than the step of 14: n = 2, so a corner and a midpoint per edge.
    const auto shape = shapeOf(makeWobblyRectPath({ 10.0f, 20.0f, 10.0f, 10.0f }, 19, 2.0f, 14.0f));
    ASSERT_EQ(shape.points.size(), 8u);
    EXPECT_EQ(shape.subPaths, 1);
    EXPECT_EQ(shape.closes, 1);

    // Corners in clockwise order, exactly on the rectangle.
    EXPECT_EQ(shape.points[0], juce::Point<float>(10.0f, 20.0f));
    EXPECT_EQ(shape.points[2], juce::Point<float>(20.0f, 20.0f));
    EXPECT_EQ(shape.points[4], juce::Point<float>(20.0f, 30.0f));
    EXPECT_EQ(shape.points[6], juce::Point<float>(10.0f, 30.0f));

    // One counter across all edges: the midpoints are points 1, 3, 5 and 7, at noise x 0.9 each,
    // pushed along the inward normal (down, left, up, right) by amplitude 2.
    expectPoint(shape.points[1], 15.0f, 20.0f + 2.0f * noise19At0_9, "top edge midpoint");
    expectPoint(shape.points[3], 20.0f - 2.0f * noise19At2_7, 25.0f, "right edge midpoint");
    expectPoint(shape.points[5], 15.0f, 30.0f - 2.0f * noise19At4_5, "bottom edge midpoint");
    expectPoint(shape.points[7], 10.0f + 2.0f * noise19At6_3, 25.0f, "left edge midpoint");
}

TEST(WobblyRectPath, EdgesGetLengthOverStepPoints)
{
    // 100 x 30 at step 10: 10, 3, 10 and 3 points.
    const auto shape = shapeOf(makeWobblyRectPath({ 0.0f, 0.0f, 100.0f, 30.0f }, 3, 0.8f, 10.0f));
    ASSERT_EQ(shape.points.size(), 26u);
    EXPECT_EQ(shape.points[0], juce::Point<float>(0.0f, 0.0f));
    EXPECT_EQ(shape.points[10], juce::Point<float>(100.0f, 0.0f));
    EXPECT_EQ(shape.points[13], juce::Point<float>(100.0f, 30.0f));
    EXPECT_EQ(shape.points[23], juce::Point<float>(0.0f, 30.0f));

    // The last point of the top edge lies 9/10 of the way along it, within amplitude of the edge.
    EXPECT_NEAR(shape.points[9].x, 90.0f, tolerance);
    EXPECT_LE(std::abs(shape.points[9].y), 0.8f);
    // The last point of the right edge lies 2/3 of the way down.
    EXPECT_NEAR(shape.points[12].y, 20.0f, tolerance);
    EXPECT_LE(std::abs(shape.points[12].x - 100.0f), 0.8f);
}

TEST(WobblyRectPath, IsTheSameOnEveryCall)
{
    const juce::Rectangle<float> rect { 0.5f, 0.5f, 63.0f, 27.0f };
    const auto first = shapeOf(makeWobblyRectPath(rect, 456, 0.8f, 10.0f));
    const auto second = shapeOf(makeWobblyRectPath(rect, 456, 0.8f, 10.0f));
    EXPECT_EQ(first.points, second.points);
    const auto otherSeed = shapeOf(makeWobblyRectPath(rect, 457, 0.8f, 10.0f));
    EXPECT_NE(first.points, otherSeed.points);
}

TEST(WobblyRectPath, EmptyRectangleGivesUndisplacedPoints)
{
    const auto shape = shapeOf(makeWobblyRectPath({ 5.0f, 5.0f, 0.0f, 0.0f }, 1, 3.0f, 10.0f));
    ASSERT_EQ(shape.points.size(), 8u);
    for (const auto& point : shape.points)
        EXPECT_EQ(point, juce::Point<float>(5.0f, 5.0f));
}

TEST(WobblyLinePath, HasLengthOverStepSegmentsAndDisplacedEnds)
{
    // The header underline of a 300-pixel band at y 39.5: 300 / 12 = 25 segments, 26 points.
    const auto shape = shapeOf(makeWobblyLinePath({ 0.0f, 39.5f }, { 300.0f, 39.5f }, 19, 0.9f, 12.0f));
    ASSERT_EQ(shape.points.size(), 26u);
    EXPECT_EQ(shape.subPaths, 1);
    EXPECT_EQ(shape.closes, 0);
    // Both ends take noise too: valueNoise(19, 0) and valueNoise(19, 25 x 0.8 = 20). Left to right, a
    // positive offset moves a point down.
    expectPoint(shape.points.front(), 0.0f, 39.5f + 0.9f * noise19At0, "start");
    expectPoint(shape.points.back(), 300.0f, 39.5f + 0.9f * noise19At20, "end");
}

TEST(WobblyLinePath, ShortLineStillHasThreePoints)
{
    // 100 / 12 = 8 segments; a line of 10 gets the minimum of 2.
    const auto line = shapeOf(makeWobblyLinePath({ 0.0f, 0.0f }, { 100.0f, 0.0f }, 19, 1.0f, 12.0f));
    ASSERT_EQ(line.points.size(), 9u);
    expectPoint(line.points.back(), 100.0f, noise19At6_4, "end of the 100-pixel line");

    const auto shortLine = shapeOf(makeWobblyLinePath({ 0.0f, 0.0f }, { 10.0f, 0.0f }, 19, 1.0f, 12.0f));
    ASSERT_EQ(shortLine.points.size(), 3u);
    expectPoint(shortLine.points[1], 5.0f, noise19At0_8, "middle");
    expectPoint(shortLine.points[2], 10.0f, noise19At1_6, "end");
}

TEST(WobblyLinePath, DownwardLineIsPushedAlongItsNormal)
{
    // Drawn downwards the normal (-dy, dx) points left: a positive offset moves a point left.
    const auto line = shapeOf(makeWobblyLinePath({ 50.0f, 0.0f }, { 50.0f, 100.0f }, 19, 1.0f, 12.0f));
    ASSERT_EQ(line.points.size(), 9u);
    expectPoint(line.points.front(), 50.0f - noise19At0, 0.0f, "start");
    expectPoint(line.points.back(), 50.0f - noise19At6_4, 100.0f, "end");
}
