/*
 * Renders the look and feel's drawing methods into software ARGB images and checks single pixels
 * against exact colours. The fixture sets up a test display and standalone-application behaviour
 * once per suite, starts the JUCE GUI for each test and owns one look and feel. Its render helper
 * hands a Graphics on a fresh, cleared image to a drawing callback. Text editor states run from a
 * parameter table; the other tests cover popup menus, menu bars, resizer bars, combo boxes and the
 * combo box's label.
 */
#include "GuiTestDisplay.h"
#include "LibrarianLookAndFeel.h"

#include <gtest/gtest.h>

#include <functional>

// The look and feel's own drawing, rendered into images in software.

namespace {

using Pelmora::Marivelle::LibrarianLookAndFeel;

class LookAndFeelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Alert windows, which some of these look at, are desktop windows.
        GuiTest::useTestDisplay();
        GuiTest::behaveAsStandaloneApplication([]() -> juce::JUCEApplicationBase* { return nullptr; });
    }

    // The image is created cleared, so any pixel the drawing leaves alone reads 0; the menu bar
    // and label tests rely on that.
    juce::Image render(int width, int height, const std::function<void(juce::Graphics&)>& draw)
    {
        juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        draw(g);
        return image;
    }

    // Packed as 0xAARRGGBB, which is why the expected colours are written as hex literals with
    // alpha first.
    static juce::uint32 argb(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y).getARGB(); }

    // Declared before lookAndFeel, so the GUI is initialised before the look and feel is built and
    // shut down after it is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    LibrarianLookAndFeel lookAndFeel;
};

// One editor state and three expected pixels: fill at the centre (20, 10), topLeft at the corner
// (0, 0) where a frame would be, and bottomMiddle on the last row (20, 19).
struct EditorCase {
    const char* label;
    bool readOnly;
    bool enabled;
    bool insideAlert;
    juce::uint32 fill;
    juce::uint32 topLeft;
    juce::uint32 bottomMiddle;
};

class TextEditorLookTest : public LookAndFeelTest, public ::testing::WithParamInterface<EditorCase> {
};

TEST_P(TextEditorLookTest, FillAndFrame)
{
    const EditorCase& editorCase = GetParam();
    juce::AlertWindow alert("title", "message", juce::MessageBoxIconType::NoIcon);
    juce::Component plainParent;
    juce::TextEditor editor;
    editor.setLookAndFeel(&lookAndFeel);
    (editorCase.insideAlert ? static_cast<juce::Component&>(alert) : plainParent).addAndMakeVisible(editor);
    editor.setReadOnly(editorCase.readOnly);
    editor.setEnabled(editorCase.enabled);

    // The outline is drawn over the fill, so the corner and bottom-row pixels show the frame
    // wherever one is drawn.
    const auto image = render(40, 20, [&](juce::Graphics& g) {
        lookAndFeel.fillTextEditorBackground(g, 40, 20, editor);
        lookAndFeel.drawTextEditorOutline(g, 40, 20, editor);
    });
    EXPECT_EQ(argb(image, 20, 10), editorCase.fill);
    EXPECT_EQ(argb(image, 0, 0), editorCase.topLeft);
    EXPECT_EQ(argb(image, 20, 19), editorCase.bottomMiddle);
    // Detaches the look and feel so the editor no longer refers to it when it is destroyed.
    editor.setLookAndFeel(nullptr);
}

// The generator names each case by its label, for example
// Editors/TextEditorLookTest.FillAndFrame/InAlert.
INSTANTIATE_TEST_SUITE_P(Editors, TextEditorLookTest,
    ::testing::Values(EditorCase { "Editable", false, true, false, 0xff1c1c1c, 0xff888888, 0xff888888 },
        EditorCase { "ReadOnly", true, true, false, 0xff2d2d2d, 0xff555555, 0xff555555 },
        EditorCase { "Disabled", false, false, false, 0xff2d2d2d, 0xff555555, 0xff555555 },
        EditorCase { "ReadOnlyInAlert", true, true, true, 0xff2d2d2d, 0xff555555, 0xff555555 },
        // No frame in an alert, only a line along the bottom.
        EditorCase { "InAlert", false, true, true, 0xff1c1c1c, 0xff1c1c1c, 0xff888888 }),
    [](const ::testing::TestParamInfo<EditorCase>& info) { return std::string(info.param.label); });

TEST_F(LookAndFeelTest, PopupMenuHasTwoFramesAroundAFlatFill)
{
    const auto image = render(30, 20, [&](juce::Graphics& g) { lookAndFeel.drawPopupMenuBackground(g, 30, 20); });
    // The outermost pixels, here two opposite corners, belong to the outer frame; (1, 1) lies on
    // the inner frame, and the centre shows the flat fill.
    EXPECT_EQ(argb(image, 0, 0), 0xff060606u);
    EXPECT_EQ(argb(image, 29, 19), 0xff060606u);
    EXPECT_EQ(argb(image, 1, 1), 0xff555555u);
    EXPECT_EQ(argb(image, 15, 10), 0xff373737u);
}

TEST_F(LookAndFeelTest, MenuBarHasRulesAboveAndBelowItsFill)
{
    juce::MenuBarComponent bar;
    const auto tall = render(20, 10, [&](juce::Graphics& g) { lookAndFeel.drawMenuBarBackground(g, 20, 10, true, bar); });
    EXPECT_EQ(argb(tall, 5, 0), 0xff555555u);
    EXPECT_EQ(argb(tall, 5, 5), 0xff242424u);
    EXPECT_EQ(argb(tall, 5, 9), 0xff555555u);

    // The image is two rows high but the bar is drawn one row high; row 1 must stay at the cleared
    // value 0.
    const auto thin = render(20, 2, [&](juce::Graphics& g) { lookAndFeel.drawMenuBarBackground(g, 20, 1, false, bar); });
    EXPECT_EQ(argb(thin, 5, 0), 0xff555555u);
    EXPECT_EQ(argb(thin, 5, 1), 0u) << "a one-pixel bar is its top row alone";
}

TEST_F(LookAndFeelTest, ResizerBarShowsOnlyWhileHoveredOrDragged)
{
    for (const auto& [hovered, dragged, expected] : { std::tuple { false, false, 0u },
             std::tuple { true, false, 0xff0060d4u }, std::tuple { false, true, 0xff0060d4u } }) {
        // Structured bindings cannot be captured by a lambda before C++20, so the flags are copied
        // into init-captures.
        const auto image = render(6, 20, [&, h = hovered, d = dragged](juce::Graphics& g) {
            lookAndFeel.drawStretchableLayoutResizerBar(g, 6, 20, true, h, d);
        });
        // Streaming both flags identifies which of the three cases failed.
        EXPECT_EQ(argb(image, 3, 10), expected) << hovered << dragged;
    }
}

TEST_F(LookAndFeelTest, ComboBoxCornersAndArrow)
{
    juce::ComboBox box;
    box.setLookAndFeel(&lookAndFeel);
    const auto draw = [&](juce::ComboBox& combo) {
        return render(100, 24, [&](juce::Graphics& g) { lookAndFeel.drawComboBox(g, 100, 24, false, 0, 0, 0, 0, combo); });
    };

    const auto rounded = draw(box);
    // An alpha below 0xff at (0, 0) means the corner pixel is not fully covered, which a square
    // fill would cover.
    EXPECT_LT(rounded.getPixelAt(0, 0).getAlpha(), 0xff) << "rounded corner";
    EXPECT_EQ(argb(rounded, 50, 12), 0xff1c1c1cu);

    // The arrow's tip at (width - 30 + 8, height / 2 + 3): bright when enabled.
    const auto tipBrightness = [](const juce::Image& image) { return image.getPixelAt(78, 14).getBrightness(); };
    const float enabledTip = tipBrightness(rounded);
    box.setEnabled(false);
    const float disabledTip = tipBrightness(draw(box));
    EXPECT_GT(enabledTip, 0.5f);
    EXPECT_LT(disabledTip, 0.3f);
    // Still brighter than the box fill, so a disabled arrow is drawn dimmed rather than left out.
    EXPECT_GT(disabledTip, juce::Colour(0xff1c1c1c).getBrightness());
    box.setLookAndFeel(nullptr);

    // Square corners inside a property panel's choice.
    struct Choice : juce::ChoicePropertyComponent {
        Choice()
            : juce::ChoicePropertyComponent("choice")
        {
        }
        void setIndex(int) override {}
        int getIndex() const override { return 0; }
    } choice;
    juce::ComboBox inside;
    choice.addAndMakeVisible(inside);
    inside.setLookAndFeel(&lookAndFeel);
    // With the property component as its parent, the corner pixel is fully opaque in this colour
    // instead of partly transparent.
    EXPECT_EQ(argb(draw(inside), 0, 0), 0xffb3b3b3u);
    inside.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelTest, ComboBoxTextIsItsOwnLabelInTheTextColour)
{
    juce::ComboBox box;
    // The caller owns the label that createComboBoxTextBox returns; the dynamic_cast checks that
    // it is the look and feel's own label class.
    std::unique_ptr<juce::Label> label(lookAndFeel.createComboBoxTextBox(box));
    ASSERT_NE(dynamic_cast<LibrarianLookAndFeel::ComboBoxLabel*>(label.get()), nullptr);
    EXPECT_TRUE(label->getName().isEmpty());
    label->setText("MMMM", juce::dontSendNotification);
    label->setBounds(0, 0, 60, 20);
    const auto image = render(60, 20, [&](juce::Graphics& g) { label->paintEntireComponent(g, false); });
    // Both loops stop at the first pixel in the exact text colour; wide glyphs like "MMMM" are
    // expected to cover at least one pixel fully.
    bool textColourSeen = false;
    for (int x = 0; x < 60 && !textColourSeen; ++x)
        for (int y = 0; y < 20 && !textColourSeen; ++y)
            textColourSeen = argb(image, x, y) == 0xffb3b3b3u;
    EXPECT_TRUE(textColourSeen);
    // The top-right pixel keeps the cleared value 0, so the label paints no background.
    EXPECT_EQ(argb(image, 59, 0), 0u) << "no background";
}

} // namespace
