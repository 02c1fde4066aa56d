#include "AboutComponent.h"
#include "GuiTestDisplay.h"

#include <gtest/gtest.h>

#include <cstring>

// The About box of the application base, linked with the base alone: its logo
// comes from the look-up that the program hands it.

namespace {

using Pelmora::Marivelle::AboutComponent;
using Pelmora::Marivelle::EmbeddedResourceLookup;

constexpr juce::uint32 logoColour = 0xffe6e6e6;

// A program's blocks: one light PNG under the About box's logo identifier.
juce::MemoryBlock& logoBlock()
{
    static juce::MemoryBlock block;
    return block;
}

const char* programResources(const char* identifier, int& size)
{
    size = 0;
    if (identifier == nullptr || std::strcmp(identifier, "MarivelleLogomedium_png") != 0)
        return nullptr;
    size = static_cast<int>(logoBlock().getSize());
    return static_cast<const char*>(logoBlock().getData());
}

const char* otherResources(const char*, int& size)
{
    size = 0;
    return nullptr;
}

struct LogoCase {
    const char* label;
    EmbeddedResourceLookup lookup;
    bool logoDrawn;
};

class AboutBoxTest : public ::testing::TestWithParam<LogoCase> {
protected:
    static void SetUpTestSuite()
    {
        GuiTest::useTestDisplay();
        GuiTest::behaveAsStandaloneApplication([]() -> juce::JUCEApplicationBase* { return nullptr; });
    }

    void SetUp() override
    {
        if (logoBlock().getSize() > 0)
            return;
        juce::Image logo(juce::Image::ARGB, 780, 188, false, juce::SoftwareImageType());
        logo.clear(logo.getBounds(), juce::Colour(logoColour));
        juce::MemoryOutputStream png(logoBlock(), false);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(logo, png));
    }

    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_P(AboutBoxTest, DrawsTheLogoFoundThroughTheProgramsLookup)
{
    AboutComponent about(GetParam().lookup);
    about.setSize(AboutComponent::width, AboutComponent::height);
    const juce::Image shown = about.createComponentSnapshot(about.getLocalBounds(), false);

    // The logo's box at 600 x 400 is (105, 153, 390, 94); the gradient behind
    // it is never lighter than 0xff4c4c4c.
    const juce::uint32 centre = shown.getPixelAt(300, 200).getARGB();
    if (GetParam().logoDrawn)
        EXPECT_EQ(centre, logoColour) << std::hex << centre;
    else
        EXPECT_LE(juce::Colour(centre).getRed(), 0x4c) << std::hex << centre;
}

INSTANTIATE_TEST_SUITE_P(Lookups, AboutBoxTest,
    ::testing::Values(LogoCase { "ProgramsBlocks", programResources, true },
        LogoCase { "NoLookup", nullptr, false }, LogoCase { "NoSuchBlock", otherResources, false }),
    [](const ::testing::TestParamInfo<LogoCase>& info) { return std::string(info.param.label); });

} // namespace
