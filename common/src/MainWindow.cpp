/*
 * Builds the main window around the given component and menu bar. It restores the saved position
 * and size on construction, writes them back on destruction, and turns the close button into a
 * request to quit the application.
 */
#include "MainWindow.h"

#include "ApplicationBase.h"
#include "MainWindowComponentBase.h"

namespace Pelmora::Marivelle {

namespace {

juce::PropertiesFile* userSettings()
{
    // Returns null when there is no application; the constructor then skips restoring the window's
    // state and the destructor skips saving it.
    auto* application = ApplicationBase::getApplication();
    return application != nullptr ? application->getAppProperties().getUserSettings() : nullptr;
}

} // namespace

MainWindow::MainWindow(const juce::String& title, std::unique_ptr<MainWindowComponentBase> mainComponent,
    juce::MenuBarModel* menuBarModel)
    : juce::DocumentWindow(title,
          juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar(true);
    setMenuBar(menuBarModel);
    // The window takes over the component and sizes itself to it, so the centring below uses the
    // component's size.
    setContentOwned(mainComponent.release(), true);
    setResizable(true, true);
    centreWithSize(getWidth(), getHeight());
    if (auto* settings = userSettings())
        restoreWindowStateFromString(settings->getValue(ApplicationBase::preferencesKey));
    setVisible(true);
    setResizeLimits(minimumWidth, minimumHeight, maximumSize, maximumSize);
}

MainWindow::~MainWindow()
{
    if (auto* settings = userSettings())
        settings->setValue(ApplicationBase::preferencesKey, getWindowStateAsString());
    // Detaches the menu bar model before the window goes away.
    setMenuBar(nullptr);
}

void MainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplication::getInstance())
        application->systemRequestedQuit();
}

} // namespace Pelmora::Marivelle
