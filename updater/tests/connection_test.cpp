/*
 * Runs the real updater against simulated instruments announced through avahi. It checks the
 * connect sequence and its order, the retries and failure alerts, session end, device selection
 * and switching, the lock the connect must run without, the global reset, and shutdown. Each test
 * builds one or two AnnouncedInstrument objects and may alter them before start(), by changing the
 * identity, forcing results, withholding or delaying replies, or observing requests. It then
 * starts the updater and pumps until discovery leads to the update panel or an alert. The
 * instruments' request logs, kept in arrival order, show what the updater sent, and RunOnceReady
 * and runQueuedMessages place test steps relative to the messages the application has queued.
 */
#include "UpdaterTestSupport.h"

#include "API/Client/AppClient.h"
#include "ApplicationBase.h"
#include "UpdaterApplication.h"
#include "simulator/Instrument.h"
#include "simulator/SimulatedClientService.h"
#include "simulator/SimulatedObjectService.h"

#include "ProductMessages.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// The updater finds instruments through the real avahi-daemon and connects to
// simulated ones, with its real window on the test display.

namespace {

using namespace UpdaterTest;

// The base of every connection test, including the parameterised ones; each test builds its own
// updater.
class ConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { useTestDisplay(); }

    Pelmora::Marivelle::ApplicationBase& app() { return updater.application(); }

    // The update panel showing is taken as the sign of a connected session; the discovery timeout
    // allows for finding and resolving the announcement.
    bool waitForPanel()
    {
        return pumpUntil("the update panel", [&] { return updater.isShowing("SystemUpdate"); }, discoveryTimeoutMs);
    }

    // Counts the requests received under one "Service.Method" name, to check that a step happened
    // once or not at all.
    std::size_t count(AnnouncedInstrument& instrument, const std::string& request)
    {
        const auto names = instrument.requestNames();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), request));
    }

    RunningUpdater updater;
};

// Runs every message posted so far, and those that they post in turn, for
// the given number of rounds.
void runQueuedMessages(int rounds = 3)
{
    // Each round posts a marker and pumps until it has run; messages run in the order posted, so
    // everything queued before the marker has run, and what those messages queued runs in the next
    // round.
    for (int round = 0; round < rounds; ++round) {
        // Held by a shared pointer so the marker can still run harmlessly if pumpUntil gives up
        // and this frame has returned.
        auto handled = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([handled] { *handled = true; });
        // On failure, ASSERT_TRUE returns from this void function, skipping the remaining rounds.
        ASSERT_TRUE(pumpUntil("the queued messages", [&] { return handled->load(); }));
    }
}

// Runs the action on the message thread once ready() holds, checking again
// behind whatever has been queued meanwhile: what the messages handled then
// queue in turn comes after the action. Nothing runs once the owner is gone.
class RunOnceReady {
public:
    RunOnceReady(std::function<bool()> ready, std::function<void()> action)
    {
        // The first check is posted rather than run here, so it always waits behind the messages
        // already queued.
        post(alive, std::move(ready), std::move(action));
    }
    // A check still in the queue sees the cleared flag and returns without calling ready() or the
    // action, so neither one touches the captures of a finished test.
    ~RunOnceReady() { *alive = false; }

private:
    static void post(std::shared_ptr<std::atomic<bool>> alive, std::function<bool()> ready,
        std::function<void()> action)
    {
        // Each pending call holds its own copy of the flag, which keeps the flag valid after the
        // owner is destroyed.
        juce::MessageManager::callAsync([alive, ready, action] {
            if (!*alive)
                return;
            // When not ready, the check is posted again at the back of the queue, so messages
            // queued in the meantime run first.
            if (ready())
                action();
            else
                post(alive, ready, action);
        });
    }

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

TEST_F(ConnectionTest, OneInstrumentIsConnectedAtOnceWithTheChecksInOrder)
{
    AnnouncedInstrument instrument(2, uniqueInstanceName("Nebu marivelle"));
    instrument.start();
    updater.start();

    // Before discovery has led to a connect, the status shows the waiting text and the
    // multiple-device hint is hidden.
    EXPECT_EQ(updater.text("Connection Status"), "Waiting for device...");
    EXPECT_FALSE(updater.isShowing("Sub Mesage"));
    ASSERT_TRUE(waitForPanel());

    // The connection view is hidden once the session is up.
    EXPECT_FALSE(updater.isShowing("Connection"));
    EXPECT_TRUE(app().isDeviceConnected());
    EXPECT_EQ(app().getConnectedHost().toStdString(), instrument.reportedHost());
    EXPECT_EQ(updater.text("ConnectedHost"), "Device: " + instrument.name());

    // Identification, session, root check, clock, then activity allowed;
    // the session's own proxies may ask in between.
    const std::vector<std::string> expected { "ClientService.IdentifyServer", "ClientService.Add",
        "ObjectService.GetDigest", "ClientService.SetDateTime", "ProductService.PreventActivity" };
    // Only requests with one of the expected names count, and only the first five of them, so
    // other requests in between are skipped; a repeat among the first five would fail the
    // comparison.
    std::vector<std::string> connectRequests;
    for (const auto& name : instrument.requestNames())
        if (std::find(expected.begin(), expected.end(), name) != expected.end() && connectRequests.size() < 5)
            connectRequests.push_back(name);
    EXPECT_EQ(connectRequests, expected);
    const auto prevent = instrument.instrument().requests("ProductService", "PreventActivity");
    ASSERT_EQ(prevent.size(), 1u);
    // Exactly one PreventActivity request was sent, with prevent set to false.
    EXPECT_FALSE(prevent.front().as<NebuProtocolMessage::Marive8::PreventActivityRequest>().prevent());
    const auto digests = instrument.instrument().requests("ObjectService", "GetDigest");
    ASSERT_FALSE(digests.empty());
    // The first digest request names the path "|".
    EXPECT_EQ(digests.front().as<NebuProtocolMessage::GetDigestRequest>().object_path().path(), "|");
}

TEST_F(ConnectionTest, SessionEndShowsTheWaitingTextAndClearsTheUndoHistory)
{
    AnnouncedInstrument instrument(2, uniqueInstanceName("Nebu marivelle"));
    instrument.start();
    updater.start();
    ASSERT_TRUE(waitForPanel());

    struct Step : juce::UndoableAction {
        bool perform() override { return true; }
        bool undo() override { return true; }
    };
    // Gives the undo manager some history, so the session end can be seen to clear it.
    app().getUndoManager().perform(new Step());
    ASSERT_TRUE(app().getUndoManager().canUndo());

    // The instrument falls silent: the client ends the session after three polls.
    instrument.instrument().setSilent(true);
    // The connection view coming back marks the end of the session.
    ASSERT_TRUE(pumpUntil("the connection status", [&] { return updater.isShowing("Connection"); }));
    EXPECT_FALSE(app().isDeviceConnected());
    EXPECT_FALSE(app().getUndoManager().canUndo());
    EXPECT_EQ(updater.text("Connection Status"), "Waiting for device...");
    EXPECT_FALSE(updater.isShowing("SystemUpdate"));
    // A session ended by silence raises no alert.
    EXPECT_TRUE(updater.recorder().alerts.empty());
}

// A connect that fails, or an instrument that fails a check, is reported by
// one alert, and no session is left.
struct FailedConnectCase {
    const char* label;
    // Run on the simulated instrument before it starts, to make the connect fail in one particular
    // way.
    std::function<void(Pelmora::Simulator::Instrument&)> breakInstrument;
    // The title and message that the failure's alert must carry.
    const char* title;
    const char* text;
};

class FailedConnectTest : public ConnectionTest, public ::testing::WithParamInterface<FailedConnectCase> {
};

TEST_P(FailedConnectTest, ShowsItsAlertAndLeavesNoSession)
{
    const FailedConnectCase& failure = GetParam();
    AnnouncedInstrument instrument(2, uniqueInstanceName("Nebu marivelle"));
    // The fault is applied before start(), so the very first connect meets it.
    failure.breakInstrument(instrument.instrument());
    instrument.start();
    updater.start();

    // The first recorded alert must be the named one; the discovery timeout is used because the
    // alert only follows discovery.
    ASSERT_TRUE(updater.waitForAlert(failure.title, discoveryTimeoutMs));
    const Alert& alert = updater.recorder().alerts.front();
    EXPECT_EQ(alert.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(alert.message, failure.text);
    EXPECT_EQ(alert.buttons, std::vector<std::string> { "Ok" });

    // A failed check must not leave the session added on the instrument.
    ASSERT_TRUE(pumpUntil("no session on the instrument", [&] {
        auto* client = instrument.instrument().findService<Pelmora::Simulator::SimulatedClientService>();
        return client->activeSessions().empty();
    }));
    // A short wait lets any late report or retry show itself before the checks below.
    pumpFor(300);
    EXPECT_FALSE(app().isDeviceConnected());
    EXPECT_TRUE(updater.isShowing("Connection"));
    // A later report of the same instrument tries again, with the same alert.
    for (const Alert& later : updater.recorder().alerts)
        EXPECT_EQ(later.title, failure.title);
}

// Three faults: a product code other than the instrument's own, GetDigest forced to answer
// RESULT_NO_OBJECT, and IdentifyServer left unanswered. The first two are answered requests whose
// check fails and give a Communication Error; the unanswered identification gives a Connection
// Error.
INSTANTIATE_TEST_SUITE_P(Checks, FailedConnectTest,
    ::testing::Values(
        FailedConnectCase { "WrongProductCode",
            [](Pelmora::Simulator::Instrument& instrument) {
                auto* client = instrument.findService<Pelmora::Simulator::SimulatedClientService>();
                auto identity = client->identity();
                identity.productCode = "x27401";
                client->setIdentity(identity);
            },
            "Communication Error", "Unable to communicate with device" },
        FailedConnectCase { "NoRootObject",
            [](Pelmora::Simulator::Instrument& instrument) {
                instrument.findService<Pelmora::Simulator::SimulatedObjectService>()->knobs().setForcedResult(
                    "GetDigest", NebuProtocolMessage::RESULT_NO_OBJECT);
            },
            "Communication Error", "Unable to communicate with device" },
        FailedConnectCase { "IdentificationUnanswered",
            [](Pelmora::Simulator::Instrument& instrument) {
                instrument.setNoReply("ClientService", "IdentifyServer", true);
            },
            "Connection Error", "Unable to connect to the device" }),
    [](const ::testing::TestParamInfo<FailedConnectCase>& info) { return std::string(info.param.label); });

// The connect tries up to five times and stops at the first try that is
// answered.
struct ConnectTriesCase {
    const char* label;
    std::size_t answeredTry; // 0: none
    // How many IdentifyServer requests are expected in all.
    std::size_t tries;
};

class ConnectTriesTest : public ConnectionTest, public ::testing::WithParamInterface<ConnectTriesCase> {
};

TEST_P(ConnectTriesTest, StopAtTheFirstAnsweredTry)
{
    const ConnectTriesCase& c = GetParam();
    std::atomic<std::size_t> identifications { 0 };
    AnnouncedInstrument instrument(2, uniqueInstanceName("Nebu marivelle"));
    Pelmora::Simulator::Instrument& simulated = instrument.instrument();
    // Every identification goes unanswered until the observer lifts that for the chosen try.
    simulated.setNoReply("ClientService", "IdentifyServer", true);
    // Before the request is handled: the try that is meant to be answered is.
    simulated.setRequestObserver([&](const Pelmora::Simulator::RequestRecord& request) {
        // The pre-increment counts tries from 1. With answeredTry 3, tries one and two stay
        // unanswered and the third is answered; with 0 the count never matches, so no try is
        // answered.
        if (request.method == "IdentifyServer" && ++identifications == c.answeredTry)
            simulated.setNoReply("ClientService", "IdentifyServer", false);
    });
    instrument.start();
    updater.start();

    if (c.answeredTry == 0) {
        // Five unanswered tries end in the connection alert.
        ASSERT_TRUE(updater.waitForAlert("Connection Error", discoveryTimeoutMs));
    } else {
        ASSERT_TRUE(waitForPanel());
        // Runs the queued messages, so that a late retry or alert would show before the checks.
        runQueuedMessages();
        EXPECT_TRUE(app().isDeviceConnected());
        for (const Alert& alert : updater.recorder().alerts)
            ADD_FAILURE() << "alert: " << alert.title << ": " << alert.message;
    }
    // Exactly five tries with no answer, or exactly three when the third is answered, so no try
    // follows an answered one.
    EXPECT_EQ(count(instrument, "ClientService.IdentifyServer"), c.tries);
    // A session is added once, and only after an answered identification.
    EXPECT_EQ(count(instrument, "ClientService.Add"), c.answeredTry == 0 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Tries, ConnectTriesTest,
    ::testing::Values(ConnectTriesCase { "DeadHostIsTriedFiveTimes", 0, 5 },
        ConnectTriesCase { "ThirdTryAnswered", 3, 3 }),
    [](const ::testing::TestParamInfo<ConnectTriesCase>& info) { return std::string(info.param.label); });

// The user picks an instrument while the report that leaves it alone in the
// list is on its way: the report's automatic connect comes after the pick's
// connect, while that session is up and before its checks' outcome has been
// handled. It must leave the session alone, whether it passes its checks or
// fails them and is ended by its alert.
struct ReportedDuringTheChecksCase {
    const char* label;
    const char* productCode; // null: the instrument's own
    const char* alert;       // null: none
};

class ReportedDuringTheChecksTest : public ConnectionTest,
                                    public ::testing::WithParamInterface<ReportedDuringTheChecksCase> {
};

TEST_P(ReportedDuringTheChecksTest, StartsNoSecondConnect)
{
    const ReportedDuringTheChecksCase& c = GetParam();
    AnnouncedInstrument picked(2, uniqueInstanceName("Nebu marivelle A"));
    AnnouncedInstrument other(3, uniqueInstanceName("Nebu marivelle B"));
    // A changed product code makes the picked instrument fail its check after its session has been
    // added.
    if (c.productCode != nullptr) {
        auto* client = picked.instrument().findService<Pelmora::Simulator::SimulatedClientService>();
        auto identity = client->identity();
        identity.productCode = c.productCode;
        client->setIdentity(identity);
    }
    picked.start();
    other.start();
    updater.start();
    // With both instruments listed, the updater waits for a pick instead of connecting.
    ASSERT_TRUE(pumpUntil("both instruments listed", [&] { return app().getDevices().size() == 2; },
        discoveryTimeoutMs));

    // Withdrawing the other instrument makes discovery report the picked one alone, which would
    // connect to it automatically.
    other.withdraw();
    bool pickDone = false;
    const RunOnceReady pick([&] { return app().getDevices().size() == 1; }, [&] {
        EXPECT_EQ(app().getDevices().front().name.toStdString(), picked.name());
        // The single remaining device is at index 0, whose menu id is 300.
        app().menuItemSelected(300);
        pickDone = true;
    });
    ASSERT_TRUE(pumpUntil("the pick", [&] { return pickDone; }, discoveryTimeoutMs));

    // In the failed case the alert ends the session on the instrument; in the passed case the
    // panel appears.
    if (c.alert != nullptr) {
        ASSERT_TRUE(updater.waitForAlert(c.alert));
        ASSERT_TRUE(pumpUntil("no session on the instrument", [&] {
            auto* client = picked.instrument().findService<Pelmora::Simulator::SimulatedClientService>();
            return client->activeSessions().empty();
        }));
    } else {
        ASSERT_TRUE(waitForPanel());
    }
    // Lets the automatic connect, and whatever it queues, run before the outcome is judged.
    runQueuedMessages();

    // The updater is connected only when the checks passed.
    EXPECT_EQ(app().isDeviceConnected(), c.alert == nullptr);
    // A later report may try once more after the session has ended, with the
    // same alert; a second connect beside the session fails with another.
    for (const Alert& alert : updater.recorder().alerts)
        EXPECT_EQ(alert.title, c.alert != nullptr ? c.alert : "<none>") << alert.message;
    if (c.alert == nullptr) {
        // Exactly one session was added, so the automatic connect did not add a second.
        EXPECT_EQ(count(picked, "ClientService.Add"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, ReportedDuringTheChecksTest,
    ::testing::Values(ReportedDuringTheChecksCase { "Passed", nullptr, nullptr },
        ReportedDuringTheChecksCase { "Failed", "x27401", "Communication Error" }),
    [](const ::testing::TestParamInfo<ReportedDuringTheChecksCase>& info) { return std::string(info.param.label); });

TEST_F(ConnectionTest, TwoInstrumentsWaitForTheUserWhoSelectsAndSwitches)
{
    AnnouncedInstrument first(2, uniqueInstanceName("Nebu marivelle A"));
    AnnouncedInstrument second(3, uniqueInstanceName("Nebu marivelle B"));
    first.start();
    second.start();
    updater.start();

    ASSERT_TRUE(pumpUntil("both instruments listed", [&] { return app().getDevices().size() == 2; },
        discoveryTimeoutMs));
    // The extra half second shows that no automatic connect starts while two instruments are
    // listed.
    pumpFor(500);
    EXPECT_EQ(updater.text("Connection Status"), "Please select a device");
    EXPECT_EQ(updater.text("Sub Mesage"), "Multiple devices detected. Please select one from the Devices menu.");
    EXPECT_TRUE(updater.isShowing("Sub Mesage"));
    // Neither instrument has had a session added before the user chooses.
    EXPECT_EQ(count(first, "ClientService.Add") + count(second, "ClientService.Add"), 0u);

    auto items = updater.menuItems("Device");
    ASSERT_EQ(items.size(), 2u);
    // The order of the list is not assumed; each instrument's index is looked up by its name.
    const auto indexOf = [&](const AnnouncedInstrument& instrument) {
        for (std::size_t i = 0; i < app().getDevices().size(); ++i)
            if (app().getDevices()[i].name.toStdString() == instrument.name())
                return static_cast<int>(i);
        return -1;
    };
    const int firstIndex = indexOf(first);
    const int secondIndex = indexOf(second);
    ASSERT_GE(firstIndex, 0);
    ASSERT_GE(secondIndex, 0);
    // The menu text is the name, then the reported host with its final dot in parentheses.
    EXPECT_EQ(items[static_cast<std::size_t>(firstIndex)].text, first.name() + " (" + first.reportedHost() + ")");
    EXPECT_TRUE(items[static_cast<std::size_t>(firstIndex)].enabled);
    EXPECT_FALSE(items[static_cast<std::size_t>(firstIndex)].ticked);

    // Device menu ids start at 300, one for each list index.
    app().menuItemSelected(300 + firstIndex);
    ASSERT_TRUE(waitForPanel());
    EXPECT_EQ(app().getConnectedHost().toStdString(), first.reportedHost());
    items = updater.menuItems("Device");
    EXPECT_TRUE(items[static_cast<std::size_t>(firstIndex)].ticked);
    EXPECT_FALSE(items[static_cast<std::size_t>(secondIndex)].ticked);

    // Choosing the connected instrument does nothing; the other one switches.
    app().menuItemSelected(300 + firstIndex);
    pumpFor(200);
    // The first instrument still has one Add, so selecting it again did not reconnect.
    EXPECT_EQ(count(first, "ClientService.Add"), 1u);
    app().menuItemSelected(300 + secondIndex);
    ASSERT_TRUE(pumpUntil("the switch to the second instrument",
        [&] { return app().isDeviceConnected() && app().getConnectedHost().toStdString() == second.reportedHost(); }));
    // The switch removed the first session and added one on the second, leaving the application
    // neither busy nor with a switch pending.
    EXPECT_EQ(count(first, "ClientService.Remove"), 1u);
    EXPECT_EQ(count(second, "ClientService.Add"), 1u);
    EXPECT_FALSE(app().isBusy());
    EXPECT_FALSE(app().isSwitchPending());
    EXPECT_EQ(updater.text("ConnectedHost"), "Device: " + second.name());
    EXPECT_TRUE(updater.recorder().alerts.empty());

    // An index beyond the list is ignored.
    app().menuItemSelected(300 + 2);
    pumpFor(100);
    EXPECT_EQ(app().getConnectedHost().toStdString(), second.reportedHost());
}

// The connect runs after the discovery's report has returned: the DNS-SD
// side can take the discovery's lock while a slow connect is under way.
TEST_F(ConnectionTest, ConnectRunsWithoutTheDiscoverysLock)
{
    AnnouncedInstrument instrument(2, uniqueInstanceName("Nebu marivelle"));
    // A 700 ms delay on the identification keeps the connect under way while the other thread
    // tries the lock.
    instrument.instrument().setReplyDelay("ClientService", "IdentifyServer", std::chrono::milliseconds(700));
    instrument.start();
    updater.start();

    std::atomic<bool> lockTaken { false };
    std::atomic<bool> connectSeen { false };
    // Acts as the DNS-SD side: once the first identification has arrived, it tries the discovery's
    // lock up to 40 times, 10 ms apart, for about 400 ms, which falls within the 700 ms delay.
    std::thread dnssdSide([&] {
        if (!instrument.instrument().waitForRequests("ClientService", "IdentifyServer", 1, std::chrono::seconds(30)))
            return;
        connectSeen = true;
        const juce::CriticalSection& lock = app().getNetworkDiscovery()->getLock();
        for (int attempt = 0; attempt < 40 && !lockTaken; ++attempt) {
            if (lock.tryEnter()) {
                lock.exit();
                lockTaken = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    });
    // Pumps on the message thread while the other thread tries the lock; the thread is joined
    // before any assert, so it never outlives the captured state.
    const bool connected = waitForPanel();
    dnssdSide.join();
    ASSERT_TRUE(connected);
    ASSERT_TRUE(connectSeen);
    EXPECT_TRUE(lockTaken) << "the discovery's lock was held through the connect";
}

TEST_F(ConnectionTest, ResetAfterConfirmationRecallsTheDefaultsAndWritesThem)
{
    AnnouncedInstrument instrument(2, uniqueInstanceName("Nebu marivelle"));
    instrument.start();
    updater.start();
    ASSERT_TRUE(waitForPanel());

    juce::ApplicationCommandInfo reset(Pelmora::Marivelle::ApplicationBase::resetGlobalSettingsCommand);
    app().getCommandInfo(reset.commandID, reset);
    // The reset command is enabled once an instrument is connected.
    EXPECT_EQ(reset.flags & juce::ApplicationCommandInfo::isDisabled, 0) << "disabled while connected";

    app().perform(juce::ApplicationCommandTarget::InvocationInfo(reset.commandID));
    ASSERT_TRUE(updater.waitForAlert("Reset Global Utility Settings"));
    // Nothing is written while the question is still open.
    EXPECT_EQ(count(instrument, "FileSystemService.WriteGlobalSettings"), 0u) << "reset before the answer";
    // Answers the question by clicking its OK button.
    updater.click("OK");
    ASSERT_TRUE(pumpUntil("the settings written", [&] {
        return count(instrument, "FileSystemService.WriteGlobalSettings") == 1;
    }));
    // Each recalled object is named by its path when it has one and otherwise by its id; two
    // recalls are expected.
    std::vector<std::string> recalled;
    for (const auto& request : instrument.instrument().requests("ObjectService", "RecallDefaultSettings"))
        recalled.push_back(request.as<NebuProtocolMessage::RecallDefaultSettingsRequest>().object_path().has_path()
                ? request.as<NebuProtocolMessage::RecallDefaultSettingsRequest>().object_path().path()
                : std::to_string(request.as<NebuProtocolMessage::RecallDefaultSettingsRequest>().object_path().id()));
    EXPECT_EQ(recalled.size(), 2u);
}

// The instrument ends the session while the connect is still under way (the
// session's own proxies are still asking): the application hears of it,
// reports no failed check and shows the waiting status.
TEST_F(ConnectionTest, SessionEndedDuringTheConnectIsHeard)
{
    AnnouncedInstrument instrument(2, uniqueInstanceName("Nebu marivelle"));
    // Delays one reply so that the session is still connecting when the instrument quits.
    instrument.instrument().setReplyDelay("SoundLibraryService", "GetAllCollectionInfo", std::chrono::milliseconds(500));
    instrument.start();
    // Once the delayed request has arrived, the instrument quits in the middle of the connect.
    std::thread quitter([&] {
        if (instrument.instrument().waitForRequests("SoundLibraryService", "GetAllCollectionInfo", 1,
                std::chrono::seconds(30)))
            instrument.instrument().quit();
    });
    updater.start();

    // Waits for at least one Add, then joins the quitter before asserting, so the thread never
    // outlives the test.
    const bool attempted = pumpUntil("the first connect",
        [&] { return count(instrument, "ClientService.Add") >= 1; },
        discoveryTimeoutMs);
    quitter.join();
    ASSERT_TRUE(attempted);
    ASSERT_TRUE(pumpUntil("the end of the session", [&] {
        auto* client = instrument.instrument().findService<Pelmora::Simulator::SimulatedClientService>();
        // Either the instrument recorded a quit request or the client reports that it is no longer
        // connected.
        return client->quitRequested() || !Pelmora::AppClient::instance->isConnected();
    }));
    // Gives any late alert time to appear before the checks.
    pumpFor(1500);
    for (const Alert& alert : updater.recorder().alerts)
        ADD_FAILURE() << "alert: " << alert.title << ": " << alert.message;
    EXPECT_FALSE(app().isDeviceConnected());
    EXPECT_TRUE(updater.isShowing("Connection"));
    EXPECT_EQ(updater.text("Connection Status"), "Waiting for device...");
}

TEST_F(ConnectionTest, ShutDownWhileConnectedRemovesTheSessionWithoutAnAlert)
{
    AnnouncedInstrument instrument(2, uniqueInstanceName("Nebu marivelle"));
    instrument.start();
    updater.start();
    ASSERT_TRUE(waitForPanel());
    // The menus exist, as they would once the user has looked at them.
    updater.menuItems("Device");

    // The shutdown alone removes the session, exactly once, and raises no alert.
    updater.stop();
    EXPECT_EQ(count(instrument, "ClientService.Remove"), 1u);
    EXPECT_TRUE(updater.recorder().alerts.empty());
}

} // namespace
