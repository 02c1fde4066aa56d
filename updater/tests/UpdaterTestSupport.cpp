/*
 * Helpers for running the real updater against a simulated instrument inside one test process.
 * AnnouncedInstrument starts the simulator on a loopback address and registers it with the DNS-SD
 * daemon, withdrawing it and announcing it again around an install cycle. RunningUpdater creates
 * the application with a private configuration directory, finds components by name across every
 * desktop window, reads menus, and records each alert through its look and feel. pumpUntil and
 * pumpFor run the message loop on the test thread, and MessageThreadGaps measures how long that
 * loop goes without serving its timer.
 */
#include "UpdaterTestSupport.h"

#include "DnsSdAnnouncement.h"
#include "GuiTestDisplay.h"
#include "MainWindow.h"
#include "MainWindowComponentBase.h"
#include "UpdaterApplication.h"
#include "simulator/DefaultServices.h"
#include "simulator/InstallCycle.h"
#include "simulator/Instrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace UpdaterTest {

namespace {

// The publish port is the next one up, 50001.
constexpr int rpcPort = 50000;
constexpr int announceTimeoutMs = 20000;
// The message thread's timer: short beside the gaps worth seeing.
constexpr int tickMs = 10;

// Depth-first, with each parent before its children, so found gets every match in the tree.
void collectByName(juce::Component& parent, const juce::String& name, std::vector<juce::Component*>& found)
{
    if (parent.getName() == name)
        found.push_back(&parent);
    for (auto* child : parent.getChildren())
        collectByName(*child, name, found);
}

} // namespace

bool pumpUntil(const std::string& what, const std::function<bool()>& condition, int timeoutMs)
{
    // Polls in 10 ms slices of the message loop. On time-out it records a non-fatal failure naming
    // what was awaited and returns false, so the caller can stop.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition()) {
        if (juce::Time::getMillisecondCounter() >= deadline) {
            ADD_FAILURE() << "timed out after " << timeoutMs << " ms waiting for: " << what;
            return false;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

void pumpFor(int milliseconds)
{
    // Runs the loop for the whole period regardless of what happens, for example so that dismissal
    // callbacks get to run.
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}

juce::AlertWindow* AlertRecorder::createAlertWindow(const juce::String& title, const juce::String& message,
    const juce::String& button1, const juce::String& button2, const juce::String& button3,
    juce::MessageBoxIconType iconType, int numButtons, juce::Component* associatedComponent)
{
    // Keeps the icon, title, message and at most three button texts. The window is then made as
    // the base look and feel makes it, so alerts still appear and can be clicked.
    Alert alert { iconType, title.toStdString(), message.toStdString(), {} };
    const juce::String buttons[] = { button1, button2, button3 };
    for (int i = 0; i < numButtons && i < 3; ++i)
        alert.buttons.push_back(buttons[i].toStdString());
    alerts.push_back(alert);
    return LibrarianLookAndFeel::createAlertWindow(title, message, button1, button2, button3, iconType, numButtons,
        associatedComponent);
}

AnnouncedInstrument::AnnouncedInstrument(int index, std::string name)
    : hostIndex(index)
    , instanceName(std::move(name))
    , simulated(std::make_unique<Pelmora::Simulator::Instrument>())
{
    Pelmora::Simulator::installDefaultServices(*simulated);
}

AnnouncedInstrument::~AnnouncedInstrument()
{
    // The install cycle is destroyed first because its hooks capture this and call withdraw and
    // announceWithoutWaiting. Announcements are then withdrawn before the simulator stops.
    installCycle.reset();
    withdraw();
    simulated->stop();
}

std::string AnnouncedInstrument::host() const
{
    return "nebu-sim-" + std::to_string(hostIndex) + ".local";
}

void AnnouncedInstrument::start()
{
    const std::string address = "tcp://127.0.0." + std::to_string(hostIndex) + ":";
    simulated->start(address + std::to_string(rpcPort), address + std::to_string(rpcPort + 1));
    announce();
}

void AnnouncedInstrument::announce()
{
    // Shared with the report, which may come after a failed wait.
    struct Report {
        std::mutex mutex;
        std::condition_variable reported;
        std::string line;
    };
    // The callback holds the report too, so a report that arrives after the wait has timed out
    // still writes into a live object.
    auto report = std::make_shared<Report>();
    auto announcement = std::make_unique<Pelmora::Simulator::DnsSdAnnouncement>(instanceName, host(),
        static_cast<std::uint16_t>(rpcPort), [report](const std::string& line) {
            std::lock_guard<std::mutex> lock(report->mutex);
            report->line = line;
            report->reported.notify_all();
        });
    {
        // The announcement is stored before the wait, so withdraw can end it whether or not the
        // daemon answers.
        std::lock_guard<std::mutex> lock(announcementMutex);
        announcements.push_back(std::move(announcement));
    }
    std::unique_lock<std::mutex> lock(report->mutex);
    // Waits up to 20000 ms for a first line, which must then read "announced " followed by the
    // instance name.
    const bool answered = report->reported.wait_for(lock, std::chrono::milliseconds(announceTimeoutMs),
        [&] { return !report->line.empty(); });
    ASSERT_TRUE(answered) << "the daemon did not register " << instanceName;
    ASSERT_EQ(report->line, "announced " + instanceName);
}

void AnnouncedInstrument::announceAs(std::string newName)
{
    // The old name is withdrawn first, so only the new one stays announced.
    withdraw();
    instanceName = std::move(newName);
    announce();
}

void AnnouncedInstrument::announceWithoutWaiting(const std::string& name)
{
    // The report is ignored, so this returns at once without checking the daemon's answer.
    auto announcement = std::make_unique<Pelmora::Simulator::DnsSdAnnouncement>(name, host(),
        static_cast<std::uint16_t>(rpcPort), [](const std::string&) {});
    std::lock_guard<std::mutex> lock(announcementMutex);
    announcements.push_back(std::move(announcement));
}

void AnnouncedInstrument::withdraw()
{
    std::vector<std::unique_ptr<Pelmora::Simulator::DnsSdAnnouncement>> withdrawn;
    {
        std::lock_guard<std::mutex> lock(announcementMutex);
        // The announcements are destroyed when withdrawn goes out of scope, after the mutex is
        // released, so their destructors run without holding it.
        withdrawn.swap(announcements);
    }
}

Pelmora::Simulator::InstallCycle& AnnouncedInstrument::installs(std::vector<std::string> extraNamesWhenBack)
{
    // Replaces any earlier install cycle. The first hook withdraws every announcement. The second
    // announces the current instance name and then each extra name, all without waiting.
    installCycle = std::make_unique<Pelmora::Simulator::InstallCycle>(*simulated);
    installCycle->setHooks({ [this] { withdraw(); },
        [this, extraNamesWhenBack](const std::string&) {
            announceWithoutWaiting(instanceName);
            for (const auto& name : extraNamesWhenBack)
                announceWithoutWaiting(name);
        } });
    return *installCycle;
}

Pelmora::Simulator::InstallCycle& AnnouncedInstrument::installsKeepingItsAnnouncement()
{
    // With no hooks set, the announcement stays up through the install.
    installCycle = std::make_unique<Pelmora::Simulator::InstallCycle>(*simulated);
    return *installCycle;
}

std::vector<std::string> AnnouncedInstrument::requestNames() const
{
    std::vector<std::string> names;
    // Each record becomes "service.method", in the order the simulator lists them.
    for (const auto& record : simulated->requests())
        names.push_back(record.service + "." + record.method);
    return names;
}

RunningUpdater::StandaloneApplication::StandaloneApplication()
{
    // Any request for the application gets a new UpdaterApplication.
    GuiTest::behaveAsStandaloneApplication(
        []() -> juce::JUCEApplicationBase* { return new Pelmora::Marivelle::UpdaterApplication(); });
}

RunningUpdater::RunningUpdater()
{
    // Preferences of the test's own: nothing from an earlier run or a user.
    configHome = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("pelmora-updater-test-" + juce::String(getpid()));
    // The directory name carries the process id, for example pelmora-updater-test-4242 in the
    // temporary directory. It is emptied and recreated, and setenv overwrites any inherited
    // XDG_CONFIG_HOME.
    configHome.deleteRecursively();
    configHome.createDirectory();
    setenv("XDG_CONFIG_HOME", configHome.getFullPathName().toRawUTF8(), 1);
}

RunningUpdater::~RunningUpdater()
{
    stop();
    // stop runs first, so the application is shut down before its configuration directory is
    // deleted.
    configHome.deleteRecursively();
}

void RunningUpdater::start()
{
    app = std::make_unique<Pelmora::Marivelle::UpdaterApplication>();
    app->initialise({});
    started = true;
    // Set after initialise, so alerts created from then on go through the recorder.
    juce::LookAndFeel::setDefaultLookAndFeel(&alertRecorder);
}

void RunningUpdater::stop()
{
    // Returns at once when not started, so both stop and the destructor can call it.
    if (!started)
        return;
    started = false;
    // Open modal components are cancelled before the application shuts down.
    dismissModals();
    app->shutdown();
    app.reset();
}

juce::Component* RunningUpdater::mainComponent() const
{
    if (app == nullptr)
        return nullptr;
    return app->getMainComponent();
}

juce::Component* RunningUpdater::find(const juce::String& name) const
{
    std::vector<juce::Component*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        collectByName(*desktop.getComponent(i), name, found);
    // A showing match is preferred. Otherwise the first match is returned, which may be hidden,
    // and nullptr when there is none.
    for (auto* component : found)
        if (component->isShowing())
            return component;
    return found.empty() ? nullptr : found.front();
}

std::string RunningUpdater::text(const juce::String& name) const
{
    auto* component = find(name);
    if (auto* label = dynamic_cast<juce::Label*>(component))
        return label->getText().toStdString();
    if (auto* button = dynamic_cast<juce::Button*>(component))
        return button->getButtonText().toStdString();
    // A component that is missing, or is neither a label nor a button, reads as "<missing>".
    return "<missing>";
}

bool RunningUpdater::isShowing(const juce::String& name) const
{
    auto* component = find(name);
    return component != nullptr && component->isShowing();
}

juce::PopupMenu RunningUpdater::menu(const juce::String& name) const
{
    auto* model = app->getMenuModel();
    const auto names = model->getMenuBarNames();
    // A name that is not on the menu bar gives index -1 to getMenuForIndex.
    return model->getMenuForIndex(names.indexOf(name), name);
}

std::vector<RunningUpdater::MenuItem> RunningUpdater::menuItems(const juce::String& name) const
{
    std::vector<MenuItem> items;
    const juce::PopupMenu popup = menu(name);
    juce::PopupMenu::MenuItemIterator iterator(popup);
    while (iterator.next()) {
        const auto& item = iterator.getItem();
        juce::String itemText = item.text;
        // Command items take their text from the command when they are shown.
        if (item.commandManager != nullptr && item.itemID != 0) {
            if (const auto* info = item.commandManager->getCommandForID(item.itemID))
                itemText = info->shortName;
        }
        // Ids, the enabled and ticked flags, and separators are copied from each item as the menu
        // holds them.
        items.push_back({ item.itemID, itemText.toStdString(), item.isEnabled, item.isTicked, item.isSeparator });
    }
    return items;
}

void RunningUpdater::click(const juce::String& buttonName)
{
    auto* button = dynamic_cast<juce::Button*>(find(buttonName));
    // Either assertion returns from click at once on failure, so no click is made.
    ASSERT_NE(button, nullptr) << "no button " << buttonName;
    ASSERT_TRUE(button->isShowing()) << buttonName << " is not showing";
    button->triggerClick();
}

bool RunningUpdater::waitForAlert(const std::string& title, int timeoutMs)
{
    return pumpUntil("an alert titled \"" + title + "\"", [&] {
        // Any alert recorded since start counts, including ones already closed.
        for (const auto& alert : alertRecorder.alerts)
            if (alert.title == title)
                return true;
        return false;
    }, timeoutMs);
}

void RunningUpdater::dismissModals()
{
    if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
        modal->cancelAllModalComponents();
    // The short pump lets the cancelled components' callbacks run before the caller goes on.
    pumpFor(50);
}

void MessageThreadGaps::begin()
{
    // Resets the record, so earlier gaps are not counted. The first gap runs from here to the
    // first tick.
    longest = 0;
    last = std::chrono::steady_clock::now();
    startTimer(tickMs);
}

void MessageThreadGaps::timerCallback()
{
    const auto now = std::chrono::steady_clock::now();
    // Keeps the longest interval between ticks in milliseconds. With 10 ms ticks, a loop blocked
    // for 250 ms leaves longest at about 250.
    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
}

std::string uniqueInstanceName(const std::string& base)
{
    static std::atomic<int> counter { 0 };
    // Adds the process id and a per-call counter, so a base of X gives "X 4242-0" and then "X
    // 4242-1". Names therefore differ within a run and between processes running at the same time.
    return base + " " + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

} // namespace UpdaterTest
