#pragma once

#include "GuiTestDisplay.h"
#include "LibrarianLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Pelmora::Simulator {
class DnsSdAnnouncement;
class InstallCycle;
class Instrument;
} // namespace Pelmora::Simulator

namespace Pelmora::Marivelle {
class UpdaterApplication;
}

namespace UpdaterTest {

// Waits long enough for a DNS-SD announcement to be found and resolved
// through the real daemon (about a second on an idle machine).
constexpr int discoveryTimeoutMs = 30000;
constexpr int eventTimeoutMs = 15000;

using GuiTest::useTestDisplay;

// Runs the message loop until the condition holds or the time runs out; a
// failure names what was awaited.
bool pumpUntil(const std::string& what, const std::function<bool()>& condition, int timeoutMs = eventTimeoutMs);
void pumpFor(int milliseconds);

// One alert as the look and feel was asked to make it.
struct Alert {
    juce::MessageBoxIconType icon;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
};

// The application's look and feel with every alert recorded; it replaces the
// default after the application has set its own.
class AlertRecorder : public Pelmora::Marivelle::LibrarianLookAndFeel {
public:
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
        const juce::String& button1, const juce::String& button2, const juce::String& button3,
        juce::MessageBoxIconType iconType, int numButtons, juce::Component* associatedComponent) override;

    std::vector<Alert> alerts;
};

// A simulated instrument at 127.0.0.N:50000 (publications on 50001), the
// address of the test host name nebu-sim-N.local, announced through the
// real avahi-daemon under the given instance name.
class AnnouncedInstrument {
public:
    AnnouncedInstrument(int hostIndex, std::string instanceName);
    ~AnnouncedInstrument();

    Pelmora::Simulator::Instrument& instrument() { return *simulated; }
    std::string host() const;
    // The host as DNS-SD reports it, with the final dot.
    std::string reportedHost() const { return host() + "."; }
    const std::string& name() const { return instanceName; }

    // Starts serving, then announces; waits until the daemon has registered.
    void start();
    void announce();
    void withdraw();
    // Withdraws the announcement and announces the instrument under another
    // name: a change that the discovery reports at once.
    void announceAs(std::string newName);
    // The names of the requests received so far, "Service.Method", in order.
    std::vector<std::string> requestNames() const;

    // Makes the instrument install what it receives and reboot: its
    // announcement is withdrawn while it is down and renewed when it is
    // back, then also under the extra names.
    Pelmora::Simulator::InstallCycle& installs(std::vector<std::string> extraNamesWhenBack = {});
    // The same, but the announcement stays through the reboot, as that of an
    // instrument rebooted without its daemon's goodbye: discovery reports
    // no change.
    Pelmora::Simulator::InstallCycle& installsKeepingItsAnnouncement();

private:
    void announceWithoutWaiting(const std::string& name);

    int hostIndex;
    std::string instanceName;
    std::unique_ptr<Pelmora::Simulator::Instrument> simulated;
    std::mutex announcementMutex;
    // guarded by announcementMutex
    std::vector<std::unique_ptr<Pelmora::Simulator::DnsSdAnnouncement>> announcements;
    std::unique_ptr<Pelmora::Simulator::InstallCycle> installCycle;
};

// The real updater application in this process: its window under Xvfb, its
// discovery on the real daemon, its preferences in a folder of the test's own.
class RunningUpdater {
public:
    RunningUpdater();
    ~RunningUpdater();

    // Creates and initialises the application (the steps of its start after
    // the single-instance check).
    void start();
    // Its shut-down, as at the end of the message loop.
    void stop();

    Pelmora::Marivelle::UpdaterApplication& application() { return *app; }
    AlertRecorder& recorder() { return alertRecorder; }
    const juce::File& configurationHome() const { return configHome; }
    juce::Component* mainComponent() const;

    // A visible component of the main window (or of any desktop window) by
    // its component name.
    juce::Component* find(const juce::String& name) const;
    // The text of the named label or button; "<missing>" when there is none.
    std::string text(const juce::String& name) const;
    bool isShowing(const juce::String& name) const;

    // The menu the menu bar would open now.
    juce::PopupMenu menu(const juce::String& name) const;
    // The texts, and enabled and ticked flags, of a menu's items.
    struct MenuItem {
        int id;
        std::string text;
        bool enabled;
        bool ticked;
        bool separator;
    };
    std::vector<MenuItem> menuItems(const juce::String& name) const;

    // Clicks a button as the user would (the framework's click).
    void click(const juce::String& buttonName);
    bool waitForAlert(const std::string& title, int timeoutMs = eventTimeoutMs);
    // Closes every alert and dialog.
    void dismissModals();

private:
    // Makes the process a standalone application, as the program is, before
    // the framework's GUI support starts: its X11 thread support and error
    // handling depend on it.
    struct StandaloneApplication {
        StandaloneApplication();
    };

    StandaloneApplication standalone;
    juce::ScopedJuceInitialiser_GUI gui;
    juce::File configHome;
    AlertRecorder alertRecorder;
    std::unique_ptr<Pelmora::Marivelle::UpdaterApplication> app;
    bool started = false;
};

// The longest time the message thread went without running a short timer:
// how long the window went without painting.
class MessageThreadGaps : private juce::Timer {
public:
    void begin();
    void end() { stopTimer(); }
    double longestMs() const { return longest; }

private:
    void timerCallback() override;

    std::chrono::steady_clock::time_point last;
    double longest = 0;
};

// Fresh instance names per process, so that a withdrawn name from an earlier
// test does not linger in the daemon's cache under the same name.
std::string uniqueInstanceName(const std::string& base);

} // namespace UpdaterTest
