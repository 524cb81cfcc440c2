/*
 * Builds slightly irregular outlines by sampling straight runs at even intervals and shifting the
 * samples sideways with seeded noise. Both path functions turn a run into a unit direction and a
 * normal through makeRun, take the number of pieces from segmentCount, and append one point at a
 * time. Nothing is kept between calls.
 */
#include "WobblyPaths.h"

#include "Noise.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr float rectNoiseSpacing = 0.9f;
constexpr float lineNoiseSpacing = 0.8f;

// Direction and normal of a straight run; a run of zero length gets no direction, so its points
// stay undisplaced instead of becoming NaN.
struct Run
{
    float length;
    juce::Point<float> direction;
    juce::Point<float> normal;
};

Run makeRun(juce::Point<float> start, juce::Point<float> end)
{
    const auto delta = end - start;
    const float length = std::hypot(delta.x, delta.y);
    // The negated comparison also catches a NaN length, which a plain length <= 0 test would let
    // through to the divisions.
    if (!(length > 0.0f))
        return { 0.0f, {}, {} };

    // With y pointing down, a run to the right has direction (1, 0) and normal (0, 1), so on the
    // clockwise rectangle a positive offset moves a point inward.
    const juce::Point<float> direction { delta.x / length, delta.y / length };
    return { length, direction, { -direction.y, direction.x } };
}

// The quotient is truncated, so pieces come out a little longer than step rather than shorter,
// unless the minimum of 2 applies: length 100 with step 30 gives 3 pieces of about 33.3.
int segmentCount(float length, float step) { return std::max(2, static_cast<int>(length / step)); }
} // namespace

juce::Path makeWobblyRectPath(juce::Rectangle<float> rect, std::uint32_t seed, float amplitude, float step)
{
    const std::array<juce::Point<float>, 4> corners { rect.getTopLeft(), rect.getTopRight(), rect.getBottomRight(),
                                                      rect.getBottomLeft() };
    juce::Path path;
    int counter = 0;
    for (std::size_t edge = 0; edge < corners.size(); ++edge)
    {
        const auto start = corners[edge];
        const auto run = makeRun(start, corners[(edge + 1) % corners.size()]);
        const int n = segmentCount(run.length, step);
        for (int k = 0; k < n; ++k)
        {
            // Corners stay exactly on the rectangle so neighbouring edges meet.
            const float offset =
                k == 0 ? 0.0f : valueNoise(seed, static_cast<float>(counter) * rectNoiseSpacing) * amplitude;
            // k stops at n - 1 because the far corner is added as the next edge's k = 0.
            const float along = static_cast<float>(k) / static_cast<float>(n) * run.length;
            const auto point = start + run.direction * along + run.normal * offset;
            if (edge == 0 && k == 0)
                path.startNewSubPath(point);
            else
                path.lineTo(point);
            // Corners advance the counter too, although they take no noise. With four points per
            // edge, the second edge's first displaced point has counter 5 and samples the noise at
            // 4.5.
            ++counter;
        }
    }
    path.closeSubPath();
    return path;
}

juce::Path makeWobblyLinePath(juce::Point<float> start, juce::Point<float> end, std::uint32_t seed, float amplitude,
                              float step)
{
    const auto run = makeRun(start, end);
    const int n = segmentCount(run.length, step);
    juce::Path path;
    // The bound is inclusive because n segments need n + 1 points.
    for (int i = 0; i <= n; ++i)
    {
        const float offset = valueNoise(seed, static_cast<float>(i) * lineNoiseSpacing) * amplitude;
        const float along = static_cast<float>(i) / static_cast<float>(n) * run.length;
        const auto point = start + run.direction * along + run.normal * offset;
        if (i == 0)
            path.startNewSubPath(point);
        else
            path.lineTo(point);
    }
    return path;
}
