// The update panel's five states on screen, the outcome it reads from the
// instrument after a reboot, and how it stays safe when runs are cancelled,
// requests race and the panel goes away mid-run.
#include "UpdatePanelFixture.h"

#include "simulator/DefaultObjects.h"
#include "simulator/SimulatedObjectService.h"
#include "simulator/Values.h"

#include "API/Message/QueryResult.pb.h"

#include <thread>

namespace UpdateTest {
namespace {

using namespace std::chrono_literals;
using Pelmora::Simulator::ObjectNode;

// Fixture for the panel's screens; its helpers drive the panel and the simulated instrument from
// the test thread and pump the message loop while they wait.
class UpdatePanelStatesTest : public UpdatePanelTest {
protected:
    // Rewrites the value of the instrument's version object in the simulator; the panel shows
    // whatever value it reads when it enters Idle or Result.
    void setInstrumentVersion(const std::string& version)
    {
        instrument.findService<Pelmora::Simulator::SimulatedObjectService>()->updateObject(
            Pelmora::Simulator::DefaultObjects::kVersionId,
            [&](ObjectNode& node) { node.value = Pelmora::Simulator::Values::text(version); });
    }

    // Returns pumpUntil's result, so false means the label never showed the exact text before that
    // wait gave up.
    bool waitForText(const juce::String& labelName, const juce::String& text)
    {
        return pumpUntil([&] { return label(labelName).getText() == text; });
    }

    // A quick run up to the install screen: the instrument refuses the start,
    // so it stays up, and the panel waits for it to report its version.
    void reachInstalling()
    {
        panel->usePackage(makeZip(quickPackage()));
        // The refused start keeps the simulated instrument from rebooting, so later steps in a
        // test can still change its version or drop the connection.
        files().setSystemUpdateAnswer(NebuProtocolMessage::RESULT_GENERIC_FAILURE, "not now");
        // Alerts pile up across a test, so the wait below counts from the number already shown
        // rather than expecting exactly one.
        const std::size_t shown = alerts.size();
        pressStart();
        ASSERT_TRUE(waitForAlert(shown + 1));
        ASSERT_TRUE(closeAlert());
        ASSERT_TRUE(waitForState(SystemUpdateComponent::Installing));
        // Waiting for the thread to end lets the next step start from a panel with no run still in
        // flight.
        ASSERT_TRUE(waitForThreadEnd());
    }
};

// The fixture's instrument reports 1.0.2; the new version comes from the build's version macro,
// pasted onto the literal at compile time.
TEST_F(UpdatePanelStatesTest, IdleShowsTheInstrumentAndBothVersions)
{
    EXPECT_EQ(panel->getName(), "SystemUpdate");
    EXPECT_EQ(label("title").getText(), "System Update");
    EXPECT_EQ(label("ConnectedHost").getText(), "Device: Nebu marivelle 7");
    EXPECT_EQ(label("CurrentVersion").getText(), "Current version: 1.0.2");
    EXPECT_EQ(label("NewVersion").getText(), "New version: " PELMORA_APPLICATION_VERSION);
    EXPECT_TRUE(label("NewVersion").isVisible());
    // The button named "Select..." is the Start button on the Idle screen and the Retry button on
    // a mismatch.
    EXPECT_EQ(button("Select...").getButtonText(), "Start");
    EXPECT_TRUE(button("Select...").isVisible());
    EXPECT_FALSE(button("Cancel").isVisible());
    EXPECT_FALSE(progressBar().isVisible());
    EXPECT_FALSE(host.busy);
}

TEST_F(UpdatePanelStatesTest, AnInstallAndRebootEndInTheNewVersion)
{
    // Down for longer than the three silent polls that end a client's session.
    Pelmora::Simulator::InstallCycle::Settings reboot;
    // The install cycle answers the start request after 100 ms and then stays down for 4 s.
    reboot.answerTime = 100ms;
    reboot.downTime = 4000ms;
    installCycle->setSettings(reboot);
    pressStart();
    EXPECT_TRUE(host.busy);
    EXPECT_EQ(label("Message").getText(), "Validating updater files...");
    EXPECT_TRUE(progressBar().isVisible());
    EXPECT_TRUE(button("Cancel").isVisible());
    ASSERT_TRUE(waitForState(SystemUpdateComponent::Transferring));
    EXPECT_EQ(label("Message").getText(), "Transferring files...");
    ASSERT_TRUE(waitForState(SystemUpdateComponent::Installing));
    EXPECT_EQ(label("Message").getText(),
              "Installing update. Do not power off. Screen may go black for a few seconds.");
    EXPECT_FALSE(button("Cancel").isVisible());
    // One minute: the bar fills in 240 ticks, the time-out 12 s later.
    EXPECT_DOUBLE_EQ(progressBar().getIncrement(), static_cast<double>(1.0f / 240.0f));
    // 72000 ms is the one-minute estimate (60000 ms) plus the 12 s margin, so one timer fire is
    // the install time-out.
    EXPECT_EQ(panel->getTimerInterval(), 72000);
    EXPECT_TRUE(host.busy);

    // The instrument installs, goes away and comes back; the application
    // connects again and asks for the outcome.
    ASSERT_TRUE(installCycle->waitForCompletedInstalls(1, std::chrono::milliseconds(kGenerousWaitMs)));
    // The client has to notice the reboot and drop its session before the test reconnects.
    ASSERT_TRUE(pumpUntil([this] { return !client->isConnected(); }));
    // The explicit disconnect clears the dead session so that the connect below starts a fresh
    // one; 0 is its success code.
    client->disconnect();
    ASSERT_EQ(client->connect("updater test", instrument.rpcEndpoint(), instrument.publishEndpoint(), ""), 0);
    // Entering Result reads the version again, and it is 1.0.3 after the simulated install.
    panel->setState(SystemUpdateComponent::Result);
    ASSERT_TRUE(waitForState(SystemUpdateComponent::Result));

    EXPECT_EQ(label("CurrentVersion").getText(), "Current version: 1.0.3");
    EXPECT_EQ(label("Message").getText(), "Update complete!");
    EXPECT_FALSE(label("NewVersion").isVisible());
    EXPECT_EQ(button("Cancel").getButtonText(), "Quit");
    EXPECT_FALSE(panel->isTimerRunning());
    EXPECT_FALSE(host.busy);
    // On the Result screen the "Cancel" button carries Quit; the host records each quit request.
    button("Cancel").triggerClick();
    EXPECT_TRUE(pumpUntil([this] { return host.quits == 1; }));
}

TEST_F(UpdatePanelStatesTest, TheOutcomeFollowsTheVersionReadAfterTheReboot)
{
    struct Case {
        const char* what;
        const char* before;   // read when Idle was entered
        const char* after;    // read in Result; null: no connection
        const char* message;
        const char* button;   // the one button shown
        const char* current;
    };
    // A null after-version drops the connection, so nothing can be read. That message then depends
    // on the before-version: only 1.0.2 gets the RNDIS instructions.
    const Case cases[] = {
        {"the new version", "1.0.2", PELMORA_APPLICATION_VERSION, "Update complete!", "Quit",
         "Current version: " PELMORA_APPLICATION_VERSION},
        {"another version", "1.0.2", "0.9.9", "Version mismatch after installation.  Retry?", "Retry",
         "Current version: 0.9.9"},
        {"an empty version", "1.0.2", "", "Version mismatch after installation.  Retry?", "Retry",
         "Current version: "},
        {"no answer, from 1.0.2", "1.0.2", nullptr,
         "Updating from 1.0.2 requires additional steps. After the synth has restarted,\nplease follow the "
         "instructions in the manual to reinstall the RNDIS driver",
         "Quit", "Current version: Unknown"},
        {"no answer, from another version", "1.0.1", nullptr, "Unable to confirm that update completed successfully",
         "Quit", "Current version: Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases with a null after-version leave the client disconnected, so the next case
        // connects again first.
        if (!client->isConnected()) {
            ASSERT_EQ(client->connect("updater test", instrument.rpcEndpoint(), instrument.publishEndpoint(), ""),
                      0);
        }
        setInstrumentVersion(c.before);
        panel->setState(SystemUpdateComponent::Idle, true);
        // The wait makes sure the panel has read this case's before-version, which the no-answer
        // messages use.
        ASSERT_TRUE(waitForText("CurrentVersion", juce::String("Current version: ") + c.before));
        // Start stays disabled until the previous run's thread has ended.
        ASSERT_TRUE(pumpUntil([this] { return button("Select...").isEnabled(); }));
        reachInstalling();

        if (c.after == nullptr)
            client->disconnect();
        else
            setInstrumentVersion(c.after);
        panel->setState(SystemUpdateComponent::Result);
        ASSERT_TRUE(waitForState(SystemUpdateComponent::Result));
        EXPECT_EQ(label("Message").getText(), c.message);
        EXPECT_EQ(label("CurrentVersion").getText(), c.current);
        // Exactly one button shows: Retry on "Select..." or Quit on "Cancel".
        const bool retry = std::string(c.button) == "Retry";
        EXPECT_EQ(button("Select...").isVisible(), retry);
        EXPECT_EQ(button("Cancel").isVisible(), !retry);
        EXPECT_EQ((retry ? button("Select...") : button("Cancel")).getButtonText(), c.button);
        // The bar is hidden only in the RNDIS case. For example, before 1.0.2 with a null after
        // gives false, while before 1.0.1 with a null after gives true.
        EXPECT_EQ(progressBar().isVisible(), std::string(c.before) != "1.0.2" || c.after != nullptr);
        // Retry leads back to Idle. Quit cases rely on the next iteration's Idle request instead.
        if (retry) {
            button("Select...").triggerClick();
            EXPECT_TRUE(waitForState(SystemUpdateComponent::Idle));
        }
    }
}

TEST_F(UpdatePanelStatesTest, TheInstallTimeOutAndAReconnectBothLeadToResult)
{
    panel->setState(SystemUpdateComponent::Installing);
    ASSERT_TRUE(waitForState(SystemUpdateComponent::Installing));
    ASSERT_TRUE(panel->isTimerRunning());
    // The timer callback is called directly, which acts as the install time-out without waiting 72
    // s; it stops the timer as it enters Result.
    panel->timerCallback();
    EXPECT_TRUE(waitForState(SystemUpdateComponent::Result));
    EXPECT_FALSE(panel->isTimerRunning());

    // The second path is a Result request while installing, which must stop the same timer.
    panel->setState(SystemUpdateComponent::Installing);
    ASSERT_TRUE(waitForState(SystemUpdateComponent::Installing));
    panel->setState(SystemUpdateComponent::Result);
    ASSERT_TRUE(waitForState(SystemUpdateComponent::Result));
    EXPECT_FALSE(panel->isTimerRunning());
}

TEST_F(UpdatePanelStatesTest, CancelDuringTheCheckReturnsToIdleAtOnceWithoutAWord)
{
    pressStart();
    // A progress value above zero shows that the check is under way before the cancel.
    ASSERT_TRUE(pumpUntil([this] { return progressBar().getProgress() > 0.0; }));
    button("Cancel").triggerClick();
    ASSERT_TRUE(waitForState(SystemUpdateComponent::Idle));
    ASSERT_TRUE(waitForThreadEnd());
    // Flushing runs any request that the ending thread might still post, so a late state change or
    // alert would show in the checks.
    flushMessages();
    EXPECT_EQ(panel->getState(), SystemUpdateComponent::Idle);
    EXPECT_TRUE(alerts.empty());
    // No DeleteFile reached the instrument, so the cancel landed before any file work began.
    EXPECT_EQ(instrument.requestCount("FileSystemService", "DeleteFile"), 0u);
    EXPECT_FALSE(host.busy);
}

TEST_F(UpdatePanelStatesTest, StartWaitsUntilACancelledRunHasEnded)
{
    panel->usePackage(makeZip(quickPackage()));
    // The 3 s delay on the write keeps the thread blocked inside the call while the panel is
    // cancelled.
    instrument.setReplyDelay("FileSystemService", "WriteFile", 3000ms);
    pressStart();
    ASSERT_TRUE(waitForRequests("WriteFile", 1));
    button("Cancel").triggerClick();
    ASSERT_TRUE(waitForState(SystemUpdateComponent::Idle));
    // The run still waits for its write: a new one may not begin yet.
    EXPECT_TRUE(panel->isUpdateThreadRunning());
    // Start stays disabled while the cancelled thread is alive, so two runs can never overlap.
    EXPECT_FALSE(button("Select...").isEnabled());

    ASSERT_TRUE(pumpUntil([this] { return button("Select...").isEnabled(); }));
    EXPECT_FALSE(panel->isUpdateThreadRunning());
    instrument.setReplyDelay("FileSystemService", "WriteFile", 0ms);
    pressStart();
    ASSERT_TRUE(waitForState(SystemUpdateComponent::Installing));
    // Each run sends one DeleteFile before its first write: one from the cancelled run and one
    // from this one.
    EXPECT_EQ(instrument.requestCount("FileSystemService", "DeleteFile"), 2u);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(UpdatePanelStatesTest, ARunRequestedWhileACancelledOneEndsIsRefused)
{
    panel->usePackage(makeZip(quickPackage()));
    instrument.setReplyDelay("FileSystemService", "WriteFile", 3000ms);
    pressStart();
    ASSERT_TRUE(waitForRequests("WriteFile", 1));
    // The cancel and the new Validating request come straight from the test, while the old thread
    // is still blocked on its write.
    panel->cancelUpdate();
    panel->setState(SystemUpdateComponent::Validating);
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alerts.back().message, "The update could not be started.");
    ASSERT_TRUE(closeAlert());
    ASSERT_TRUE(waitForState(SystemUpdateComponent::Idle));
    ASSERT_TRUE(waitForThreadEnd());
    flushMessages();
    // The cancelled run did not go on.
    EXPECT_EQ(instrument.requestCount("FileSystemService", "WriteFile"), 1u);
    EXPECT_EQ(panel->getState(), SystemUpdateComponent::Idle);
}

TEST_F(UpdatePanelStatesTest, OnlyTheLastOfQuickRequestsIsEntered)
{
    panel->setState(SystemUpdateComponent::Installing);
    ASSERT_TRUE(waitForState(SystemUpdateComponent::Installing));
    // Entering Validating would mark the host busy again, so the count taken here shows whether it
    // was entered.
    const int busyCalls = host.busyCalls;
    panel->setState(SystemUpdateComponent::Validating);
    panel->setState(SystemUpdateComponent::Result);
    // Both requests are pending together. Flushing enters only the last one, so Validating never
    // starts a run.
    flushMessages();
    EXPECT_EQ(panel->getState(), SystemUpdateComponent::Result);
    // Validating would have started a run.
    EXPECT_EQ(host.busyCalls, busyCalls);
    EXPECT_FALSE(panel->isUpdateThreadRunning());
}

// A failed start's alert requests Idle, then the thread requests Installing
// (or, should the instrument come back first, the reconnect requests
// Result). Idle may be entered before the next request or be overtaken by
// it; either way the last state shows its whole screen.
TEST_F(UpdatePanelStatesTest, AStateEnteredAfterAFailedStartsIdleShowsItsWholeScreen)
{
    // The parts of a screen compared after the last state is entered.
    struct Screen {
        const char* message;
        bool start;
        bool cancel;
        bool bar;
        bool busy;
    };
    const Screen installing{"Installing update. Do not power off. Screen may go black for a few seconds.", false,
                            false, true, true};
    // The Result screen shows Quit on "Cancel" and clears busy.
    const Screen complete{"Update complete!", false, true, true, false};
    struct Case {
        const char* what;
        bool idleEnteredFirst;
        int last;
        Screen screen;
    };
    const Case cases[] = {
        {"Idle, then Installing", true, SystemUpdateComponent::Installing, installing},
        {"Idle overtaken by Installing", false, SystemUpdateComponent::Installing, installing},
        {"Idle, then Result", true, SystemUpdateComponent::Result, complete},
        {"Idle overtaken by Result", false, SystemUpdateComponent::Result, complete},
    };
    // With the instrument at the application's version, Result reads a match and shows "Update
    // complete!".
    setInstrumentVersion(PELMORA_APPLICATION_VERSION);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The screen while the start request is outstanding.
        panel->setState(SystemUpdateComponent::Transferring);
        ASSERT_TRUE(waitForState(SystemUpdateComponent::Transferring));

        panel->setState(SystemUpdateComponent::Idle);
        // When Idle is entered first, the last request arrives after Idle's screen is up;
        // otherwise it is queued right behind Idle.
        if (c.idleEnteredFirst) {
            ASSERT_TRUE(waitForState(SystemUpdateComponent::Idle));
        }
        panel->setState(c.last);
        flushMessages();
        ASSERT_EQ(panel->getState(), c.last);
        EXPECT_EQ(label("Message").getText(), c.screen.message);
        EXPECT_EQ(button("Select...").isVisible(), c.screen.start);
        EXPECT_EQ(button("Cancel").isVisible(), c.screen.cancel);
        EXPECT_EQ(progressBar().isVisible(), c.screen.bar);
        EXPECT_EQ(host.busy, c.screen.busy);
    }
}

TEST_F(UpdatePanelStatesTest, DestroyingThePanelMidTransferStopsTheRunFirst)
{
    panel->usePackage(makeZip(quickPackage()));
    instrument.setReplyDelay("FileSystemService", "WriteFile", 3000ms);
    pressStart();
    ASSERT_TRUE(waitForRequests("WriteFile", 1));
    // The panel is destroyed on this thread while its thread waits up to 3 s for a write reply;
    // the counts right after assume the destructor has already stopped the run.
    panel.reset();
    // The thread has ended: nothing more can be sent.
    EXPECT_EQ(instrument.requestCount("FileSystemService", "WriteFile"), 1u);
    EXPECT_EQ(instrument.requestCount("FileSystemService", "StartSystemUpdate"), 0u);
}

TEST_F(UpdatePanelStatesTest, DestroyingThePanelWhileTheThreadWaitsForTheMessageThreadEndsTheRun)
{
    panel->usePackage(makeZip(quickPackage()));
    // Resetting the bar lets the loop below tell when the check has finished, at which point the
    // bar is full.
    progressBar().setProgress(0.0);
    // Validating is entered here, and the message loop does not run from now
    // on: after its check the thread waits for the message thread's lock to
    // show the new version.
    panel->setState(SystemUpdateComponent::Validating);
    // Calling the async handler directly enters Validating without running the message loop.
    panel->handleAsyncUpdate();
    ASSERT_TRUE(panel->isUpdateThreadRunning());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousWaitMs);
    // This is a plain sleep loop rather than pumping messages, so the thread stays blocked on the
    // message thread's lock.
    while (progressBar().getProgress() < 1.0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(progressBar().getProgress(), 1.0);
    panel.reset();
    // No DeleteFile means the run ended before it touched the instrument's files.
    EXPECT_EQ(instrument.requestCount("FileSystemService", "DeleteFile"), 0u);
}

TEST_F(UpdatePanelStatesTest, DestroyingThePanelWhileItsAlertIsUpEndsTheRun)
{
    panel->usePackage(makeZip(quickPackage()));
    // The forced I/O error makes the thread raise the failure alert and then wait for it to close.
    files().setForcedResult("WriteFile", NebuProtocolMessage::RESULT_FILE_IO_ERROR);
    pressStart();
    ASSERT_TRUE(waitForAlert());
    // The thread waits for the alert; the panel must not wait for the alert.
    panel.reset();
    // The alert can still be closed after its panel is gone.
    EXPECT_TRUE(closeAlert());
}

} // namespace
} // namespace UpdateTest
