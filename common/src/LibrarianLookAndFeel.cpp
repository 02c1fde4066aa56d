/*
 * Paints the application's controls in two ways. The constructor fills the colour table that the
 * framework's stock drawing reads, and the overrides replace the drawing of text editors, pop-up
 * menus, the menu bar, combo boxes and resizer bars. Read-only or disabled editors get fixed
 * colours whatever the table says. Editors inside an alert window get a bottom rule instead of a
 * frame. Combo box text is drawn by a ComboBoxLabel made for each box, so its colour and font
 * height are fixed rather than taken from the box.
 */
#include "LibrarianLookAndFeel.h"

#include <algorithm>

namespace Pelmora::Marivelle {

namespace {

constexpr juce::uint32 readOnlyEditorFill = 0xff2d2d2d;
constexpr juce::uint32 readOnlyEditorFrame = 0xff555555;
constexpr juce::uint32 popupOuterFrame = 0xff060606;
constexpr juce::uint32 popupInnerFrame = 0xff555555;
constexpr juce::uint32 popupFill = 0xff373737;
constexpr juce::uint32 menuBarRule = 0xff555555;
constexpr juce::uint32 activeResizerBar = 0xff0060d4;
constexpr float comboBoxCornerRadius = 3.0f;
constexpr float comboBoxLabelFontHeight = 14.0f;

// Both states share one fixed fill and frame, so a disabled editor looks the same as a read-only
// one.
bool isReadOnlyOrDisabled(juce::TextEditor& editor)
{
    return editor.isReadOnly() || !editor.isEnabled();
}

// Only the direct parent is checked, so an editor nested deeper inside an alert window is treated
// as an ordinary one.
bool isInsideAlertWindow(juce::TextEditor& editor)
{
    return dynamic_cast<juce::AlertWindow*>(editor.getParentComponent()) != nullptr;
}

} // namespace

// Starts with an empty name and empty text; the combo box that owns it sets the text it shows.
LibrarianLookAndFeel::ComboBoxLabel::ComboBoxLabel()
    : juce::Label({}, {})
{
}

void LibrarianLookAndFeel::ComboBoxLabel::paint(juce::Graphics& g)
{
    // Uses the class's fixed text colour rather than the label's colour ids, so setting a colour
    // on the label changes nothing here.
    g.setColour(juce::Colour(textColour));
    g.setFont(comboBoxLabelFontHeight);
    const auto area = getBorderSize().subtractedFrom(getLocalBounds());
    // Fits as many lines as whole font heights fit in the area, with at least one. An area 30 high
    // fits 30 / 14 = 2 lines; one 10 high still gets 1.
    const int maxLines = std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / comboBoxLabelFontHeight));
    g.drawFittedText(getText(), area, getJustificationType(), maxLines, getMinimumHorizontalScale());
}

// These colour ids are read by the framework's stock drawing. The overrides below read some of
// them through findColour and use fixed constants for the rest.
LibrarianLookAndFeel::LibrarianLookAndFeel()
{
    const juce::Colour text(textColour);
    const juce::Colour field(0xff1c1c1c);

    setColour(juce::Label::textColourId, text);
    setColour(juce::CaretComponent::caretColourId, text);
    setColour(juce::TextEditor::textColourId, text);
    setColour(juce::TextEditor::backgroundColourId, field);
    setColour(juce::TextEditor::highlightColourId, juce::Colour(0xffbbbbbb));
    setColour(juce::TextEditor::highlightedTextColourId, juce::Colour(0xff000000));
    setColour(juce::TextEditor::outlineColourId, juce::Colour(0xff888888));
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0xffffffff));
    setColour(juce::ComboBox::textColourId, text);
    setColour(juce::ComboBox::backgroundColourId, field);
    setColour(juce::ComboBox::arrowColourId, text);
    setColour(juce::ComboBox::outlineColourId, text);
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(popupFill));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xffffffff));
    // The highlighted menu item shares its colour with a hovered or dragged resizer bar.
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(activeResizerBar));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xffffffff));
    setColour(juce::TextButton::buttonColourId, juce::Colour(0xff333333));
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff555555));
    setColour(juce::TextButton::textColourOffId, text);
    setColour(juce::TextButton::textColourOnId, juce::Colour(0xffffffff));
    setColour(juce::ToggleButton::textColourId, text);
    setColour(juce::AlertWindow::backgroundColourId, juce::Colour(windowColour));
    setColour(juce::AlertWindow::textColourId, text);
}

void LibrarianLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height,
    juce::TextEditor& editor)
{
    // Read-only and disabled editors ignore the background colour id and get the fixed fill.
    if (isReadOnlyOrDisabled(editor)) {
        g.fillAll(juce::Colour(readOnlyEditorFill));
        return;
    }
    g.fillAll(editor.findColour(juce::TextEditor::backgroundColourId));
    // Inside an alert window, drawTextEditorOutline draws no frame, so the editor is marked here
    // by a one-pixel rule in the outline colour along its bottom edge. An editor with no width
    // gets no rule.
    if (isInsideAlertWindow(editor) && width > 0) {
        g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
        g.fillRect(0, height - 1, width, 1);
    }
}

void LibrarianLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height,
    juce::TextEditor& editor)
{
    if (isReadOnlyOrDisabled(editor)) {
        g.setColour(juce::Colour(readOnlyEditorFrame));
        g.drawRect(0, 0, width, height, 1);
        return;
    }
    if (isInsideAlertWindow(editor))
        return;
    // Passing true to hasKeyboardFocus also counts focus held by a child. The focused frame is 2
    // pixels wide against 1 otherwise.
    if (editor.hasKeyboardFocus(true)) {
        g.setColour(editor.findColour(juce::TextEditor::focusedOutlineColourId));
        g.drawRect(0, 0, width, height, 2);
        return;
    }
    g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
    g.drawRect(0, 0, width, height, 1);
}

void LibrarianLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    // Draws three nested layers, each one pixel further in: outer frame, inner frame, then fill.
    // Negative sizes clamp to zero. For 100 x 50, the frames are (0,0,100,50) and (1,1,98,48) and
    // the fill is (2,2,96,46).
    width = std::max(0, width);
    height = std::max(0, height);
    g.setColour(juce::Colour(popupOuterFrame));
    g.drawRect(0, 0, width, height, 1);
    g.setColour(juce::Colour(popupInnerFrame));
    g.drawRect(1, 1, std::max(0, width - 2), std::max(0, height - 2), 1);
    g.setColour(juce::Colour(popupFill));
    g.fillRect(2, 2, std::max(0, width - 4), std::max(0, height - 4));
}

void LibrarianLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool,
    juce::MenuBarComponent&)
{
    // Draws a rule at the top and, from a height of 2, one at the bottom, with the window colour
    // between them. A bar 1 high is only the top rule; one 2 high has both rules and no fill.
    if (height < 1)
        return;
    g.setColour(juce::Colour(menuBarRule));
    g.fillRect(0, 0, width, 1);
    if (height < 2)
        return;
    g.fillRect(0, height - 1, width, 1);
    g.setColour(juce::Colour(windowColour));
    g.fillRect(0, 1, width, height - 2);
}

void LibrarianLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
    juce::ComboBox& box)
{
    // Combo boxes inside a choice property get square corners; all others get corners of radius 3.
    const bool insideChoiceProperty = box.findParentComponentOfClass<juce::ChoicePropertyComponent>() != nullptr;
    const float radius = insideChoiceProperty ? 0.0f : comboBoxCornerRadius;

    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), radius);

    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    // The outline is inset by half a pixel so that the 1-pixel stroke lands on whole pixels.
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(0.0f, static_cast<float>(width) - 1.0f),
        std::max(0.0f, static_cast<float>(height) - 1.0f), radius, 1.0f);

    // The arrow is a chevron 10 wide and 5 high. For a box 24 high, centre is 12, so its points
    // are (width-27, 10), (width-22, 15) and (width-17, 10).
    const int centre = height / 2;
    const float x0 = static_cast<float>(width - 30);
    juce::Path arrow;
    arrow.startNewSubPath(x0 + 3.0f, static_cast<float>(centre - 2));
    arrow.lineTo(x0 + 8.0f, static_cast<float>(centre + 3));
    arrow.lineTo(x0 + 16.0f - 3.0f, static_cast<float>(centre - 2));
    // The arrow is drawn at alpha 0.9 while the box is enabled and 0.2 while it is disabled.
    g.setColour(box.findColour(juce::ComboBox::arrowColourId).withAlpha(box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath(arrow, juce::PathStrokeType(2.0f));
}

juce::Label* LibrarianLookAndFeel::createComboBoxTextBox(juce::ComboBox&)
{
    // The combo box takes ownership of the returned label.
    return new ComboBoxLabel();
}

void LibrarianLookAndFeel::drawStretchableLayoutResizerBar(juce::Graphics& g, int, int, bool, bool isMouseOver,
    bool isMouseDragging)
{
    // An idle bar draws nothing, so whatever lies behind it shows through.
    if (isMouseOver || isMouseDragging)
        g.fillAll(juce::Colour(activeResizerBar));
}

} // namespace Pelmora::Marivelle
