// The simulated instrument's system update: the check of the received folder
// against its install.info, and the install that takes the instrument down
// and brings it back with the new version, again and again.
#include "SimulatorTesting.h"

#include "simulator/DefaultObjects.h"
#include "simulator/InstallCycle.h"
#include "simulator/SimulatedFileSystemService.h"

#include "API/Message/ClientMessages.pb.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/ObjectMessages.pb.h"

#include <atomic>
#include <fstream>
#include <map>

namespace Pelmora::Simulator::Testing {
namespace {

using namespace NebuProtocolMessage;
using namespace std::chrono_literals;

// Each test owns an InstallCycle on the fixture's instrument with short times, so a full
// down-and-back cycle fits inside a test.
class InstallCycleTest : public InstrumentTest {
protected:
    void SetUp() override
    {
        InstrumentTest::SetUp();
        cycle = std::make_unique<InstallCycle>(instrument);
        InstallCycle::Settings settings;
        settings.answerTime = 50ms;
        settings.downTime = 200ms;
        // 50 ms to answer and 200 ms down; tests that need other timings call setSettings again.
        cycle->setSettings(settings);
    }

    // The cycle is destroyed here, while the instrument it was built on is still alive.
    void TearDown() override { cycle.reset(); }

    // The folder as an updater leaves it, written straight to the disk.
    void receive(const std::map<std::string, std::string>& files)
    {
        auto& service = this->service<SimulatedFileSystemService>();
        // The device path is mapped to a host folder; the dereference expects that mapping to
        // exist.
        const auto folder = *service.localPath("/Updater/CurrentUpdater");
        // Emptied first so that files from an earlier case do not linger. For example, after a
        // case that drops Panel.bin, the next case must not find the previous Panel.bin.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Binary mode writes the bytes unchanged, including the manifest's CR LF line ends.
        for (const auto& [name, bytes] : files)
            std::ofstream(folder / name, std::ios::binary) << bytes;
    }

    std::map<std::string, std::string> completeUpdate(const std::string& version)
    {
        const std::string rootfs(200000, 'r');
        const std::string firmware = "firmware";
        // The manifest gives VERSION, TIME_EST, then each file with the hex MD5 of its contents,
        // with lines ending in CR LF; the announcement test sends the same form with bare LF.
        return {{"install.info", "VERSION " + version + "\r\nTIME_EST 1 Minute\r\nrootfs.tgz " + md5Hex(rootfs)
                                     + "\r\nPanel.bin " + md5Hex(firmware) + "\r\n"},
                {"rootfs.tgz", rootfs},
                {"Panel.bin", firmware}};
    }

    StartSystemUpdateResponse start(RawPeer& through)
    {
        StartSystemUpdateRequest request;
        request.set_updater_path("/Updater/CurrentUpdater");
        return through.call<StartSystemUpdateResponse>("FileSystemService", "StartSystemUpdate", request);
    }

    // What a peer that connects afresh is told of the version.
    std::pair<std::string, std::string> reportedVersions()
    {
        // A new peer, so the answer reflects the instrument as it is now, not a session opened
        // before an install.
        RawPeer fresh(instrument);
        const auto identity = fresh.call<ClientIdentifyServerResponse>("ClientService", "IdentifyServer",
                                                                       ClientIdentifyServerRequest());
        GetDigestRequest request;
        request.mutable_object_path()->set_path(DefaultObjects::kVersionPath);
        const auto digest = fresh.call<GetDigestResponse>("ObjectService", "GetDigest", request);
        // The version from IdentifyServer and the value of the Version object, which must agree
        // after an install.
        return {identity.product_version(), digest.value().string_value()};
    }

    // Installs 1.0.3 with the server lagging behind the instrument's return,
    // and waits until the instrument is back on the network.
    void installUntilBack(std::chrono::milliseconds serverLag, bool portOpenDuringLag)
    {
        InstallCycle::Settings settings;
        settings.answerTime = 10ms;
        settings.downTime = 10ms;
        // serverLag delays the start of the server after the instrument is back; portOpenDuringLag
        // chooses whether its port takes connections meanwhile.
        settings.serverLag = serverLag;
        settings.portOpenDuringLag = portOpenDuringLag;
        cycle->setSettings(settings);
        // Shared and atomic because the back hook holds its own copy of the pointer and may run on
        // another thread, even after this function has returned.
        auto back = std::make_shared<std::atomic<bool>>(false);
        // The first hook runs on going down and does nothing here; the second runs on coming back,
        // with the version.
        cycle->setHooks({[] {}, [back](const std::string&) { *back = true; }});
        receive(completeUpdate("1.0.3"));
        {
            RawPeer through(instrument);
            EXPECT_EQ(start(through).result(), RESULT_OK);
        }
        // Waits only for the back hook; the tests that call this show that the install is not
        // counted as completed until the server starts.
        ASSERT_TRUE(Pelmora::Testing::waitUntil([&] { return back->load(); }));
    }

    std::unique_ptr<InstallCycle> cycle;
};

TEST_F(InstallCycleTest, InstallsGoDownAndComeBackWithTheManifestsVersionAgainAndAgain)
{
    const std::string endpoint = instrument.rpcEndpoint();
    std::vector<std::string> events;
    std::mutex eventsMutex;
    // The hooks may run off the test thread, so events is guarded by a mutex that the test also
    // takes before reading it at the end.
    cycle->setHooks({[&] {
                         std::lock_guard<std::mutex> lock(eventsMutex);
                         events.push_back("down");
                     },
                     [&](const std::string& version) {
                         std::lock_guard<std::mutex> lock(eventsMutex);
                         events.push_back("back " + version);
                     }});

    for (const std::string version : {"1.0.3", "1.0.4"}) {
        SCOPED_TRACE(version);
        receive(completeUpdate(version));
        const auto response = start(*peer);
        EXPECT_EQ(response.result(), RESULT_OK);
        EXPECT_EQ(response.result_string(), "Update started");
        ASSERT_TRUE(cycle->waitUntilDown(kGenerousWait));
        EXPECT_FALSE(instrument.isRunning());
        // The count accumulates across the loop: 1 after 1.0.3, 2 after 1.0.4.
        ASSERT_TRUE(cycle->waitForCompletedInstalls(version == "1.0.3" ? 1 : 2, kGenerousWait));
        // The RPC endpoint survives each install unchanged.
        EXPECT_EQ(instrument.rpcEndpoint(), endpoint);
        EXPECT_EQ(reportedVersions(), std::make_pair(version, version));
    }
    std::lock_guard<std::mutex> lock(eventsMutex);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "back 1.0.3", "down", "back 1.0.4"}));
}

TEST_F(InstallCycleTest, AFolderThatFailsTheCheckIsRefusedWithAText)
{
    struct Case {
        const char* what;
        std::function<void(std::map<std::string, std::string>&)> spoil;
    };
    // Each case spoils one thing in an otherwise complete folder. "a file changed" keeps the
    // length but alters byte 100 of rootfs.tgz, and "a stale tail" appends bytes to Panel.bin, so
    // its MD5 no longer matches.
    const Case cases[] = {
        {"no manifest", [](auto& files) { files.erase("install.info"); }},
        {"a listed file missing", [](auto& files) { files.erase("Panel.bin"); }},
        {"a file changed", [](auto& files) { files["rootfs.tgz"][100] = 'x'; }},
        {"a stale tail", [](auto& files) { files["Panel.bin"] += "old"; }},
        {"no version", [](auto& files) {
             std::string& manifest = files["install.info"];
             // Erases up to and including the first LF, which removes the VERSION line together
             // with its CR.
             manifest.erase(0, manifest.find('\n') + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh complete folder for each case, so each refusal comes from a single fault.
        auto files = completeUpdate("1.0.3");
        c.spoil(files);
        receive(files);
        const auto response = start(*peer);
        EXPECT_EQ(response.result(), RESULT_GENERIC_FAILURE);
        EXPECT_FALSE(response.result_string().empty());
    }

    InstallCycle::Settings refusing;
    // A failure text in the settings refuses even a complete folder and comes back verbatim as the
    // result string.
    refusing.checkFailure = "Battery too low";
    cycle->setSettings(refusing);
    receive(completeUpdate("1.0.3"));
    const auto response = start(*peer);
    EXPECT_EQ(response.result(), RESULT_GENERIC_FAILURE);
    EXPECT_EQ(response.result_string(), "Battery too low");

    // None of the six refusals counts as accepted, and the instrument stayed up throughout.
    EXPECT_EQ(cycle->installsAccepted(), 0);
    EXPECT_TRUE(instrument.isRunning());
}

TEST_F(InstallCycleTest, KnobsChooseTheVersionAfterAndWhetherItComesBack)
{
    InstallCycle::Settings settings;
    settings.answerTime = 10ms;
    settings.downTime = 10ms;
    // versionAfter replaces the manifest's 1.0.3 as the version reported after the install.
    settings.versionAfter = "0.9.9";
    cycle->setSettings(settings);
    receive(completeUpdate("1.0.3"));
    EXPECT_EQ(start(*peer).result(), RESULT_OK);
    ASSERT_TRUE(cycle->waitForCompletedInstalls(1, kGenerousWait));
    EXPECT_EQ(reportedVersions(), std::make_pair(std::string("0.9.9"), std::string("0.9.9")));

    // With comesBack false, the next install takes the instrument down and leaves it there.
    settings.comesBack = false;
    cycle->setSettings(settings);
    RawPeer again(instrument);
    EXPECT_EQ(start(again).result(), RESULT_OK);
    ASSERT_TRUE(cycle->waitUntilDown(kGenerousWait));
    // Ten down times without coming back.
    EXPECT_FALSE(cycle->waitForCompletedInstalls(2, 100ms));
    EXPECT_FALSE(instrument.isRunning());
}

// Back on the network, and announced, before its server takes sessions;
// the lag runs out by itself, or when the test says so.
TEST_F(InstallCycleTest, TheServerCanStartLongAfterTheInstrumentIsBack)
{
    for (const auto lag : {1500ms, 600000ms}) {
        SCOPED_TRACE(lag.count());
        // The cycle lives across the loop, so the completed count is read before each pass.
        const int installed = cycle->installsCompleted();
        ASSERT_NO_FATAL_FAILURE(installUntilBack(lag, false));
        // After the back hook, the instrument is not yet running and the install is not yet
        // counted.
        EXPECT_FALSE(instrument.isRunning());
        EXPECT_EQ(cycle->installsCompleted(), installed);
        // 1500 ms runs out within kGenerousWait on its own; 600000 ms is longer, so the test ends
        // the lag itself.
        if (lag > kGenerousWait)
            cycle->startServerNow();
        ASSERT_TRUE(cycle->waitForCompletedInstalls(installed + 1, kGenerousWait));
        EXPECT_TRUE(instrument.isRunning());
        EXPECT_EQ(reportedVersions(), std::make_pair(std::string("1.0.3"), std::string("1.0.3")));
    }
}

// While its server lags, the port refuses connections, or takes them and
// answers nothing, as a server whose process listens before it serves.
TEST_F(InstallCycleTest, DuringTheLagThePortRefusesOrTakesConnectionsSilently)
{
    const std::string rpc = instrument.rpcEndpoint();
    const std::string pub = instrument.publishEndpoint();
    for (const bool portOpen : {false, true}) {
        SCOPED_TRACE(portOpen ? "open" : "closed");
        const int installed = cycle->installsCompleted();
        ASSERT_NO_FATAL_FAILURE(installUntilBack(600000ms, portOpen));

        // During the lag the port refuses connections when closed and accepts them when open; in
        // both cases no answer comes within 300 ms.
        EXPECT_EQ(takesConnections(rpc), portOpen);
        RawPeer early(rpc, pub);
        early.send(1, "ClientService", "IdentifyServer", ClientIdentifyServerRequest().SerializeAsString());
        EXPECT_FALSE(early.receive(300ms));

        // Ending the lag starts the server; the install is then counted and the port accepts
        // connections.
        cycle->startServerNow();
        ASSERT_TRUE(cycle->waitForCompletedInstalls(installed + 1, kGenerousWait));
        EXPECT_TRUE(takesConnections(rpc));
        EXPECT_EQ(reportedVersions(), std::make_pair(std::string("1.0.3"), std::string("1.0.3")));
    }
}

} // namespace
} // namespace Pelmora::Simulator::Testing
