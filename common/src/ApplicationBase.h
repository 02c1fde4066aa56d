#pragma once

#include "API/Client/Client.h"
#include "EmbeddedImage.h"
#include "NetworkDiscovery.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Pelmora::Marivelle {

class AboutComponent;
class HostProbe;
class LibrarianLookAndFeel;
class MainWindow;
class MainWindowComponentBase;

// The one application object of a desktop application of the instrument: it
// owns the window, the device discovery, the commands, the menus, the look
// and feel and the preferences, creates the product client, connects to
// instruments and answers menus and commands. Everything here runs on the
// message thread; the client's connection callbacks only post messages.
class ApplicationBase : public juce::JUCEApplication,
                        public NetworkDiscovery::Delegate,
                        public Client::ConnectionListener,
                        public juce::MessageListener,
                        public juce::AsyncUpdater {
public:
    // What a failed connect or a session end reports to the message thread.
    class InternalMessage : public juce::Message {
    public:
        enum Code {
            sessionEnding = 0,
            sessionEnded = 1,
            connectFailed = 2,
            rootObjectMissing = 3,
            wrongProduct = 4,
            firmwareTooOld = 5,
        };

        explicit InternalMessage(int messageCode)
            : code(messageCode)
        {
        }

        const int code;
    };

    class MainMenuModel : public juce::MenuBarModel {
    public:
        explicit MainMenuModel(juce::ApplicationCommandManager& commandManager);

        juce::StringArray getMenuBarNames() override;
        juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
        void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;
    };

    // One instrument of the discovery's last report.
    struct Device {
        juce::String host;
        juce::String name;
    };

    enum CommandIDs {
        resetGlobalSettingsCommand = 1,
        openPdfManualCommand = 3,
        aboutCommand = 4,
    };

    static constexpr int noDevicesItemId = 299;
    static constexpr int firstDeviceItemId = 300;
    static constexpr int maxDeviceItems = 255;
    static constexpr int rpcPort = 50000;
    static constexpr int connectTries = 5;
    static constexpr std::int32_t defaultTimeoutMs = 1000;
    static constexpr std::int32_t longTimeoutMs = 4000;
    // How often the window tries to reach an instrument that reboots after
    // an install.
    static constexpr int rebootReconnectRetryMs = 2000;
    static constexpr const char* preferencesKey = "MainWindow";

    ApplicationBase();
    ~ApplicationBase() override;

    // The running application, or null.
    static ApplicationBase* getApplication();

    virtual std::unique_ptr<MainWindowComponentBase> createMainComponent() = 0;
    virtual void createMainWindow();
    virtual void deleteMainWindow();
    virtual void mainComponentConnected();
    virtual void mainComponentDisconnected();
    virtual std::string getProductId();
    // Empty: any firmware version may connect.
    virtual std::string getMinimumFirmwareVersion();
    // A path relative to the executable's folder; empty: no manual.
    virtual juce::String getHelpFile();
    // The look-up of the blocks the program carries (the About box's logo);
    // null: none, and the About box shows no logo.
    virtual EmbeddedResourceLookup getEmbeddedResourceLookup();
    virtual juce::StringArray getMenuBarNames() = 0;
    virtual void getMenuForIndex(juce::PopupMenu& menu, const juce::String& menuName);
    virtual void menuItemSelected(int menuItemID);

    bool moreThanOneInstanceAllowed() override { return false; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

    void devicesChanged(const std::vector<Bonjour::Service*>& devices, int numUnresolved) override;
    void clientConnected(Client* client) override;
    void clientAboutToDisconnect(Client* client) override;
    void clientDisconnected(Client* client) override;
    void handleMessage(const juce::Message& message) override;

    // True when the session is up and every check passed.
    bool connectToDevice(const juce::String& host, const juce::String& name);
    void switchToDevice(const juce::String& host, const juce::String& name);
    void deviceDisconnected();

    void setBusy();
    void clearBusy();

    bool isDeviceConnected() const { return deviceConnected; }
    bool isBusy() const { return busy; }
    bool isSwitchPending() const { return switchPending; }
    const juce::String& getConnectedHost() const { return connectedHost; }
    const juce::String& getConnectedName() const { return connectedName; }
    // The instruments of the discovery's last report, in the order found.
    const std::vector<Device>& getDevices() const { return devices; }
    juce::ApplicationCommandManager* getCommandManager() const { return commandManager.get(); }
    juce::ApplicationProperties& getAppProperties() { return appProperties; }
    juce::UndoManager& getUndoManager() { return undoManager; }
    MainWindow* getMainWindow() const { return mainWindow.get(); }
    MainMenuModel* getMenuModel() const { return menuModel.get(); }
    NetworkDiscovery* getNetworkDiscovery() const { return networkDiscovery.get(); }
    AboutComponent* getAboutComponent() const { return aboutComponent.get(); }
    // The window's content, or null before the window exists.
    MainWindowComponentBase* getMainComponent() const;

    // The menus' contents.
    void addDeviceMenuItems(juce::PopupMenu& menu);
    void addHelpMenuItems(juce::PopupMenu& menu);
    void addFileMenuItems(juce::PopupMenu& menu);

    void resetGlobalSettings();
    void openPdfManual();
    // The manual's full path: the help file beside the executable.
    juce::File getHelpFilePath();

private:
    // Calls one operation of the application on every tick.
    class OperationTimer : public juce::Timer {
    public:
        using Operation = void (ApplicationBase::*)();

        OperationTimer(ApplicationBase& owner, Operation tickOperation)
            : application(owner)
            , operation(tickOperation)
        {
        }
        void timerCallback() override { (application.*operation)(); }

    private:
        ApplicationBase& application;
        const Operation operation;
    };

    void handleAsyncUpdate() override;
    // The automatic connect after a discovery report.
    void connectAutomatically();
    // A connect replaces the client's stubs: it waits (on a timer, never
    // blocking this thread) until no update thread can be inside a call.
    bool mustDeferConnect(std::function<void()> connect, bool chosen);
    void runDeferredConnect();
    // True while an install reboots the instrument: the session has ended,
    // the main component is busy and connectedHost names the install's host,
    // the only host whose session may end the wait.
    bool isWaitingForReboot() const;
    bool isMainComponentBusy() const;
    // A rebooting instrument may be announced before its server takes
    // sessions, or keep through the reboot an announcement that discovery
    // never reports again: from the session's end the window tries the
    // install's host every rebootReconnectRetryMs, whatever discovery
    // reports, until a session is up or the wait ends. No failed try
    // raises an alert.
    void startRebootWait();
    // A try never holds this thread while the host is away or refuses: a
    // probe off this thread first finds out whether the host's port takes
    // connections, and only then does one session try start.
    void tryRebootedInstrument();
    void rebootProbeAnswered(const juce::String& host, bool portOpen);
    // As the public connectToDevice, with at most tries session tries.
    bool connectToDevice(const juce::String& host, const juce::String& name, int tries);
    // The first device of the last report at the host, or null.
    const Device* findDevice(const juce::String& host) const;
    // connectedHost outlives its session while an install reboots the
    // instrument: only a session that is up counts as connected to a host.
    bool isConnectedTo(const juce::String& host) const;
    bool firmwareIsOlderThanMinimum(const std::string& version);
    void showConnectionAlert(const juce::String& title, const juce::String& text);

    std::unique_ptr<LibrarianLookAndFeel> lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<AboutComponent> aboutComponent;
    std::unique_ptr<MainMenuModel> menuModel;
    std::unique_ptr<NetworkDiscovery> networkDiscovery;
    juce::UndoManager undoManager;
    juce::String connectedHost;
    juce::String connectedName;
    juce::String pendingHost;
    juce::String pendingName;
    bool deviceConnected = false;
    bool switchPending = false;
    bool busy = false;
    juce::TooltipWindow tooltipWindow;
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;

    // Copied from the discovery's report under its lock, so that no connect
    // runs while that lock is held.
    std::vector<Device> devices;
    int numUnresolved = 0;
    std::function<void()> deferredConnect;
    // The deferred connect is to a device the user chose (a menu pick or a
    // switch): no automatic connect takes its place.
    bool deferredConnectChosen = false;
    std::unique_ptr<OperationTimer> deferredConnectTimer;
    std::unique_ptr<OperationTimer> rebootReconnectTimer;
    std::unique_ptr<HostProbe> rebootProbe;
};

} // namespace Pelmora::Marivelle
