#pragma once

// Plumbing of the update panel's tests: the GUI tests' X display, the JUCE
// message thread (the test's own thread), a simulated instrument with its
// install cycle on loopback ports, a connected MarivelleClient, and the
// panel shown on the display with an application stand-in that records what
// the panel asks of it.

#include "MarivelleClient.h"
#include "PackageBuilder.h"
#include "SystemUpdateComponent.h"

#include "simulator/InstallCycle.h"
#include "simulator/Instrument.h"
#include "simulator/RequestRecord.h"
#include "simulator/SimulatedFileSystemService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace UpdateTest {

using Pelmora::Marivelle::SystemUpdateComponent;

// Generous: these machines are slow at times, and a wait ends as soon as its
// event has happened.
constexpr int kGenerousWaitMs = 30000;

// Runs the message loop until the condition holds or the time runs out.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = kGenerousWaitMs);
// Runs the message loop until every message posted so far has been handled.
void flushMessages();

class RecordingHost : public SystemUpdateComponent::Host {
public:
    void setBusy() override
    {
        busy = true;
        ++busyCalls;
    }
    void clearBusy() override { busy = false; }
    juce::String getConnectedName() const override { return "Nebu marivelle 7"; }
    void quitApplication() override { ++quits; }

    bool busy = false;
    int busyCalls = 0;
    int quits = 0;
};

// A package of a small listed file (no pacing) and an unlisted one of four
// blocks: six WriteFile calls in all.
std::vector<PackageEntry> quickPackage();

// Presses the button of the alert on screen; false when none is up.
bool closeAlert();

struct Alert {
    juce::String title;
    juce::String message;
};

// Public, so that tables of cases can arrange the fixture.
class UpdatePanelTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    juce::Label& label(const juce::String& name) const;
    juce::TextButton& button(const juce::String& name) const;
    Pelmora::Marivelle::ProgressBarComponent& progressBar() const;

    // Clicks the Start button and waits for the run to begin.
    void pressStart();
    bool waitForState(int state, int timeoutMs = kGenerousWaitMs);
    // Until count alerts in all have been shown, the last one still open.
    // Count them before the action: a quick run may show its alert while
    // pressStart still runs the message loop.
    bool waitForAlert(std::size_t count = 1, int timeoutMs = kGenerousWaitMs);
    bool waitForThreadEnd();
    // Waits, running the message loop (the update thread needs it now and
    // then), for the file service to receive count requests of the method.
    bool waitForRequests(const std::string& method, std::size_t count);

    Pelmora::Simulator::SimulatedFileSystemService& files() const;
    std::vector<Pelmora::Simulator::RequestRecord> fileRequests() const;
    // The bytes the instrument holds at a remote path; empty when none.
    std::string remoteFile(const std::string& path) const;

    Pelmora::Simulator::Instrument instrument;
    std::unique_ptr<Pelmora::Simulator::InstallCycle> installCycle;
    std::unique_ptr<Pelmora::Marive8::MarivelleClient> client;
    RecordingHost host;
    std::unique_ptr<SystemUpdateComponent> panel;
    std::vector<Alert> alerts;
};

} // namespace UpdateTest
