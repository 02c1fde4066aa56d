#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pelmora::Marivelle {

// The dark grey look of every window: the framework's fourth-generation look
// and feel with the updater's colours, and its own text editors, pop-up menus,
// menu bar, combo boxes and resizer bars.
class LibrarianLookAndFeel : public juce::LookAndFeel_V4 {
public:
    // The updater's one text colour, and the fill behind everything.
    static constexpr juce::uint32 textColour = 0xffb3b3b3;
    static constexpr juce::uint32 windowColour = 0xff242424;

    // The text of a combo box, drawn in the updater's text colour.
    class ComboBoxLabel : public juce::Label {
    public:
        ComboBoxLabel();
        void paint(juce::Graphics& g) override;
    };

    LibrarianLookAndFeel();

    void fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    void drawMenuBarBackground(juce::Graphics& g, int width, int height, bool isMouseOverBar,
        juce::MenuBarComponent& menuBar) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
        int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox& box) override;
    void drawStretchableLayoutResizerBar(juce::Graphics& g, int width, int height, bool isVerticalBar,
        bool isMouseOver, bool isMouseDragging) override;
};

} // namespace Pelmora::Marivelle
