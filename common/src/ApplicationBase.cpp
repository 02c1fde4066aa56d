/*
 * Brings the application up and takes it down, and gives the product defaults that subclasses may
 * override. The constructor checks the protobuf library, initialise builds the command manager,
 * discovery, menu model, product client, look and feel, preferences and window in that order, and
 * shutdown takes them apart in reverse order. The window and the About component are always
 * created and deleted together. setBusy and clearBusy make the command manager query the command
 * states again.
 */
#include "ApplicationBase.h"

#include "AboutComponent.h"
#include "API/Client/DeletedAtShutdown.h"
#include "HostProbe.h"
#include "LibrarianLookAndFeel.h"
#include "MainWindow.h"
#include "MainWindowComponentBase.h"
#include "MarivelleClient.h"
#include "Preferences.h"

#include <google/protobuf/stubs/common.h>

namespace Pelmora::Marivelle {

ApplicationBase::ApplicationBase()
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
}

ApplicationBase::~ApplicationBase() = default;

ApplicationBase* ApplicationBase::getApplication()
{
    return dynamic_cast<ApplicationBase*>(juce::JUCEApplication::getInstance());
}

void ApplicationBase::initialise(const juce::String&)
{
    commandManager = std::make_unique<juce::ApplicationCommandManager>();
    // This asks the manager to call getAllCommands and getCommandInfo on this object, so those
    // must already answer.
    commandManager->registerAllCommandsForTarget(this);
    commandManager->getKeyMappings()->resetToDefaultMappings();

    networkDiscovery = std::make_unique<NetworkDiscovery>();
    networkDiscovery->setDelegate(this);

    // The model watches the command manager, so the manager must exist first.
    menuModel = std::make_unique<MainMenuModel>(*commandManager);

    // Registers itself as the current client; the shut-down sweep deletes it.
    new Marive8::MarivelleClient();

    lookAndFeel = std::make_unique<LibrarianLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());

    appProperties.setStorageParameters(Preferences::options(getApplicationName()));
    appProperties.getUserSettings();

    createMainWindow();
}

void ApplicationBase::shutdown()
{
    // Timers and the pending update are stopped first, and the stored connect is dropped, so that
    // nothing calls into objects that are about to be deleted.
    cancelPendingUpdate();
    deferredConnectTimer.reset();
    deferredConnect = nullptr;
    rebootReconnectTimer.reset();
    rebootProbe.reset();

    networkDiscovery.reset();
    // The window's menu bar still points at the model.
    if (mainWindow != nullptr)
        mainWindow->setMenuBar(nullptr);
    // The menu model goes before the command manager it watches.
    menuModel.reset();
    commandManager.reset();
    deleteMainWindow();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);

    // Removing the listener first keeps the disconnect's callbacks from posting messages to the
    // application that is shutting down.
    if (auto* client = AppClient::instance) {
        client->removeConnectionListener(this);
        client->disconnect();
    }
    DeletedAtShutdown::deleteAll();
    google::protobuf::ShutdownProtobufLibrary();
}

void ApplicationBase::createMainWindow()
{
    mainWindow = std::make_unique<MainWindow>(getApplicationName(), createMainComponent(), menuModel.get());
    aboutComponent = std::make_unique<AboutComponent>(getEmbeddedResourceLookup());
}

void ApplicationBase::deleteMainWindow()
{
    mainWindow.reset();
    // An About dialog still open shows the component about to go.
    if (aboutComponent != nullptr)
        aboutComponent->closeDialog();
    aboutComponent.reset();
}

MainWindowComponentBase* ApplicationBase::getMainComponent() const
{
    if (mainWindow == nullptr)
        return nullptr;
    return dynamic_cast<MainWindowComponentBase*>(mainWindow->getContentComponent());
}

// connectToDevice compares this with the product name code the instrument reports; a mismatch ends
// the session as the wrong product.
std::string ApplicationBase::getProductId()
{
    return "x27400";
}

std::string ApplicationBase::getMinimumFirmwareVersion()
{
    return {};
}

juce::String ApplicationBase::getHelpFile()
{
    // An empty name keeps the manual item out of the Help menu.
    return {};
}

EmbeddedResourceLookup ApplicationBase::getEmbeddedResourceLookup()
{
    return nullptr;
}

void ApplicationBase::setBusy()
{
    // getCommandInfo greys reset, undo and redo while busy. The null check covers calls made
    // before initialise or after shutdown.
    busy = true;
    if (commandManager != nullptr)
        commandManager->commandStatusChanged();
}

void ApplicationBase::clearBusy()
{
    busy = false;
    if (commandManager != nullptr)
        commandManager->commandStatusChanged();
}

} // namespace Pelmora::Marivelle
