/*
 * Lays out the updater's window: a header with two logos, and the system update panel below it.
 * The component also serves as the panel's Host, passing busy, name and quit requests on to the
 * running application. Connection events from the base class show, reset or hide the panel. An
 * install in progress keeps the panel up through the instrument's disconnect.
 */
#include "UpdaterMainComponent.h"

#include "ApplicationBase.h"
#include "EmbeddedImage.h"
#include "EmbeddedResources.h"

#include <algorithm>

namespace Pelmora::Marivelle {

namespace {

void drawFitted(juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> box)
{
    // Scales the image to fit the box while keeping its aspect ratio, anchored at the top-left. An
    // image that failed to decode draws nothing.
    if (image.isValid())
        g.drawImage(image, box.toFloat(), juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop, false);
}

} // namespace

UpdaterMainComponent::HeaderComponent::HeaderComponent()
    : juce::Component("Header")
    , productLogo(decodeEmbeddedImage(findEmbeddedResource, "MarivelleLogosmall_png"))
    , makerLogo(decodeEmbeddedImage(findEmbeddedResource, "NebuLogosmall_png"))
{
}

void UpdaterMainComponent::HeaderComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    // Both logos are centred vertically: in a 60-pixel header the 33-pixel logo starts at y 13 and
    // the 48-pixel one at y 6, ending 8 pixels from the right edge.
    drawFitted(g, makerLogo, { 8, (h - 33) / 2, 80, 33 });
    drawFitted(g, productLogo, { w - 208, (h - 48) / 2, 200, 48 });
}

UpdaterMainComponent::UpdaterMainComponent()
    : header(std::make_unique<HeaderComponent>())
    , updatePanel(std::make_unique<SystemUpdateComponent>(static_cast<SystemUpdateComponent::Host&>(*this)))
{
    addAndMakeVisible(*header);
    // Added hidden; connected shows it.
    addChildComponent(*updatePanel);
    setSize(initialWidth, initialHeight);
}

UpdaterMainComponent::~UpdaterMainComponent()
{
    // The panel goes first, so its update thread is stopped and waited for before the other
    // children are destroyed.
    updatePanel.reset();
    header.reset();
    connectionComponent.reset();
}

void UpdaterMainComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The header is held to the window height, so the area below never gets a negative height.
    const int top = std::min(h, headerHeight);
    header->setBounds(0, 0, w, top);
    if (connectionComponent != nullptr)
        connectionComponent->setBounds(0, top, w, h - top);
    updatePanel->setBounds(0, top, w, h - top);
}

void UpdaterMainComponent::connected()
{
    MainWindowComponentBase::connected();
    updatePanel->setVisible(true);
    // Also when the start request was sent but its Installing not yet
    // entered: the instrument came back, and its version is the outcome.
    if (updatePanel->isInstalling())
        updatePanel->setState(SystemUpdateComponent::Result, false);
    else
        updatePanel->setState(SystemUpdateComponent::Idle, true);
    resized();
}

void UpdaterMainComponent::disconnected()
{
    // During an install the disconnect is the instrument's reboot: the panel stays as it is and
    // the base class's disconnect handling is skipped.
    if (updatePanel->isInstalling())
        return;
    updatePanel->setVisible(false);
    updatePanel->cancelUpdate();
    MainWindowComponentBase::disconnected();
}

bool UpdaterMainComponent::isBusy()
{
    // Commands stay held off from the start request until Result is entered.
    return updatePanel->isInstalling();
}

bool UpdaterMainComponent::isBackgroundWorkRunning()
{
    return updatePanel->isUpdateThreadRunning();
}

void UpdaterMainComponent::setBusy()
{
    if (auto* application = ApplicationBase::getApplication())
        application->setBusy();
}

void UpdaterMainComponent::clearBusy()
{
    if (auto* application = ApplicationBase::getApplication())
        application->clearBusy();
}

juce::String UpdaterMainComponent::getConnectedName() const
{
    auto* application = ApplicationBase::getApplication();
    return application != nullptr ? application->getConnectedName() : juce::String();
}

void UpdaterMainComponent::quitApplication()
{
    // Goes through the application's normal quit request instead of ending the process directly.
    if (auto* application = juce::JUCEApplication::getInstance())
        application->systemRequestedQuit();
}

} // namespace Pelmora::Marivelle
