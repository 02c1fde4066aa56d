/*
 * Runs the simulator as a child process and checks, through a NetworkDiscovery browser in the test
 * process, that its DNS-SD announcement appears at the announced host and RPC port. It also checks
 * that the announcement disappears when the simulator stops or goes down for an install, and that
 * it returns afterwards. SimulatorProcess forks and execs the simulator, reads its standard output
 * for marker lines such as "rpc ", "pub ", "announced ", "down" and "back ", and ends it with
 * SIGTERM. LastReport is the discovery delegate, and the tests poll its latest report while
 * pumping the message loop. Each test sets the delegate before starting the simulator, then
 * alternates between waiting for a marker line and pumping until the report matches.
 */
#include "TestSupport/HostAddress.h"
#include "TestSupport/MessageLoop.h"
#include "NetworkDiscovery.h"
#include "SimulatorTesting.h"

#include "API/Message/ClientMessages.pb.h"
#include "API/Message/FileSystemMessages.pb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

// The simulator program announces itself through the real avahi-daemon of the
// test environment (scripts/dnssd-env.sh), withdraws when it stops and while
// it installs an update.

namespace {

using Pelmora::Testing::addressOf;
using Pelmora::Testing::pumpMessagesUntil;

// Twenty seconds, shared by every wait for an announcement, a withdrawal or a marker line after
// start-up.
constexpr std::chrono::milliseconds announceTimeoutMs{20000};

// The simulator program with its standard output on a pipe; ended by its
// process id.
class SimulatorProcess {
public:
    // If pipe fails, the constructor returns with pid and readEnd both -1. poll then ignores the
    // negative descriptor, so waitForLine returns empty only at its deadline, and stop returns
    // false.
    explicit SimulatorProcess(std::vector<std::string> arguments)
    {
        // Built before the fork: the child of a threaded process may only
        // make async-signal-safe calls before exec.
        std::string program = NEBU_SIMULATOR_PATH;
        // argv points into program and into the by-value arguments, whose data() is writable. Both
        // stay alive until execv runs in the child, inside this constructor.
        std::vector<char*> argv;
        argv.push_back(program.data());
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        int output[2];
        if (pipe(output) != 0)
            return;
        // A failed fork leaves pid at -1 and skips the child branch. The parent still closes the
        // write end, so the first read sees end of file and waitForLine returns empty at once.
        pid = fork();
        if (pid == 0) {
            dup2(output[1], STDOUT_FILENO);
            close(output[0]);
            close(output[1]);
            execv(program.c_str(), argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
            // copied from the test process, and status 127 makes stop return false.
            _exit(127);
        }
        // With the parent's copy of the write end closed, the child holds the only writer, so read
        // returns 0 once the simulator exits.
        close(output[1]);
        readEnd = output[0];
    }

    ~SimulatorProcess()
    {
        // Reaps the child before its output pipe is closed; after an explicit stop, pid is -1 and
        // this call does nothing.
        stop();
        if (readEnd >= 0)
            close(readEnd);
    }

    // The next line that starts with prefix, read within the time-out.
    std::string waitForLine(const std::string& prefix, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Lines already buffered are examined before reading more, since one read can bring
            // several lines. Lines that do not match are dropped for good, so callers must wait
            // for markers in the order the simulator prints them, as the tests do with "rpc "
            // before "pub ".
            for (auto end = buffered.find('\n'); end != std::string::npos; end = buffered.find('\n')) {
                std::string line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                // rfind at position 0 tests only for a match at the start: prefix "back " matches
                // "back 2.0.0". A prefix can match a longer line, which is why the tests compare
                // the whole returned line.
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            pollfd readable { readEnd, POLLIN, 0 };
            // The 50 ms poll lets the loop recheck the deadline; a partial line stays in buffered
            // until its newline arrives.
            if (poll(&readable, 1, 50) <= 0)
                continue;
            char chunk[512];
            const ssize_t got = read(readEnd, chunk, sizeof chunk);
            // 0 means end of file (the simulator has exited) and a negative value means a read
            // error; both end the wait at once with an empty line.
            if (got <= 0)
                return {};
            buffered.append(chunk, static_cast<std::size_t>(got));
        }
        return {};
    }

    // SIGTERM, as a user or a test harness ends it; true when it exited 0.
    bool stop()
    {
        if (pid <= 0)
            return false;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        // Marks the child as reaped, so the destructor does not signal a process id that may now
        // belong to another process.
        pid = -1;
        // A simulator killed by the signal gives WIFEXITED false, so true means it handled SIGTERM
        // and exited with status 0.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid = -1;
    int readEnd = -1;
    std::string buffered;
};

struct Device {
    std::string host;
    std::uint16_t port = 0;
};

class LastReport : public Pelmora::NetworkDiscovery::Delegate {
public:
    // The device list is treated as the full current set; the int argument is ignored.
    void devicesChanged(const std::vector<Bonjour::Service*>& devices, int) override
    {
        reported = true;
        // current is cleared after the move because a moved-from vector is valid but not
        // guaranteed empty.
        auto before = std::move(current);
        current.clear();
        for (Bonjour::Service* device : devices)
            current.emplace_back(device->getName(), Device { device->getHost(), device->getPort() });
        // A name that was in the previous report and is missing from this one is appended to
        // withdrawn; a name that returns and drops again is appended again.
        for (const auto& entry : before)
            if (find(entry.first) == nullptr)
                withdrawn.push_back(entry.first);
    }

    // Linear search for the first entry with that name. The pointer refers into current and goes
    // stale at the next report, so callers read it at once or copy the Device.
    const Device* find(const std::string& name) const
    {
        for (const auto& entry : current)
            if (entry.first == name)
                return &entry.second;
        return nullptr;
    }

    bool reported = false;
    std::vector<std::pair<std::string, Device>> current;
    // Every name that a report dropped, in order.
    std::vector<std::string> withdrawn;
};

// Sends an update to version as an updater does, and starts its install.
void installVersion(Pelmora::Simulator::Testing::RawPeer& peer, const std::string& version)
{
    using namespace NebuProtocolMessage;
    const std::string firmware = "panel firmware";
    // install.info gives the version reported after the install, an estimated time, and each other
    // file with the hex MD5 of its bytes.
    const std::pair<std::string, std::string> files[] = {
        { "install.info", "VERSION " + version + "\nTIME_EST 1 Minute\nPanel.bin "
                + Pelmora::Simulator::Testing::md5Hex(firmware) + "\n" },
        { "Panel.bin", firmware },
    };
    // ASSERT_EQ in this void helper returns only from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    for (const auto& [file, bytes] : files) {
        WriteFileRequest write;
        write.set_file_path("/Updater/CurrentUpdater/" + file);
        write.set_buffer(bytes);
        ASSERT_EQ(peer.call<WriteFileResponse>("FileSystemService", "WriteFile", write).result(), RESULT_OK);
    }
    StartSystemUpdateRequest start;
    start.set_updater_path("/Updater/CurrentUpdater");
    EXPECT_EQ(peer.call<StartSystemUpdateResponse>("FileSystemService", "StartSystemUpdate", start).result(),
              RESULT_OK);
}

TEST(SimulatorAnnouncementTest, SimulatorIsFoundAtItsHostAndPortUntilItStops)
{
    // The process id keeps the announced name distinct from the names of other test processes
    // browsing the same daemon.
    const std::string name = "Nebu marivelle simulator " + std::to_string(getpid());
    LastReport report;
    Pelmora::NetworkDiscovery discovery;
    discovery.setDelegate(&report);

    // Port "*" lets the simulator pick free ports and print the endpoints it bound.
    SimulatorProcess simulator({ "--rpc", "tcp://127.0.0.2:*", "--pub", "tcp://127.0.0.2:*", "--announce", name,
        "--announce-host", "nebu-sim-2.local" });
    const std::string rpcLine = simulator.waitForLine("rpc ", std::chrono::milliseconds(10000));
    ASSERT_FALSE(rpcLine.empty()) << "the simulator did not start";
    const int rpcPort = std::stoi(rpcLine.substr(rpcLine.rfind(':') + 1));
    ASSERT_EQ(simulator.waitForLine("announced ", announceTimeoutMs), "announced " + name);

    ASSERT_TRUE(pumpMessagesUntil([&] { return report.find(name) != nullptr; }, announceTimeoutMs));
    // Copied, since the pointer from find goes stale at the next report.
    const Device device = *report.find(name);
    EXPECT_EQ(device.port, rpcPort);
    // addressOf resolves the announced host name, which must lead to the address the simulator
    // bound.
    EXPECT_EQ(addressOf(device.host), "127.0.0.2") << device.host;

    EXPECT_TRUE(simulator.stop());
    EXPECT_TRUE(pumpMessagesUntil([&] { return report.find(name) == nullptr; }, announceTimeoutMs));
}

TEST(SimulatorAnnouncementTest, AnInstallWithdrawsTheAnnouncementUntilTheInstrumentIsBack)
{
    using namespace NebuProtocolMessage;
    using Pelmora::Simulator::Testing::RawPeer;

    const std::string name = "Nebu marivelle installing " + std::to_string(getpid());
    const std::string renamed = name + " again";
    LastReport report;
    Pelmora::NetworkDiscovery discovery;
    discovery.setDelegate(&report);

    SimulatorProcess simulator({ "--rpc", "tcp://127.0.0.3:*", "--pub", "tcp://127.0.0.3:*", "--announce", name,
        "--announce-host", "nebu-sim-3.local", "--firmware-version", "1.0.2", "--install-answer-ms", "100",
        "--install-down-ms", "1500", "--reannounce-as", renamed });
    const std::string rpcLine = simulator.waitForLine("rpc ", std::chrono::milliseconds(10000));
    const std::string pubLine = simulator.waitForLine("pub ", std::chrono::milliseconds(10000));
    ASSERT_FALSE(pubLine.empty()) << "the simulator did not start";
    // Drops the four characters of "rpc " or "pub ", leaving the endpoint that RawPeer connects
    // to.
    const std::string rpc = rpcLine.substr(4);
    const std::string pub = pubLine.substr(4);
    ASSERT_EQ(simulator.waitForLine("announced ", announceTimeoutMs), "announced " + name);
    ASSERT_TRUE(pumpMessagesUntil([&] { return report.find(name) != nullptr; }, announceTimeoutMs));
    const std::uint16_t port = report.find(name)->port;

    RawPeer before(rpc, pub);
    EXPECT_EQ(before.call<ClientIdentifyServerResponse>("ClientService", "IdentifyServer",
                                                        ClientIdentifyServerRequest()).product_version(), "1.0.2");
    ASSERT_NO_FATAL_FAILURE(installVersion(before, "2.0.0"));

    // "down" is printed once the install has taken the instrument off the network; the name must
    // then leave the report.
    EXPECT_EQ(simulator.waitForLine("down", announceTimeoutMs), "down");
    EXPECT_TRUE(pumpMessagesUntil([&] { return report.find(name) == nullptr; }, announceTimeoutMs));
    EXPECT_EQ(simulator.waitForLine("back ", announceTimeoutMs), "back 2.0.0");
    EXPECT_EQ(simulator.waitForLine("announced ", announceTimeoutMs), "announced " + renamed);
    ASSERT_TRUE(pumpMessagesUntil([&] { return report.find(renamed) != nullptr; }, announceTimeoutMs));
    // The returning announcement, under the name from --reannounce-as, reuses the port seen before
    // the install.
    EXPECT_EQ(report.find(renamed)->port, port);
    EXPECT_EQ(addressOf(report.find(renamed)->host), "127.0.0.3");

    RawPeer after(rpc, pub);
    EXPECT_EQ(after.call<ClientIdentifyServerResponse>("ClientService", "IdentifyServer",
                                                       ClientIdentifyServerRequest()).product_version(), "2.0.0");
    EXPECT_TRUE(simulator.stop());
}

// An instrument that reboots without its daemon's goodbye keeps its
// announcement, and one whose server process listens before it serves holds
// its port open and silent meanwhile.
TEST(SimulatorAnnouncementTest, AnInstallCanKeepTheAnnouncementAndHoldThePortSilent)
{
    using namespace NebuProtocolMessage;
    using Pelmora::Simulator::Testing::RawPeer;

    const std::string name = "Nebu marivelle kept " + std::to_string(getpid());
    LastReport report;
    Pelmora::NetworkDiscovery discovery;
    discovery.setDelegate(&report);

    SimulatorProcess simulator({ "--rpc", "tcp://127.0.0.3:*", "--pub", "tcp://127.0.0.3:*", "--announce", name,
        "--announce-host", "nebu-sim-3.local", "--firmware-version", "1.0.2", "--install-answer-ms", "100",
        "--install-down-ms", "3000", "--server-lag-ms", "600000", "--lag-port-open", "--keep-announcement" });
    const std::string rpcLine = simulator.waitForLine("rpc ", std::chrono::milliseconds(10000));
    const std::string pubLine = simulator.waitForLine("pub ", std::chrono::milliseconds(10000));
    ASSERT_FALSE(pubLine.empty()) << "the simulator did not start";
    const std::string rpc = rpcLine.substr(4);
    const std::string pub = pubLine.substr(4);
    ASSERT_TRUE(pumpMessagesUntil([&] { return report.find(name) != nullptr; }, announceTimeoutMs));

    RawPeer before(rpc, pub);
    ASSERT_NO_FATAL_FAILURE(installVersion(before, "2.0.0"));
    EXPECT_EQ(simulator.waitForLine("down", announceTimeoutMs), "down");
    // Longer than a withdrawal takes to be reported, and shorter than the
    // time it stays down.
    pumpMessagesUntil([] { return false; }, std::chrono::milliseconds(2000));
    EXPECT_NE(report.find(name), nullptr);
    // The name was never dropped, even in a report that came and went during the wait.
    EXPECT_EQ(std::count(report.withdrawn.begin(), report.withdrawn.end(), name), 0);
    EXPECT_EQ(simulator.waitForLine("back ", announceTimeoutMs), "back 2.0.0");

    // The port takes connections; nothing answers on them.
    EXPECT_TRUE(Pelmora::Simulator::Testing::takesConnections(rpc));
    RawPeer early(rpc, pub);
    // A raw request with id 1; no reply may arrive within a second while the server lags.
    early.send(1, "ClientService", "IdentifyServer", ClientIdentifyServerRequest().SerializeAsString());
    EXPECT_FALSE(early.receive(std::chrono::milliseconds(1000)));
    // The simulator still exits cleanly while its server lags.
    EXPECT_TRUE(simulator.stop());
}

} // namespace
