// The blocks compiled into the program: lookup by identifier, the images at
// their sizes, and a build that makes the same bytes every time.
#include "EmbeddedResources.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Pelmora::Marivelle::findEmbeddedResource;

// One row for each image compiled into the program: the identifier it is looked up by, the file
// name the resource tool writes it under, and the pixel size the decoded image must have.
struct Image {
    const char* identifier;
    const char* file;
    int width;
    int height;
};

// Both the decode test and the build test walk this one table, so an image added here gets both
// checks.
const Image images[] = {
    {"MarivelleUpdaterIcon_png", "MarivelleUpdaterIcon.png", 128, 128},
    {"NebuLogolarge_png", "NebuLogo-large.png", 1078, 444},
    {"NebuLogosmall_png", "NebuLogo-small.png", 160, 66},
    {"MarivelleLogomedium_png", "MarivelleLogo-medium.png", 780, 188},
    {"MarivelleLogosmall_png", "MarivelleLogo-small.png", 400, 96},
    {"MarivelleLogolarge_png", "MarivelleLogo-large.png", 1614, 388},
};

TEST(EmbeddedResources, ImagesDecodeAtTheirSizesWithAlpha)
{
    for (const Image& image : images) {
        SCOPED_TRACE(image.identifier);
        int size = -1;
        const char* block = findEmbeddedResource(image.identifier, size);
        // ASSERT ends the test before a null block could reach the decoder.
        ASSERT_NE(block, nullptr);
        const juce::Image decoded = juce::ImageFileFormat::loadFrom(block, static_cast<std::size_t>(size));
        ASSERT_TRUE(decoded.isValid());
        EXPECT_EQ(decoded.getWidth(), image.width);
        EXPECT_EQ(decoded.getHeight(), image.height);
        EXPECT_TRUE(decoded.hasAlphaChannel());
        // Drawn artwork on a transparent ground, not an empty canvas.
        int opaque = 0;
        // Counts every pixel with any alpha above zero. For the 160 by 66 small logo that is 10560
        // pixels, so more than 528 of them must show some ink.
        for (int y = 0; y < decoded.getHeight(); ++y)
            for (int x = 0; x < decoded.getWidth(); ++x)
                opaque += decoded.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
        EXPECT_GT(opaque, decoded.getWidth() * decoded.getHeight() / 20);
        // The top-left corner must be fully transparent, so the ground really is transparent and
        // not filled in.
        EXPECT_EQ(decoded.getPixelAt(0, 0).getAlpha(), 0);
    }
}

TEST(EmbeddedResources, LookupNeedsTheWholeIdentifier)
{
    // The version's dots become underscores, with "marivelle_" in front and "_zip" behind.
    const std::string package = Pelmora::Marivelle::packageResourceIdentifier("1.0.3");
    EXPECT_EQ(package, "marivelle_1_0_3_zip");
    int size = 0;
    // The package for the program's own version must be embedded and must not be empty.
    EXPECT_NE(findEmbeddedResource(Pelmora::Marivelle::packageResourceIdentifier(PELMORA_APPLICATION_VERSION).c_str(),
                                   size),
              nullptr);
    EXPECT_GT(size, 0);

    // "...pnq" shares the hash of "..._png" when the last two characters move
    // by one and by -31: equal hashes, another name.
    const char* colliding = "NebuLogosmall_poH";
    // ASSERT first makes sure the two hashes really are equal, so the miss below shows that the
    // lookup compares the whole identifier and not only its hash.
    ASSERT_EQ(Pelmora::Marivelle::embeddedResourceHash(colliding),
              Pelmora::Marivelle::embeddedResourceHash("NebuLogosmall_png"));

    // Each one must miss: null, empty, a prefix of a real identifier, a version that is not
    // embedded, the hash twin, and a string of raw bytes.
    const char* missing[] = {nullptr, "", "NebuLogosmall", "marivelle_9_9_9_zip", colliding, "\xff\x80"};
    for (const char* identifier : missing) {
        // size is set to a value other than zero each time, so the check below shows that a miss
        // writes zero rather than leaving size as it was.
        size = 123;
        EXPECT_EQ(findEmbeddedResource(identifier, size), nullptr) << (identifier ? identifier : "(null)");
        EXPECT_EQ(size, 0);
    }
}

TEST(EmbeddedResources, TheBuildMakesTheSameBytesEveryTime)
{
    // Gives a fresh, unused name, which is then made into a folder.
    const juce::File folder = juce::File::createTempFile("resources");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File manual = folder.getChildFile("manual.pdf");
    juce::ChildProcess tool;
    // The tool gets the output folder, the version and the path for the manual. What it writes now
    // is compared with the bytes compiled in earlier, so anything that changes from one run to the
    // next shows up as a difference.
    ASSERT_TRUE(tool.start(juce::StringArray{MAKE_UPDATE_RESOURCES_PATH, folder.getFullPathName(),
                                             PELMORA_APPLICATION_VERSION, manual.getFullPathName()}));
    // Waits at most 120 seconds, so a tool that hangs fails the test instead of blocking it.
    ASSERT_TRUE(tool.waitForProcessToFinish(120000));
    ASSERT_EQ(tool.getExitCode(), 0u);

    std::vector<std::pair<std::string, std::string>> blocks;
    for (const Image& image : images)
        blocks.emplace_back(image.identifier, image.file);
    blocks.emplace_back(Pelmora::Marivelle::packageResourceIdentifier(PELMORA_APPLICATION_VERSION),
                        std::string("marivelle_") + PELMORA_APPLICATION_VERSION + ".zip");
    for (const auto& [identifier, file] : blocks) {
        SCOPED_TRACE(file);
        juce::MemoryBlock made;
        ASSERT_TRUE(folder.getChildFile(file).loadFileAsData(made));
        int size = 0;
        const char* embedded = findEmbeddedResource(identifier.c_str(), size);
        // The sizes are checked with ASSERT first, so memcmp never reads past the end of either
        // block.
        ASSERT_EQ(made.getSize(), static_cast<std::size_t>(size));
        EXPECT_EQ(std::memcmp(made.getData(), embedded, made.getSize()), 0);
    }

    juce::MemoryBlock madeManual;
    juce::MemoryBlock builtManual;
    ASSERT_TRUE(manual.loadFileAsData(madeManual));
    // The manual made in this run must match, byte for byte, the one the build made.
    ASSERT_TRUE(juce::File(PELMORA_MANUAL_FILE).loadFileAsData(builtManual));
    EXPECT_EQ(madeManual, builtManual);
    EXPECT_TRUE(madeManual.toString().startsWith("%PDF-1.4"));
    folder.deleteRecursively();
}

} // namespace
