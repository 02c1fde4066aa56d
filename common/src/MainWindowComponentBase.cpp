/*
 * Supplies the status panel that the main component shows while no instrument is connected, and
 * switches it with the connection state. connected and disconnected both refresh the panel's texts
 * from the application and from the derived class's isBusy, then hide or show the panel. connected
 * also calls resized, so the derived class lays out again without the panel.
 */
#include "MainWindowComponentBase.h"

#include "ApplicationBase.h"
#include "LibrarianLookAndFeel.h"

#include <algorithm>

namespace Pelmora::Marivelle {

namespace {

constexpr float statusFontHeight = 32.0f;
constexpr int textRowHeight = 30;
constexpr float statusTop = 0.4f;

const char* const waitingForDevice = "Waiting for device...";

} // namespace

MainWindowComponentBase::ConnectionComponent::ConnectionComponent()
    : juce::Component("Connection")
    , statusLabel(std::make_unique<juce::Label>("Connection Status", waitingForDevice))
    , subMessageLabel(std::make_unique<juce::Label>("Sub Mesage", "Message"))
{
    statusLabel->setFont(juce::Font(statusFontHeight, juce::Font::plain));
    statusLabel->setJustificationType(juce::Justification::centred);
    addAndMakeVisible(*statusLabel);

    subMessageLabel->setJustificationType(juce::Justification::centred);
    addChildComponent(*subMessageLabel);
}

MainWindowComponentBase::ConnectionComponent::~ConnectionComponent() = default;

void MainWindowComponentBase::ConnectionComponent::setText(const juce::String& title, const juce::String& message)
{
    statusLabel->setText(title, juce::dontSendNotification);
    subMessageLabel->setText(message, juce::dontSendNotification);
    subMessageLabel->setVisible(message.isNotEmpty());
}

void MainWindowComponentBase::ConnectionComponent::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(LibrarianLookAndFeel::textColour));
    g.drawLine(0.0f, 0.0f, static_cast<float>(getWidth() - 1), 0.0f);
}

void MainWindowComponentBase::ConnectionComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    // The status line starts 40% of the way down and the message line follows it; each is at most
    // 30 high and clipped to what is left. For a height of 200, top is 80, the status takes 80 to
    // 110 and the message 110 to 140.
    const int top = std::min(static_cast<int>(height * statusTop), height);
    const int rest = height - top;
    const int statusHeight = std::min(rest, textRowHeight);
    statusLabel->setBounds(0, top, width, statusHeight);
    subMessageLabel->setBounds(0, top + statusHeight, width, std::min(rest - statusHeight, textRowHeight));
}

MainWindowComponentBase::MainWindowComponentBase()
    : connectionComponent(std::make_unique<ConnectionComponent>())
{
    addAndMakeVisible(*connectionComponent);
}

MainWindowComponentBase::~MainWindowComponentBase() = default;

void MainWindowComponentBase::connected()
{
    updateConnectionStatus();
    connectionComponent->setVisible(false);
    resized();
}

void MainWindowComponentBase::disconnected()
{
    updateConnectionStatus();
    connectionComponent->setVisible(true);
}

void MainWindowComponentBase::updateConnectionStatus()
{
    auto* application = ApplicationBase::getApplication();
    // The checks run in order and the first match wins: a connected device, then two or more known
    // devices, then a busy component, then the default text.
    if (application != nullptr && application->isDeviceConnected()) {
        connectionComponent->setText(waitingForDevice, {});
        return;
    }
    if (application != nullptr && application->getDevices().size() >= 2) {
        connectionComponent->setText("Please select a device",
            "Multiple devices detected. Please select one from the Devices menu.");
        return;
    }
    // This is reached only when fewer than two devices are known, so the reboot text shows only in
    // that case.
    if (isBusy()) {
        connectionComponent->setText("Waiting for reboot...", {});
        return;
    }
    connectionComponent->setText(waitingForDevice, {});
}

void MainWindowComponentBase::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(backgroundColour));
}

} // namespace Pelmora::Marivelle
