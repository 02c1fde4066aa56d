#include "ApplicationBase.h"

#include "API/Client/AppClient.h"
#include "API/Client/Object.h"
#include "HostProbe.h"
#include "MainWindowComponentBase.h"
#include "MarivelleClient.h"

#include <array>

namespace Pelmora::Marivelle {

namespace {

constexpr int deferredConnectPollMs = 50;
constexpr const char* rootObjectPath = "|";

// The first three numbers of a dotted version, each the decimal integer at
// the start of its part (0 when there is none).
struct VersionNumbers {
    std::array<int, 3> parts {};
    int count = 0;
};

VersionNumbers parseVersion(const std::string& version)
{
    juce::StringArray parts;
    parts.addTokens(juce::String(version), ".", {});
    VersionNumbers result;
    result.count = parts.size();
    for (int i = 0; i < 3 && i < parts.size(); ++i)
        result.parts[static_cast<std::size_t>(i)] = parts[i].getIntValue();
    return result;
}

Marive8::MarivelleClient* productClient()
{
    return dynamic_cast<Marive8::MarivelleClient*>(AppClient::instance);
}

} // namespace

void ApplicationBase::clientConnected(Client*)
{
}

void ApplicationBase::clientAboutToDisconnect(Client*)
{
    postMessage(new InternalMessage(InternalMessage::sessionEnding));
}

void ApplicationBase::clientDisconnected(Client*)
{
    postMessage(new InternalMessage(InternalMessage::sessionEnded));
}

void ApplicationBase::showConnectionAlert(const juce::String& title, const juce::String& text)
{
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text, "Ok", nullptr,
        nullptr);
}

void ApplicationBase::handleMessage(const juce::Message& message)
{
    const auto* internal = dynamic_cast<const InternalMessage*>(&message);
    if (internal == nullptr)
        return;

    switch (internal->code) {
    case InternalMessage::sessionEnding:
        deviceDisconnected();
        break;
    case InternalMessage::sessionEnded:
        if (!switchPending)
            break;
        switchPending = false;
        connectToDevice(pendingHost, pendingName);
        clearBusy();
        break;
    case InternalMessage::connectFailed:
        showConnectionAlert("Connection Error", "Unable to connect to the device");
        deviceDisconnected();
        break;
    case InternalMessage::rootObjectMissing:
    case InternalMessage::wrongProduct:
        showConnectionAlert("Communication Error", "Unable to communicate with device");
        if (auto* client = AppClient::instance)
            client->disconnect();
        break;
    case InternalMessage::firmwareTooOld:
        showConnectionAlert("Communication Error",
            "Please update the marivelle to 1.0.3 or newer before connecting.");
        if (auto* client = AppClient::instance)
            client->disconnect();
        break;
    default:
        break;
    }
}

bool ApplicationBase::firmwareIsOlderThanMinimum(const std::string& version)
{
    const VersionNumbers minimum = parseVersion(getMinimumFirmwareVersion());
    const VersionNumbers reported = parseVersion(version);
    return reported.count != 3 || reported.parts < minimum.parts;
}

bool ApplicationBase::connectToDevice(const juce::String& host, const juce::String& name)
{
    return connectToDevice(host, name, connectTries);
}

bool ApplicationBase::connectToDevice(const juce::String& host, const juce::String& name, int tries)
{
    // Only the install's own instrument ends the wait for its reboot: another
    // one's version would read as the install's outcome.
    if (isWaitingForReboot() && host != connectedHost)
        return false;
    if (mustDeferConnect([this, host, name, tries] { connectToDevice(host, name, tries); }, true))
        return false;

    AppClient* client = AppClient::instance;
    if (client == nullptr)
        return false;
    client->setDefaultTimeout(defaultTimeoutMs);
    client->setLongTimeout(longTimeoutMs);

    // Listening before the session starts: an end that comes before connect
    // returns is then still heard.
    client->addConnectionListener(this);

    int result = 1;
    for (int attempt = 0; attempt < tries && result == 1; ++attempt)
        result = client->connectTo(getApplicationName().toStdString(), host.toStdString(), rpcPort, {});
    if (result != 0) {
        // The wait for a rebooting instrument tries again by itself; an
        // alert for each try would only tell what the install screen says.
        if (!isWaitingForReboot())
            postMessage(new InternalMessage(InternalMessage::connectFailed));
        return false;
    }

    // A session that ended meanwhile has posted its own end: that is the
    // report, not a failed check. While the window waits for a rebooting
    // instrument, whose server may answer before it is wholly up, a failed
    // check ends the session without an alert and the wait tries again: an
    // alert per try would stack one every few seconds.
    const auto checkFailed = [this, client](int code) {
        if (!client->isConnected())
            return false;
        if (isWaitingForReboot())
            client->disconnect();
        else
            postMessage(new InternalMessage(code));
        return false;
    };
    if (getProductId() != client->getProductNameCode())
        return checkFailed(InternalMessage::wrongProduct);
    if (!getMinimumFirmwareVersion().empty() && firmwareIsOlderThanMinimum(client->getProductVersion()))
        return checkFailed(InternalMessage::firmwareTooOld);

    auto root = client->getObjectByPath(rootObjectPath);
    if (!root)
        return checkFailed(InternalMessage::rootObjectMissing);

    client->setDateTime();
    if (auto* product = productClient())
        product->preventActivity(false);
    if (!client->isConnected())
        return false;

    deviceConnected = true;
    connectedHost = host;
    connectedName = name;
    if (commandManager != nullptr)
        commandManager->commandStatusChanged();
    mainComponentConnected();
    return true;
}

void ApplicationBase::switchToDevice(const juce::String& host, const juce::String& name)
{
    setBusy();
    mainComponentDisconnected();
    if (auto* client = AppClient::instance)
        client->disconnect();
    switchPending = true;
    pendingHost = host;
    pendingName = name;
}

void ApplicationBase::deviceDisconnected()
{
    deviceConnected = false;
    if (!isMainComponentBusy())
        connectedHost.clear();
    mainComponentDisconnected();
    if (isWaitingForReboot())
        startRebootWait();
}

bool ApplicationBase::isMainComponentBusy() const
{
    auto* mainComponent = getMainComponent();
    return mainComponent != nullptr && mainComponent->isBusy();
}

bool ApplicationBase::isWaitingForReboot() const
{
    return !deviceConnected && isMainComponentBusy();
}

void ApplicationBase::startRebootWait()
{
    if (rebootReconnectTimer == nullptr)
        rebootReconnectTimer = std::make_unique<OperationTimer>(*this, &ApplicationBase::tryRebootedInstrument);
    rebootReconnectTimer->startTimer(rebootReconnectRetryMs);
}

void ApplicationBase::tryRebootedInstrument()
{
    if (!isWaitingForReboot()) {
        if (rebootReconnectTimer != nullptr)
            rebootReconnectTimer->stopTimer();
        return;
    }
    if (rebootReconnectTimer == nullptr || !rebootReconnectTimer->isTimerRunning())
        startRebootWait();
    if (rebootProbe == nullptr)
        rebootProbe = std::make_unique<HostProbe>();
    const juce::String host = connectedHost;
    rebootProbe->start(host.toStdString(), rpcPort, [this, host](bool portOpen) {
        rebootProbeAnswered(host, portOpen);
    });
}

void ApplicationBase::rebootProbeAnswered(const juce::String& host, bool portOpen)
{
    if (!portOpen || !isWaitingForReboot() || host != connectedHost)
        return;
    // The instrument may be back under another name.
    const Device* listed = findDevice(host);
    const juce::String name = listed != nullptr ? listed->name : connectedName;
    // The port takes connections: one try, which a server that does not
    // answer yet ends after one call time-out.
    connectToDevice(host, name, 1);
}

void ApplicationBase::mainComponentConnected()
{
    if (auto* mainComponent = getMainComponent())
        mainComponent->connected();
}

void ApplicationBase::mainComponentDisconnected()
{
    if (auto* mainComponent = getMainComponent())
        mainComponent->disconnected();
    undoManager.clearUndoHistory();
}

void ApplicationBase::devicesChanged(const std::vector<Bonjour::Service*>& reported, int unresolved)
{
    // Called with the discovery's lock held: take a copy and connect after
    // the report has returned, so that DNS-SD replies never wait on a connect.
    devices.clear();
    for (const Bonjour::Service* service : reported)
        devices.push_back({ juce::String::fromUTF8(service->getHost().c_str()),
            juce::String::fromUTF8(service->getName().c_str()) });
    numUnresolved = unresolved;
    triggerAsyncUpdate();
}

void ApplicationBase::handleAsyncUpdate()
{
    connectAutomatically();
    if (auto* mainComponent = getMainComponent())
        mainComponent->updateConnectionStatus();
    if (commandManager != nullptr)
        commandManager->commandStatusChanged();
}

void ApplicationBase::connectAutomatically()
{
    if (deviceConnected || switchPending || numUnresolved != 0)
        return;
    // A session whose checks failed is still up until its alert's handler
    // ends it: a re-announcement meanwhile must not connect again.
    if (AppClient::instance != nullptr && AppClient::instance->isConnected())
        return;
    const bool contentBusy = isMainComponentBusy();
    if (contentBusy) {
        // The install's host listed again: try it now, not at the wait's
        // next tick. The try never holds this thread while the host is
        // away or refuses.
        if (findDevice(connectedHost) != nullptr)
            tryRebootedInstrument();
        return;
    }
    if (devices.size() != 1)
        return;
    if (deferredConnect && deferredConnectChosen)
        return;
    if (mustDeferConnect([this] { connectAutomatically(); }, false))
        return;

    // A copy: a connect can end in an alert whose message loop may take a
    // new report.
    const Device device = devices.front();
    connectToDevice(device.host, device.name);
    busy = false;
}

bool ApplicationBase::mustDeferConnect(std::function<void()> connect, bool chosen)
{
    auto* mainComponent = getMainComponent();
    if (mainComponent == nullptr || !mainComponent->isBackgroundWorkRunning())
        return false;
    deferredConnect = std::move(connect);
    deferredConnectChosen = chosen;
    if (deferredConnectTimer == nullptr)
        deferredConnectTimer = std::make_unique<OperationTimer>(*this, &ApplicationBase::runDeferredConnect);
    deferredConnectTimer->startTimer(deferredConnectPollMs);
    return true;
}

void ApplicationBase::runDeferredConnect()
{
    auto* mainComponent = getMainComponent();
    if (mainComponent != nullptr && mainComponent->isBackgroundWorkRunning())
        return;
    deferredConnectTimer->stopTimer();
    auto connect = std::move(deferredConnect);
    deferredConnect = nullptr;
    deferredConnectChosen = false;
    if (connect && !deviceConnected)
        connect();
}

void ApplicationBase::menuItemSelected(int menuItemID)
{
    const int index = menuItemID - firstDeviceItemId;
    if (index < 0 || index >= maxDeviceItems || index >= static_cast<int>(devices.size()))
        return;
    const Device device = devices[static_cast<std::size_t>(index)];
    if (isConnectedTo(device.host))
        return;
    if (deviceConnected) {
        switchToDevice(device.host, device.name);
        return;
    }
    connectToDevice(device.host, device.name);
}

const ApplicationBase::Device* ApplicationBase::findDevice(const juce::String& host) const
{
    for (const Device& device : devices)
        if (device.host == host)
            return &device;
    return nullptr;
}

bool ApplicationBase::isConnectedTo(const juce::String& host) const
{
    return deviceConnected && host == connectedHost;
}

} // namespace Pelmora::Marivelle
