/*
 * Checks matchesReference, which compares a picture with a stored PNG, writes out the picture made
 * and, when too many pixels differ, a difference picture. The fixture gives each test its own
 * temporary folders and controls SUITE_UPDATE_REFERENCES, because that variable turns a comparison
 * into a rewrite of the reference. Most tests write a plain grey reference, compare a slightly
 * changed picture and look at the result, its message and the files left behind. The final test
 * stands apart and uses the default folders and a rendered Swatch.
 */
#include "ComponentPicture.h"
#include "ReferencePicture.h"
#include "Swatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
// Comparisons against references in a fresh temporary folder, with SUITE_UPDATE_REFERENCES unset
// whatever the caller's environment says.
class ReferencePicture : public ::testing::Test
{
protected:
    ReferencePicture()
    {
        // The value is copied into a string, since the pointer from getenv need not stay valid
        // once the environment changes.
        if (const char* update = std::getenv("SUITE_UPDATE_REFERENCES"))
            previousUpdate = update;
        unsetenv("SUITE_UPDATE_REFERENCES");
        root.createDirectory();
    }

    ~ReferencePicture() override
    {
        // Restored only if it was set before. A test that sets the variable itself has to unset it
        // again, as RewritesTheReferenceOnlyWhenAsked does.
        if (previousUpdate)
            setenv("SUITE_UPDATE_REFERENCES", previousUpdate->c_str(), 1);
        root.deleteRecursively();
    }

    static juce::Image filled(int width, int height, juce::Colour colour)
    {
        juce::Image picture(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        picture.clear(picture.getBounds(), colour);
        return picture;
    }

    void writeReference(const juce::Image& picture)
    {
        // ASSERT_TRUE returns from this function only, which therefore has to be void; the calling
        // test goes on.
        ASSERT_TRUE(writePng(picture, folders.references.getChildFile("row/a.png")));
    }
    ::testing::AssertionResult compare(const juce::Image& picture, PictureTolerance tolerance = {})
    {
        // The name "row/a" contains a folder, so the files are row/a.png under references and
        // under pictures.
        return matchesReference(picture, "row/a", tolerance, folders);
    }
    juce::File pictureFile() const { return folders.pictures.getChildFile("row/a.png"); }
    juce::File differenceFile() const { return folders.pictures.getChildFile("row/a-difference.png"); }

    juce::ScopedJuceInitialiser_GUI juce;
    // createTempFile only picks an unused name; the constructor makes the folder. It has to stay
    // above folders, whose initialiser reads it.
    juce::File root = juce::File::createTempFile("pictures");
    PictureFolders folders { root.getChildFile("references"), root.getChildFile("pictures") };
    std::optional<std::string> previousUpdate;
};

const juce::Colour grey(0xff808080);
} // namespace

TEST_F(ReferencePicture, MatchesItselfAndAlwaysWritesThePictureMade)
{
    const auto picture = filled(20, 10, grey);
    writeReference(picture);
    EXPECT_TRUE(compare(picture));
    ASSERT_TRUE(pictureFile().existsAsFile());
    // (19, 9) is the last pixel of the 20 x 10 picture.
    EXPECT_TRUE(pixelIs(juce::ImageFileFormat::loadFrom(pictureFile()), { 19, 9 }, grey, 0));
    EXPECT_FALSE(differenceFile().exists());
}

TEST_F(ReferencePicture, ToleratesSmallChannelDifferencesEverywhere)
{
    writeReference(filled(20, 10, grey));
    // 0x84 is 4 above 0x80, just within the tolerance, so no pixel counts as differing and a share
    // of 0.0 is enough.
    EXPECT_TRUE(compare(filled(20, 10, juce::Colour(0xff848484)), { 4, 0.0 }));
    // One channel is enough to fail: red is 5 away here, and alpha 15 away in the next line.
    EXPECT_FALSE(compare(filled(20, 10, juce::Colour(0xff858080)), { 4, 0.0 }));
    EXPECT_FALSE(compare(filled(20, 10, juce::Colour(0xf0808080)), { 4, 0.0 }));
}

TEST_F(ReferencePicture, ToleratesAGivenShareOfDifferingPixels)
{
    writeReference(filled(100, 100, grey));
    auto picture = filled(100, 100, grey);
    for (int x = 0; x < 10; ++x)
        picture.setPixelAt(x, 50, juce::Colours::black);
    // Ten black pixels of 10000 are a share of exactly 0.001, and the limit itself still passes.
    // The eleventh pixel below goes over it.
    EXPECT_TRUE(compare(picture, { 4, 0.001 }));
    EXPECT_FALSE(differenceFile().exists());

    picture.setPixelAt(60, 70, juce::Colours::black);
    const auto result = compare(picture, { 4, 0.001 });
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("11 of 10000 pixels differ"), std::string::npos) << result.message();
}

TEST_F(ReferencePicture, WritesADifferencePictureMarkingTheDifferingPixels)
{
    writeReference(filled(30, 20, grey));
    auto picture = filled(30, 20, grey);
    picture.setPixelAt(7, 3, juce::Colours::white);
    const auto result = compare(picture, { 4, 0.0 });
    EXPECT_FALSE(result);
    const std::string message = result.message();
    // White against grey is 255 - 128 = 127 in each colour channel.
    EXPECT_NE(message.find("largest difference is 127 at (7, 3), #FFFFFFFF instead of #FF808080"), std::string::npos)
        << message;
    EXPECT_NE(message.find(differenceFile().getFullPathName().toStdString()), std::string::npos) << message;
    const auto difference = juce::ImageFileFormat::loadFrom(differenceFile());
    ASSERT_TRUE(difference.isValid());
    EXPECT_TRUE(pixelIs(difference, { 7, 3 }, juce::Colours::red, 0));
    // The neighbour did not change, so it must not come near the marking red even with a wide
    // tolerance.
    EXPECT_FALSE(pixelIs(difference, { 8, 3 }, juce::Colours::red, 40));

    // A later match removes the stale difference picture.
    EXPECT_TRUE(compare(filled(30, 20, grey)));
    EXPECT_FALSE(differenceFile().exists());
}

TEST_F(ReferencePicture, FailsOnAnotherSize)
{
    writeReference(filled(20, 10, grey));
    const auto result = compare(filled(20, 11, grey));
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("is 20 x 11 pixels, its reference 20 x 10"), std::string::npos)
        << result.message();
}

TEST_F(ReferencePicture, FailsWithoutAReferenceAndSaysHowToMakeOne)
{
    const auto result = compare(filled(20, 10, grey));
    EXPECT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find(folders.references.getChildFile("row/a.png").getFullPathName().toStdString()),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("SUITE_UPDATE_REFERENCES=1"), std::string::npos) << message;
    // The picture made is written even without a reference, but no reference is created unless
    // asked for.
    EXPECT_TRUE(pictureFile().existsAsFile());
    EXPECT_FALSE(folders.references.getChildFile("row/a.png").exists());
}

TEST_F(ReferencePicture, RewritesTheReferenceOnlyWhenAsked)
{
    writeReference(filled(20, 10, grey));
    const auto white = filled(20, 10, juce::Colours::white);
    // "0" counts as not asked, so the white picture is still compared with the grey reference and
    // fails.
    setenv("SUITE_UPDATE_REFERENCES", "0", 1);
    EXPECT_FALSE(compare(white));
    setenv("SUITE_UPDATE_REFERENCES", "1", 1);
    EXPECT_TRUE(compare(white));
    unsetenv("SUITE_UPDATE_REFERENCES");
    // With the variable gone this is a real comparison again: white now matches and grey no longer
    // does, so the file was replaced.
    EXPECT_TRUE(compare(white));
    EXPECT_FALSE(compare(filled(20, 10, grey)));
}

TEST_F(ReferencePicture, FailsOnAnEmptyPicture) { EXPECT_FALSE(compare(juce::Image())); }

// The committed reference of the swatch at scale 2: the software renderer's edges of a shape
// drawn between pixels stay within the tolerance.
TEST(SwatchPicture, MatchesItsCommittedReference)
{
    // This test has no fixture, so it needs its own initialiser, made before the swatch, and the
    // caller's SUITE_UPDATE_REFERENCES stays in force.
    juce::ScopedJuceInitialiser_GUI juce;
    Swatch swatch;
    EXPECT_TRUE(matchesReference(renderComponent(swatch, 2.0f), "support/swatch"));
}
