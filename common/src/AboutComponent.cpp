/*
 * Shows an about box with a gradient background, the logo drawn in a fixed-size box at the centre,
 * and a bottom row holding a left-aligned notice label and a right-aligned version label. show()
 * sizes the component and launches it as the non-owned content of an asynchronous dialog, keeping
 * a pointer to that window. closeDialog() deletes the window, and the destructor calls it, so an
 * open dialog is removed before its content is destroyed.
 */
#include "AboutComponent.h"

#include "MainWindowComponentBase.h"

namespace Pelmora::Marivelle {

namespace {

constexpr const char* logoResource = "MarivelleLogomedium_png";
constexpr const char* makerNotice = "\xc2\xa9 2018 Nebu Instruments";
constexpr int logoBoxWidth = 390;
constexpr int logoBoxHeight = 94;
constexpr int margin = 10;
constexpr int labelRowHeight = 20;

} // namespace

AboutComponent::AboutComponent(EmbeddedResourceLookup resources)
    : logo(decodeEmbeddedImage(resources, logoResource))
    , noticeLabel(std::make_unique<juce::Label>("Copyright", juce::String::fromUTF8(makerNotice)))
{
    noticeLabel->setJustificationType(juce::Justification::left);
    addAndMakeVisible(*noticeLabel);

    juce::String version;
    // getInstance is null when no JUCEApplication exists, and the version label then stays empty.
    if (auto* application = juce::JUCEApplication::getInstance())
        version = application->getApplicationName() + " Version: " + application->getApplicationVersion();
    versionLabel = std::make_unique<juce::Label>("Version", version);
    versionLabel->setJustificationType(juce::Justification::right);
    addAndMakeVisible(*versionLabel);
}

AboutComponent::~AboutComponent()
{
    closeDialog();
}

void AboutComponent::show()
{
    // The size is set before launch so that the dialog takes its size from its content.
    setSize(width, height);

    juce::String applicationName;
    if (auto* application = juce::JUCEApplication::getInstance())
        applicationName = application->getApplicationName();

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "About " + applicationName;
    options.dialogBackgroundColour = juce::Colour(MainWindowComponentBase::backgroundColour);
    // The content is not owned, so deleting the dialog window leaves this component alive, which
    // closeDialog and the destructor rely on.
    options.content.setNonOwned(this);
    options.componentToCentreAround = nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    dialog = options.launchAsync();
}

void AboutComponent::closeDialog()
{
    // Deleting the dialog ends its modal state and leaves its content alone.
    if (auto* open = dialog.getComponent()) {
        dialog = nullptr;
        delete open;
    }
}

void AboutComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff4c4c4c), 0.0f, 0.0f, juce::Colour(0xff1f1f1f),
        static_cast<float>(w), static_cast<float>(h), false));
    g.fillAll();
    // The logo is placed in a 390x94 box centred in the component and anchored to its top-left
    // corner; a 600x300 component puts the box at (105, 103).
    if (logo.isValid())
        g.drawImage(logo, juce::Rectangle<int>((w - logoBoxWidth) / 2, (h - logoBoxHeight) / 2, logoBoxWidth,
                              logoBoxHeight)
                              .toFloat(),
            juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop, false);
}

void AboutComponent::resized()
{
    auto inner = getLocalBounds().reduced(margin);
    auto row = inner.removeFromBottom(labelRowHeight);
    // The notice gets half of the inner row and the version label gets the rest; a width of 600
    // leaves 580 after the margins, split 290 and 290.
    const int noticeWidth = std::min(row.getWidth(), static_cast<int>(static_cast<float>(row.getWidth()) * 0.5f));
    noticeLabel->setBounds(row.removeFromLeft(noticeWidth));
    versionLabel->setBounds(row);
}

} // namespace Pelmora::Marivelle
