/*
 * Compares a rendered picture with a stored PNG, or rewrites that PNG when the environment asks
 * for it. matchesReference first writes the picture it was given, then either stores it as the
 * reference or loads the reference, checks the size and lets compare count the differing pixels.
 * The count is judged against the tolerated share, and a failure also leaves a difference picture.
 */
#include "ReferencePicture.h"

#include "ComponentPicture.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace
{
bool updatingReferences()
{
    // The value must be exactly "1": unset, "0" or "true" all leave the run comparing.
    const char* update = std::getenv("SUITE_UPDATE_REFERENCES");
    return update != nullptr && std::string_view(update) == "1";
}

int largestChannelDifference(juce::Colour a, juce::Colour b)
{
    const auto difference = [](juce::uint8 x, juce::uint8 y) { return std::abs(int(x) - int(y)); };
    // The maximum, not the sum, is taken, so a pixel that is off by 3 on all four channels still
    // counts as 3.
    return std::max({ difference(a.getAlpha(), b.getAlpha()), difference(a.getRed(), b.getRed()),
                      difference(a.getGreen(), b.getGreen()), difference(a.getBlue(), b.getBlue()) });
}

struct Comparison
{
    // differing counts pixels beyond the tolerance, while largest covers all pixels, those within
    // it too. largestAt stays at (0, 0) when the pictures are identical.
    int differing = 0;
    int largest = 0;
    juce::Point<int> largestAt;
    juce::Image difference;
};

// Counts the pixels beyond the tolerance and paints them red over a faded copy of the reference.
Comparison compare(const juce::Image& picture, const juce::Image& reference, int perChannel)
{
    Comparison result;
    result.difference =
        juce::Image(juce::Image::ARGB, picture.getWidth(), picture.getHeight(), true, juce::SoftwareImageType());
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            const auto expected = reference.getPixelAt(x, y);
            const auto channelDifference = largestChannelDifference(picture.getPixelAt(x, y), expected);
            // The strict comparison keeps the first pixel, row by row, that reaches the largest
            // difference.
            if (channelDifference > result.largest)
            {
                result.largest = channelDifference;
                result.largestAt = { x, y };
            }
            // The limit itself still matches: with perChannel 4, a difference of 4 passes and 5
            // counts.
            const bool differs = channelDifference > perChannel;
            result.differing += differs ? 1 : 0;
            // A quarter of the reference colour over white, made opaque first, keeps the red
            // pixels visible even where the reference is dark or transparent.
            const auto faded = juce::Colours::white.interpolatedWith(expected.withAlpha(1.0f), 0.25f);
            result.difference.setPixelAt(x, y, differs ? juce::Colours::red : faded);
        }
    return result;
}
} // namespace

PictureFolders PictureFolders::standard()
{
    return { juce::File(SUITE_REFERENCE_PICTURES_DIR), juce::File(SUITE_TEST_PICTURES_DIR) };
}

bool writePng(const juce::Image& picture, const juce::File& file)
{
    // FileOutputStream continues at the end of an existing file, so the old PNG has to go first.
    // deleteFile also succeeds when there was no file.
    if (!file.getParentDirectory().createDirectory() || !file.deleteFile())
        return false;
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream(picture, stream);
}

::testing::AssertionResult matchesReference(const juce::Image& picture, const juce::String& name,
                                            PictureTolerance tolerance)
{
    return matchesReference(picture, name, tolerance, PictureFolders::standard());
}

::testing::AssertionResult matchesReference(const juce::Image& picture, const juce::String& name,
                                            PictureTolerance tolerance, const PictureFolders& folders)
{
    const auto referenceFile = folders.references.getChildFile(name + ".png");
    const auto pictureFile = folders.pictures.getChildFile(name + ".png");
    const auto differenceFile = folders.pictures.getChildFile(name + "-difference.png");
    if (!picture.isValid())
        return ::testing::AssertionFailure() << "the picture for \"" << name << "\" is empty";
    // Writing comes before any comparison, so a missing reference or a wrong size still leaves the
    // picture to look at.
    if (!writePng(picture, pictureFile))
        return ::testing::AssertionFailure() << "cannot write " << pictureFile.getFullPathName();
    // Removes the difference picture of an earlier run, which would otherwise outlive a match.
    differenceFile.deleteFile();

    if (updatingReferences())
    {
        if (!writePng(picture, referenceFile))
            return ::testing::AssertionFailure() << "cannot write " << referenceFile.getFullPathName();
        std::cerr << "rewrote reference " << referenceFile.getFullPathName() << "\n";
        return ::testing::AssertionSuccess();
    }

    const auto reference = juce::ImageFileFormat::loadFrom(referenceFile);
    if (!reference.isValid())
        return ::testing::AssertionFailure()
               << "no reference " << referenceFile.getFullPathName() << "; the picture made is "
               << pictureFile.getFullPathName() << " (SUITE_UPDATE_REFERENCES=1 writes it as the reference)";
    // compare walks the picture's size and reads both images at the same coordinates, so the sizes
    // must agree before it runs.
    if (reference.getBounds() != picture.getBounds())
        return ::testing::AssertionFailure()
               << "\"" << name << "\" is " << picture.getWidth() << " x " << picture.getHeight()
               << " pixels, its reference " << reference.getWidth() << " x " << reference.getHeight()
               << "; the picture made is " << pictureFile.getFullPathName();

    const auto result = compare(picture, reference, tolerance.perChannel);
    const auto pixels = picture.getWidth() * picture.getHeight();
    // An 800 x 600 picture has 480000 pixels, so a share of 0.001 lets 480 differ. With 500 pixels
    // the limit is 0.5, and a single differing pixel fails.
    if (result.differing <= tolerance.differingShare * pixels)
        return ::testing::AssertionSuccess();
    writePng(result.difference, differenceFile);
    return ::testing::AssertionFailure() << "\"" << name << "\": " << result.differing << " of " << pixels
                                         << " pixels differ from the reference by more than " << tolerance.perChannel
                                         << " per channel (at most " << tolerance.differingShare * pixels
                                         << " may); the largest difference is " << result.largest << " at ("
                                         << result.largestAt.x << ", " << result.largestAt.y << "), "
                                         << colourText(picture.getPixelAt(result.largestAt.x, result.largestAt.y))
                                         << " instead of "
                                         << colourText(reference.getPixelAt(result.largestAt.x, result.largestAt.y))
                                         << "; picture " << pictureFile.getFullPathName() << ", difference "
                                         << differenceFile.getFullPathName();
}
