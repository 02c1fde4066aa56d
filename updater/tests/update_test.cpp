#include "UpdateTestFixture.h"

#include "PackageBuilder.h"

#include "API/Client/AppClient.h"
#include "simulator/DefaultObjects.h"
#include "simulator/SimulatedObjectService.h"
#include "simulator/Values.h"
#include "TestSupport/BoundedWait.h"
#include "TestSupport/TimeScale.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace {

using namespace UpdaterTest;
using Pelmora::Marivelle::SystemUpdateComponent;
using Pelmora::Simulator::InstallCycle;
using Pelmora::Simulator::SimulatedFileSystemService;

TEST_F(UpdateFlowTest, HappyPathFromOneZeroTwoToOneZeroThreeAndQuit)
{
    instrument.installs({ instrument.name() + " again" });
    instrument.instrument().setReplyDelay("FileSystemService", "WriteFile", std::chrono::milliseconds(20));
    startConnected();

    EXPECT_EQ(updater.text("CurrentVersion"), "Current version: 1.0.2");
    EXPECT_EQ(updater.text("NewVersion"), "New version: 1.0.3");
    EXPECT_TRUE(updater.isShowing("NewVersion"));
    EXPECT_EQ(updater.text(startButton), "Start");
    EXPECT_FALSE(updater.isShowing(cancelButton));

    updater.click(startButton);
    ASSERT_TRUE(waitForMessage("Validating updater files..."));
    EXPECT_TRUE(app().isBusy());
    EXPECT_FALSE(updater.menuItems("Device")[0].enabled);
    ASSERT_TRUE(waitForMessage("Transferring files..."));
    ASSERT_TRUE(waitForMessage("Installing update. Do not power off. Screen may go black for a few seconds.",
        60000));
    // While the instrument reboots the panel stays, and only this host is
    // taken back, once, though it is announced under a second name too.
    ASSERT_TRUE(pumpUntil("the instrument to go down", [&] { return !app().isDeviceConnected(); }, rebootTimeoutMs));
    EXPECT_TRUE(updater.isShowing("SystemUpdate"));
    ASSERT_TRUE(waitForMessage("Update complete!", rebootTimeoutMs));
    EXPECT_EQ(updater.text("CurrentVersion"), "Current version: 1.0.3");
    EXPECT_EQ(updater.text(cancelButton), "Quit");
    EXPECT_TRUE(updater.isShowing(cancelButton));
    EXPECT_FALSE(updater.isShowing("NewVersion"));
    EXPECT_FALSE(app().isBusy());
    pumpFor(1500);
    EXPECT_EQ(count("ClientService.Add"), 2u) << "one session before the reboot and one after";
    EXPECT_TRUE(updater.recorder().alerts.empty());

    // Every entry on the instrument's disk, byte for byte, in 128 KiB writes.
    const auto folder = files().root() / "Updater" / "CurrentUpdater";
    const auto entries = packageEntries();
    ASSERT_EQ(entries.size(), 5u);
    for (const auto& [name, bytes] : entries)
        EXPECT_TRUE(readFile(folder / name) == bytes) << name << " differs on the instrument";
    std::map<std::string, std::uint64_t> nextOffset;
    for (const auto& write : files().writes()) {
        EXPECT_EQ(write.offset, nextOffset[write.path]) << write.path;
        EXPECT_LE(write.size, static_cast<std::size_t>(chunkSize));
        nextOffset[write.path] += write.size;
    }
    const auto names = instrument.requestNames();
    const auto deleted = std::find(names.begin(), names.end(), "FileSystemService.DeleteFile");
    const auto firstWrite = std::find(names.begin(), names.end(), "FileSystemService.WriteFile");
    const auto start = std::find(names.begin(), names.end(), "FileSystemService.StartSystemUpdate");
    EXPECT_TRUE(deleted < firstWrite && firstWrite < start);

    updater.click(cancelButton);
    EXPECT_TRUE(pumpUntil("the quit request", [] { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }));
}

// Each way an update can fail, through the window.
struct FailureCase {
    const char* label;
    std::function<void(UpdateFlowTest&)> arrange;
    // Done once the transfer runs; may be empty.
    std::function<void(UpdateFlowTest&)> duringTransfer;
    const char* alert;          // the failure alert's text, or null for none
    const char* finalMessage;   // the message line at the end
    int timeoutMs;
};

class UpdateFailureTest : public UpdateFlowTest, public ::testing::WithParamInterface<FailureCase> {
};

TEST_P(UpdateFailureTest, EndsAsExpected)
{
    const FailureCase& failure = GetParam();
    startConnected();
    failure.arrange(*this);
    updater.click(startButton);
    if (failure.duringTransfer) {
        ASSERT_TRUE(waitForMessage("Transferring files..."));
        failure.duringTransfer(*this);
    }
    if (failure.alert != nullptr) {
        ASSERT_TRUE(updater.waitForAlert(SystemUpdateComponent::failureTitle, failure.timeoutMs));
        const Alert& alert = updater.recorder().alerts.back();
        EXPECT_EQ(alert.message, failure.alert);
        EXPECT_EQ(alert.icon, juce::MessageBoxIconType::WarningIcon);
        updater.dismissModals();
    }
    ASSERT_TRUE(waitForMessage(failure.finalMessage, failure.timeoutMs));
    if (failure.alert == nullptr) {
        EXPECT_TRUE(updater.recorder().alerts.empty());
    }
}

const FailureCase failureCases[] = {
    { "RefusedWriteFile",
        [](UpdateFlowTest& test) { test.files().setForcedResult("WriteFile", NebuProtocolMessage::RESULT_FILE_IO_ERROR); },
        {}, "File transfer failed", "Press start to begin update", eventTimeoutMs },
    { "UnansweredWriteFile",
        [](UpdateFlowTest& test) { test.instrument.instrument().setNoReply("FileSystemService", "WriteFile", true); },
        {}, "File transfer failed", "Press start to begin update", 30000 },
    { "RefusedStart",
        [](UpdateFlowTest& test) {
            test.instrument.installs();
            test.files().setSystemUpdateAnswer(NebuProtocolMessage::RESULT_GENERIC_FAILURE, "Battery too low");
        },
        {}, "Battery too low", "Installing update. Do not power off. Screen may go black for a few seconds.",
        eventTimeoutMs },
    { "InvalidPackage",
        [](UpdateFlowTest& test) {
            const std::string firmware = UpdateTest::fileBytes("firmware", 1000);
            test.panel().usePackage(UpdateTest::makeZip({ { "1.0.3/install.info",
                                                             "VERSION 1.0.3\nTIME_EST 1 Minute\nfirmware.bin "
                                                                 + std::string(32, '0') + "\n" },
                { "1.0.3/firmware.bin", firmware } }));
        },
        {}, "Invalid updater files", "Press start to begin update", eventTimeoutMs },
    { "UnreadablePackage",
        [](UpdateFlowTest& test) { test.panel().usePackage(juce::MemoryBlock("not a zip", 9)); },
        {}, "Unable to read file", "Press start to begin update", eventTimeoutMs },
    { "VersionMismatchAfterReboot",
        [](UpdateFlowTest& test) {
            InstallCycle::Settings settings;
            settings.versionAfter = "1.0.4";
            test.instrument.installs().setSettings(settings);
        },
        {}, nullptr, "Version mismatch after installation.  Retry?", rebootTimeoutMs },
    { "Cancel",
        [](UpdateFlowTest& test) {
            test.instrument.instrument().setReplyDelay("FileSystemService", "WriteFile", std::chrono::milliseconds(200));
        },
        [](UpdateFlowTest& test) { test.updater.click(cancelButton); }, nullptr, "Press start to begin update",
        eventTimeoutMs },
    // The instrument stops publishing: the session ends, the update stops and
    // the connection status replaces the panel.
    { "SilenceDuringTransfer",
        [](UpdateFlowTest& test) {
            test.instrument.instrument().setReplyDelay("FileSystemService", "WriteFile", std::chrono::milliseconds(200));
        },
        [](UpdateFlowTest& test) {
            test.instrument.instrument().setSilent(true);
            ASSERT_TRUE(pumpUntil("the connection status", [&] { return test.updater.isShowing("Connection"); }));
            EXPECT_EQ(test.updater.text("Connection Status"), "Waiting for device...");
            EXPECT_TRUE(pumpUntil("the update thread to end", [&] { return !test.panel().isUpdateThreadRunning(); }));
            EXPECT_EQ(test.count("FileSystemService.StartSystemUpdate"), 0u);
        },
        nullptr, "Press start to begin update", eventTimeoutMs },
};

INSTANTIATE_TEST_SUITE_P(Paths, UpdateFailureTest, ::testing::ValuesIn(failureCases),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// Runs every message posted so far.
void runQueuedMessages()
{
    auto handled = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([handled] { *handled = true; });
    ASSERT_TRUE(pumpUntil("the queued messages", [&] { return *handled; }));
}

// The instrument holds back its answer to the start request while it begins
// to install: the run is past cancelling, so Cancel is gone and a press that
// was on its way changes nothing; the window follows the install.
TEST_F(UpdateFlowTest, CancelWhileTheStartIsAnsweredLeavesTheInstallAlone)
{
    InstallCycle::Settings settings;
    settings.answerTime = std::chrono::milliseconds(6000);
    InstallCycle& installs = instrument.installs();
    installs.setSettings(settings);
    instrument.instrument().setReplyDelay("FileSystemService", "StartSystemUpdate", std::chrono::milliseconds(2000));
    startConnected();
    updater.click(startButton);
    ASSERT_TRUE(pumpUntil("the start request", [&] { return count("FileSystemService.StartSystemUpdate") == 1; },
        60000));
    // The panel hid Cancel before the request left.
    runQueuedMessages();
    EXPECT_EQ(updater.text("Message"), "Transferring files...");
    EXPECT_FALSE(updater.isShowing(cancelButton));

    auto* cancel = dynamic_cast<juce::Button*>(updater.find(cancelButton));
    ASSERT_NE(cancel, nullptr);
    cancel->triggerClick();
    runQueuedMessages();
    EXPECT_NE(updater.text("Message"), "Press start to begin update");

    ASSERT_TRUE(waitForMessage("Update complete!", rebootTimeoutMs));
    EXPECT_EQ(count("FileSystemService.DeleteFile"), 1u);
    EXPECT_EQ(installs.installsAccepted(), 1);
    EXPECT_TRUE(updater.recorder().alerts.empty());
}

TEST_F(UpdateFlowTest, RetryAfterAMismatchShowsTheIdleScreenAgain)
{
    InstallCycle::Settings settings;
    settings.versionAfter = "1.0.4";
    instrument.installs().setSettings(settings);
    startConnected();
    updater.click(startButton);
    ASSERT_TRUE(waitForMessage("Version mismatch after installation.  Retry?", rebootTimeoutMs));
    EXPECT_EQ(updater.text("CurrentVersion"), "Current version: 1.0.4");
    EXPECT_EQ(updater.text(startButton), "Retry");
    updater.click(startButton);
    ASSERT_TRUE(waitForMessage("Press start to begin update"));
    EXPECT_EQ(updater.text(startButton), "Start");
    EXPECT_EQ(updater.text("CurrentVersion"), "Current version: 1.0.4");
}

// The rebooted instrument is announced well before its server takes
// sessions, as one whose DNS-SD daemon starts first; meanwhile its port
// refuses connections, or takes them and answers nothing. The connects that
// fail meanwhile are tried again, without an alert, until one reaches it,
// and none of them holds the window: it keeps painting throughout.
struct RebootWaitCase {
    const char* label;
    std::chrono::milliseconds serverLag;
    bool portOpenDuringLag;
    // The longest the message thread may go without running a timer, in a
    // plain build: a refusing port costs nothing, a silent one at most one
    // session try of one call time-out.
    int longestGapMs;
};

class RebootWaitTest : public UpdateFlowTest, public ::testing::WithParamInterface<RebootWaitCase> {
};

TEST_P(RebootWaitTest, KeepsTheWindowPaintingUntilTheInstrumentAnswers)
{
    const RebootWaitCase& c = GetParam();
    InstallCycle::Settings settings;
    settings.answerTime = std::chrono::milliseconds(100);
    settings.downTime = std::chrono::milliseconds(2000);
    settings.serverLag = c.serverLag;
    settings.portOpenDuringLag = c.portOpenDuringLag;
    instrument.installs().setSettings(settings);
    startConnected();
    updater.click(startButton);
    ASSERT_TRUE(pumpUntil("the instrument to go down", [&] { return !app().isDeviceConnected(); }, rebootTimeoutMs));
    MessageThreadGaps gaps;
    gaps.begin();
    ASSERT_TRUE(waitForMessage("Update complete!", rebootTimeoutMs));
    gaps.end();
    EXPECT_LT(gaps.longestMs(), c.longestGapMs * Pelmora::Testing::timeScale);
    EXPECT_EQ(updater.text("CurrentVersion"), "Current version: 1.0.3");
    EXPECT_EQ(app().getConnectedHost().toStdString(), instrument.reportedHost());
    EXPECT_EQ(count("ClientService.Add"), 2u);
    EXPECT_TRUE(updater.recorder().alerts.empty());
}

INSTANTIATE_TEST_SUITE_P(Reboot, RebootWaitTest,
    // Lags longer than a connect's five tries of one call time-out each, and
    // than one such try.
    ::testing::Values(RebootWaitCase { "PortRefusesWhileAnnounced", std::chrono::milliseconds(10500), false, 500 },
        RebootWaitCase { "PortSilentWhileAnnounced", std::chrono::milliseconds(5000), true, 1500 }),
    [](const ::testing::TestParamInfo<RebootWaitCase>& info) { return std::string(info.param.label); });

// The instrument keeps its announcement through the reboot, so discovery
// reports nothing: the window tries its host all the same and finds it back.
TEST_F(UpdateFlowTest, AnInstrumentWhoseAnnouncementOutlivesItsRebootIsReachedAgain)
{
    InstallCycle::Settings settings;
    settings.answerTime = std::chrono::milliseconds(100);
    // Longer than the client takes to hear the silence.
    settings.downTime = std::chrono::milliseconds(5000);
    instrument.installsKeepingItsAnnouncement().setSettings(settings);
    startConnected();
    updater.click(startButton);
    ASSERT_TRUE(pumpUntil("the instrument to go down", [&] { return !app().isDeviceConnected(); }, rebootTimeoutMs));
    ASSERT_TRUE(waitForMessage("Update complete!", rebootTimeoutMs));
    EXPECT_EQ(updater.text("CurrentVersion"), "Current version: 1.0.3");
    EXPECT_EQ(count("ClientService.Add"), 2u);
    EXPECT_TRUE(updater.recorder().alerts.empty());
}

// The rebooted instrument's server answers before its object tree is up:
// the first session back finds no root object. While the window waits for
// the reboot, that ends the session without an alert, and a later try finds
// the instrument whole.
TEST_F(UpdateFlowTest, ARebootedInstrumentFailingACheckAtFirstIsTriedAgainQuietly)
{
    InstallCycle::Settings settings;
    settings.answerTime = std::chrono::milliseconds(100);
    // Longer than the client takes to hear the silence.
    settings.downTime = std::chrono::milliseconds(5000);
    instrument.installs().setSettings(settings);
    auto& objects = *instrument.instrument().findService<Pelmora::Simulator::SimulatedObjectService>();
    startConnected();
    updater.click(startButton);
    ASSERT_TRUE(pumpUntil("the instrument to go down", [&] { return !app().isDeviceConnected(); }, rebootTimeoutMs));
    objects.knobs().setForcedResult("GetDigest", NebuProtocolMessage::RESULT_NO_OBJECT);
    // Before the request is handled: the second look-up after the reboot
    // finds the tree. The observer may outlive a failed wait.
    auto digests = std::make_shared<std::atomic<int>>(0);
    instrument.instrument().setRequestObserver([&objects, digests](const Pelmora::Simulator::RequestRecord& request) {
        if (request.method == "GetDigest" && ++*digests == 2)
            objects.knobs().setForcedResult("GetDigest", std::nullopt);
    });
    ASSERT_TRUE(waitForMessage("Update complete!", rebootTimeoutMs));
    instrument.instrument().setRequestObserver(nullptr);
    EXPECT_EQ(count("ClientService.Add"), 3u) << "one session before the reboot, one refused by its check, one back";
    for (const Alert& alert : updater.recorder().alerts)
        ADD_FAILURE() << "alert: " << alert.title << ": " << alert.message;
}

// The session's end also ends the write that the update thread waits on,
// and which of the two threads sees the end first is chance. Here the
// update thread does: the message thread handles nothing until the session
// has ended. The failed write is the disconnect's cancel all the same: the
// run ends without an alert and the window shows the connection status.
TEST_F(UpdateFlowTest, AWriteEndedWithTheSessionIsItsCancelWhicheverThreadSeesItFirst)
{
    instrument.instrument().setReplyDelay("FileSystemService", "WriteFile", std::chrono::milliseconds(200));
    startConnected();
    updater.click(startButton);
    ASSERT_TRUE(waitForMessage("Transferring files..."));
    instrument.instrument().setSilent(true);
    const bool runEnded = Pelmora::Testing::waitUntil(
        [&] { return !Pelmora::AppClient::instance->isConnected() && !panel().isUpdateThreadRunning(); });
    EXPECT_TRUE(runEnded) << "the update thread waits on the message thread";
    ASSERT_TRUE(pumpUntil("the connection status", [&] { return updater.isShowing("Connection"); }));
    EXPECT_EQ(updater.text("Connection Status"), "Waiting for device...");
    ASSERT_TRUE(pumpUntil("the update thread to end", [&] { return !panel().isUpdateThreadRunning(); }));
    pumpFor(200);
    for (const Alert& alert : updater.recorder().alerts)
        ADD_FAILURE() << "alert: " << alert.title << ": " << alert.message;
    EXPECT_EQ(count("FileSystemService.StartSystemUpdate"), 0u);
}

// The instrument ends the session while the update thread waits for the
// answer to a write: the session's end frees the thread from the call at
// once, the panel goes back behind the connection status, and a connect
// chosen from the Device menu starts the next session.
TEST_F(UpdateFlowTest, SessionEndFreesTheUpdateThreadFromItsCall)
{
    startConnected();
    // Far beyond the waits below: only the session's end can end the write
    // in time.
    Pelmora::AppClient::instance->setLongTimeout(60000);
    instrument.instrument().setNoReply("FileSystemService", "WriteFile", true);
    updater.click(startButton);
    ASSERT_TRUE(pumpUntil("a write", [&] { return count("FileSystemService.WriteFile") == 1; }));
    instrument.instrument().quit();
    ASSERT_TRUE(pumpUntil("the connection status", [&] { return updater.isShowing("Connection"); }));
    ASSERT_TRUE(pumpUntil("the update thread to end", [&] { return !panel().isUpdateThreadRunning(); }));

    instrument.instrument().setNoReply("FileSystemService", "WriteFile", false);
    app().menuItemSelected(Pelmora::Marivelle::ApplicationBase::firstDeviceItemId);
    ASSERT_TRUE(pumpUntil("the connect", [&] { return app().isDeviceConnected(); }));
    EXPECT_EQ(count("ClientService.Add"), 2u);
}

// A second instrument is listed while the first one is updated.
class UpdateBesideAnotherTest : public UpdateFlowTest {
public:
    UpdateBesideAnotherTest()
        : other(3, uniqueInstanceName("Nebu marivelle other"))
    {
    }

    ~UpdateBesideAnotherTest() override { updater.stop(); }

    int itemOf(const AnnouncedInstrument& wanted)
    {
        const auto& devices = app().getDevices();
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i].name.toStdString() == wanted.name())
                return Pelmora::Marivelle::ApplicationBase::firstDeviceItemId + static_cast<int>(i);
        ADD_FAILURE() << wanted.name() << " is not listed";
        return 0;
    }

    bool bothListed()
    {
        return pumpUntil("both instruments listed", [&] { return app().getDevices().size() == 2; },
            discoveryTimeoutMs);
    }

    // Both are listed, so nothing connects until the user picks the
    // fixture's instrument.
    void startPicked()
    {
        instrument.start();
        other.start();
        updater.start();
        ASSERT_TRUE(bothListed());
        app().menuItemSelected(itemOf(instrument));
        ASSERT_TRUE(waitForMessage("Press start to begin update"));
    }

    std::size_t otherCount(const std::string& request)
    {
        const auto names = other.requestNames();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), request));
    }

    AnnouncedInstrument other;
};

TEST_F(UpdateBesideAnotherTest, TheRebootedInstrumentIsTakenBackByItsHost)
{
    instrument.installs();
    startPicked();
    updater.click(startButton);
    ASSERT_TRUE(pumpUntil("the instrument to go down", [&] { return !app().isDeviceConnected(); }, rebootTimeoutMs));
    ASSERT_TRUE(waitForMessage("Update complete!", rebootTimeoutMs));
    EXPECT_EQ(app().getConnectedHost().toStdString(), instrument.reportedHost());
    EXPECT_EQ(count("ClientService.Add"), 2u);
    EXPECT_EQ(otherCount("ClientService.Add"), 0u) << "the other instrument was connected while listed alone";
    EXPECT_TRUE(updater.recorder().alerts.empty());
}

// The instrument comes back only after the install time-out: nothing is
// connected then, so nothing is ticked, and the user can choose it.
TEST_F(UpdateBesideAnotherTest, AfterTheInstallTimeOutTheUpdatedInstrumentCanBeChosen)
{
    InstallCycle::Settings settings;
    settings.comesBack = false;
    instrument.installs().setSettings(settings);
    startPicked();
    updater.click(startButton);
    ASSERT_TRUE(waitForMessage("Installing update. Do not power off. Screen may go black for a few seconds.",
        60000));
    ASSERT_TRUE(pumpUntil("the instrument to go down", [&] { return !app().isDeviceConnected(); }, rebootTimeoutMs));
    // Its withdrawal reported while it installs: no other instrument is taken.
    ASSERT_TRUE(pumpUntil("the report without the instrument", [&] { return app().getDevices().size() == 1; },
        discoveryTimeoutMs));
    // The time-out itself, without waiting its 72 s.
    panel().timerCallback();
    ASSERT_TRUE(waitForMessage("Updating from 1.0.2 requires additional steps. After the synth has restarted,\n"
                               "please follow the instructions in the manual to reinstall the RNDIS driver"));

    instrument.instrument().setSilent(false);
    instrument.start();
    ASSERT_TRUE(bothListed());
    for (const auto& item : updater.menuItems("Device")) {
        EXPECT_FALSE(item.ticked) << item.text;
        EXPECT_TRUE(item.enabled) << item.text;
    }
    app().menuItemSelected(itemOf(instrument));
    ASSERT_TRUE(waitForMessage("Press start to begin update"));
    EXPECT_TRUE(app().isDeviceConnected());
    EXPECT_EQ(app().getConnectedHost().toStdString(), instrument.reportedHost());
    EXPECT_EQ(count("ClientService.Add"), 2u);
}

// While the window waits for the rebooting instrument nothing else ends the
// wait: after a connect to it has failed, the Device menu stays disabled,
// and another instrument, already at the new version, is never connected.
TEST_F(UpdateBesideAnotherTest, OnlyTheRebootedInstrumentEndsTheWaitForIt)
{
    const std::string installing = "Installing update. Do not power off. Screen may go black for a few seconds.";
    InstallCycle::Settings settings;
    // Until the test starts the server.
    settings.serverLag = std::chrono::minutes(10);
    InstallCycle& installs = instrument.installs();
    installs.setSettings(settings);
    other.instrument().findService<Pelmora::Simulator::SimulatedObjectService>()->updateObject(
        Pelmora::Simulator::DefaultObjects::kVersionId,
        [](Pelmora::Simulator::ObjectNode& node) { node.value = Pelmora::Simulator::Values::text("1.0.3"); });
    startPicked();
    updater.click(startButton);
    ASSERT_TRUE(pumpUntil("the instrument to go down", [&] { return !app().isDeviceConnected(); }, rebootTimeoutMs));
    ASSERT_TRUE(pumpUntil("the report without the instrument", [&] { return app().getDevices().size() == 1; },
        discoveryTimeoutMs));
    ASSERT_TRUE(bothListed());
    // The connect that the report starts fails: its server is not up.
    runQueuedMessages();
    ASSERT_FALSE(app().isDeviceConnected());
    EXPECT_EQ(updater.text("Message"), installing);
    for (const auto& item : updater.menuItems("Device"))
        EXPECT_FALSE(item.enabled) << item.text;
    app().menuItemSelected(itemOf(other));
    EXPECT_FALSE(app().connectToDevice(juce::String(other.reportedHost()), juce::String(other.name())));
    runQueuedMessages();
    EXPECT_EQ(otherCount("ClientService.Add"), 0u);
    EXPECT_EQ(updater.text("Message"), installing);

    installs.startServerNow();
    ASSERT_TRUE(waitForMessage("Update complete!", rebootTimeoutMs));
    EXPECT_EQ(app().getConnectedHost().toStdString(), instrument.reportedHost());
    EXPECT_EQ(otherCount("ClientService.Add"), 0u);
    EXPECT_TRUE(updater.recorder().alerts.empty());
}

// The user cancels an update while its thread waits for the answer to a
// write, and picks the other instrument at once: the menu offers it again,
// the connect waits until the thread has ended if need be, and the window
// ends on the Idle screen of the chosen instrument.
TEST_F(UpdateBesideAnotherTest, ASwitchRightAfterACancelEndsOnTheChosenInstrument)
{
    instrument.instrument().setReplyDelay("FileSystemService", "WriteFile", std::chrono::milliseconds(3000));
    startPicked();
    updater.click(startButton);
    ASSERT_TRUE(pumpUntil("a write", [&] { return count("FileSystemService.WriteFile") == 1; }, 60000));
    updater.click(cancelButton);
    ASSERT_TRUE(waitForMessage("Press start to begin update"));
    ASSERT_TRUE(panel().isUpdateThreadRunning()) << "the write was answered before the cancel";
    const int item = itemOf(other);
    for (const auto& each : updater.menuItems("Device")) {
        if (each.id == item) {
            EXPECT_TRUE(each.enabled) << each.text;
        }
    }

    app().menuItemSelected(item);
    ASSERT_TRUE(pumpUntil("the switch", [&] { return app().isDeviceConnected() && !app().isSwitchPending(); }, 30000));
    ASSERT_TRUE(waitForMessage("Press start to begin update"));
    EXPECT_EQ(app().getConnectedHost().toStdString(), other.reportedHost());
    EXPECT_EQ(updater.text("ConnectedHost"), "Device: " + other.name());
    EXPECT_TRUE(updater.isShowing("SystemUpdate"));
    EXPECT_EQ(otherCount("ClientService.Add"), 1u);
    EXPECT_EQ(count("ClientService.Add"), 1u);
    EXPECT_EQ(count("FileSystemService.WriteFile"), 1u) << "the cancelled run went on";
    EXPECT_TRUE(updater.recorder().alerts.empty());
}

} // namespace
