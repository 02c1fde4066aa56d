/*
 * Answers the application's commands and builds its menus. MainMenuModel forwards every menu-bar
 * query and pick to the running application: the subclass supplies the bar's names, and this code
 * fills the Device and Help menus and handles device picks. getCommandInfo turns reset, undo and
 * redo on only when a device is connected and the application is not busy, and perform dispatches
 * them. Device items are numbered from firstDeviceItemId in the order of the devices list, which
 * lets menuItemSelected turn an ID back into an index.
 */
#include "ApplicationBase.h"

#include "AboutComponent.h"
#include "API/Client/AppClient.h"
#include "API/Client/Object.h"
#include "API/Client/RemoteFileSystem.h"
#include "DesktopOpener.h"

namespace Pelmora::Marivelle {

namespace {

constexpr const char* generalCategory = "General";
constexpr const char* editingCategory = "Editing";
// Hosts of this kind are named by their instance name alone.
constexpr const char* instrumentHostPrefix = "Nebumarivelle";

// An object the client cannot find at the path is skipped with no report.
void recallDefaultSettings(Client& client, const std::string& path)
{
    if (auto object = client.getObjectByPath(path))
        object->recallDefaultSettings();
}

} // namespace

ApplicationBase::MainMenuModel::MainMenuModel(juce::ApplicationCommandManager& commandManager)
{
    // Watching the manager makes the menu bar refresh whenever a command's status changes.
    setApplicationCommandManagerToWatch(&commandManager);
}

juce::StringArray ApplicationBase::MainMenuModel::getMenuBarNames()
{
    // While no ApplicationBase is running, the bar has no menus.
    auto* application = getApplication();
    return application != nullptr ? application->getMenuBarNames() : juce::StringArray();
}

juce::PopupMenu ApplicationBase::MainMenuModel::getMenuForIndex(int, const juce::String& menuName)
{
    juce::PopupMenu menu;
    if (auto* application = getApplication())
        application->getMenuForIndex(menu, menuName);
    return menu;
}

void ApplicationBase::MainMenuModel::menuItemSelected(int menuItemID, int)
{
    if (auto* application = getApplication())
        application->menuItemSelected(menuItemID);
}

void ApplicationBase::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    // Reset, Undo and Redo are answered below but deliberately not listed:
    // nothing in this application offers them.
    commands.add(juce::StandardApplicationCommandIDs::quit, openPdfManualCommand, aboutCommand);
}

void ApplicationBase::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    // Reset, undo and redo all share this flag. For example, connected but busy greys all three of
    // them.
    const bool editable = deviceConnected && !busy;
    switch (commandID) {
    case resetGlobalSettingsCommand:
        result.setInfo("Reset Global Utility Settings...", "Resets all global Utility settings to defaults",
            generalCategory, 0);
        result.setActive(editable);
        return;
    case openPdfManualCommand:
        result.setInfo("Open PDF Manual", "Shows the application documentation", generalCategory, 0);
        return;
    case aboutCommand:
        result.setInfo("About " + getApplicationName(), "Shows information about this application",
            generalCategory, 0);
        return;
    case juce::StandardApplicationCommandIDs::undo: {
        // An empty description gives "Undo"; a description such as "Edit Volume" gives "Undo Edit
        // Volume".
        const juce::String description = undoManager.getUndoDescription();
        result.setInfo(description.isEmpty() ? juce::String("Undo") : "Undo " + description,
            "Undo the last operation", editingCategory, 0);
        // commandModifier is Cmd on macOS and Ctrl on the other platforms.
        result.addDefaultKeypress('z', juce::ModifierKeys::commandModifier);
        result.setActive(editable && undoManager.canUndo());
        return;
    }
    case juce::StandardApplicationCommandIDs::redo: {
        const juce::String description = undoManager.getRedoDescription();
        result.setInfo(description.isEmpty() ? juce::String("Redo") : "Redo " + description,
            "Redo the last operation", editingCategory, 0);
        result.addDefaultKeypress('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
        result.setActive(editable && undoManager.canRedo());
        return;
    }
    default:
        // The base class supplies quit's info.
        juce::JUCEApplication::getCommandInfo(commandID, result);
        return;
    }
}

bool ApplicationBase::perform(const InvocationInfo& info)
{
    switch (info.commandID) {
    case resetGlobalSettingsCommand:
        resetGlobalSettings();
        return true;
    case openPdfManualCommand:
        openPdfManual();
        return true;
    case aboutCommand:
        // The About component exists only while the window does.
        if (aboutComponent != nullptr)
            aboutComponent->show();
        return true;
    case juce::StandardApplicationCommandIDs::undo:
        undoManager.undo();
        return true;
    case juce::StandardApplicationCommandIDs::redo:
        undoManager.redo();
        return true;
    default:
        // The base class handles quit by asking the application to quit.
        return juce::JUCEApplication::perform(info);
    }
}

void ApplicationBase::getMenuForIndex(juce::PopupMenu& menu, const juce::String& menuName)
{
    // Any other menu name is left empty here.
    if (menuName == "Device")
        addDeviceMenuItems(menu);
    else if (menuName == "Help")
        addHelpMenuItems(menu);
}

void ApplicationBase::addDeviceMenuItems(juce::PopupMenu& menu)
{
    // Disabled through a switch and a whole update, the wait for an install's
    // reboot included (a failed reconnect clears busy): a connect to another
    // instrument must not end that wait.
    const bool enabled = !busy && !switchPending && !isMainComponentBusy();
    // The placeholder's ID, 299, lies below firstDeviceItemId, so menuItemSelected computes 299 -
    // 300 = -1 and ignores the pick.
    if (devices.empty()) {
        menu.addItem(noDevicesItemId, "No connected devices", enabled, false);
        return;
    }
    // IDs follow the order of the list: the third device gets 302, which menuItemSelected turns
    // back into index 2.
    int itemId = firstDeviceItemId;
    for (const Device& device : devices) {
        juce::String text = device.name;
        // Hosts that start with the prefix show only their name; any other host is shown as its
        // name followed by its host in parentheses.
        if (!device.host.startsWith(instrumentHostPrefix))
            text << " (" << device.host << ")";
        // The tick needs a session that is up, so a host that is only remembered through a reboot
        // wait is not ticked.
        menu.addItem(itemId++, text, enabled, isConnectedTo(device.host));
    }
}

void ApplicationBase::addHelpMenuItems(juce::PopupMenu& menu)
{
    // Command items take their text, enabled state and keypress from getCommandInfo.
    menu.addCommandItem(commandManager.get(), aboutCommand);
    if (getHelpFile().isNotEmpty())
        menu.addCommandItem(commandManager.get(), openPdfManualCommand);
}

void ApplicationBase::addFileMenuItems(juce::PopupMenu& menu)
{
    // Quit gets a separator above it only when the menu already has items and its last item is not
    // a separator. An empty menu gets Quit alone.
    if (menu.getNumItems() > 0) {
        juce::PopupMenu::MenuItemIterator items(menu);
        bool lastIsSeparator = false;
        while (items.next())
            lastIsSeparator = items.getItem().isSeparator;
        if (!lastIsSeparator)
            menu.addSeparator();
    }
    menu.addCommandItem(commandManager.get(), juce::StandardApplicationCommandIDs::quit);
}

void ApplicationBase::resetGlobalSettings()
{
    // The box is asynchronous. The callback runs later with 0 for Cancel and 1 for OK.
    juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, "Reset Global Utility Settings",
        "This will reset all the global marivelle settings (listed under Utility) to factory defaults. Continue?",
        {}, {}, nullptr, juce::ModalCallbackFunction::create([](int result) {
            // The client is looked up when the answer arrives, not when the box opens, so a
            // session that ended meanwhile leads to no action.
            AppClient* client = AppClient::instance;
            if (result == 0 || client == nullptr)
                return;
            // The defaults are recalled before the global settings are written, so the written
            // file holds the reset values.
            recallDefaultSettings(*client, "|System Preferences");
            recallDefaultSettings(*client, "|marivelle");
            if (auto* fileSystem = client->getFileSystem())
                fileSystem->writeGlobalSettings();
        }));
}

juce::File ApplicationBase::getHelpFilePath()
{
    // With an empty help file name, getChildFile returns the executable's folder itself.
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile(getHelpFile());
}

void ApplicationBase::openPdfManual()
{
    const juce::File manual = getHelpFilePath();
    // If the opener fails, a warning gives the full path that was tried.
    if (DesktopOpener::openRegularFile(manual.getFullPathName().toStdString()))
        return;
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Warning",
        "Missing help file:\n'" + manual.getFullPathName() + "'", {}, nullptr, nullptr);
}

} // namespace Pelmora::Marivelle
