#include "DiscoveryTestEnvironment.h"
#include "NetworkDiscovery.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// The simulator program announces itself through the real avahi-daemon of the
// test environment (scripts/dnssd-env.sh) and withdraws when it stops.

namespace {

using DiscoveryTest::addressOf;
using DiscoveryTest::pumpMessagesUntil;

constexpr int announceTimeoutMs = 20000;

// The simulator program with its standard output on a pipe; ended by its
// process id.
class SimulatorProcess {
public:
    explicit SimulatorProcess(std::vector<std::string> arguments)
    {
        // Built before the fork: the child of a threaded process may only
        // make async-signal-safe calls before exec.
        std::string program = NEBU_SIMULATOR_PATH;
        std::vector<char*> argv;
        argv.push_back(program.data());
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        int output[2];
        if (pipe(output) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(output[1], STDOUT_FILENO);
            close(output[0]);
            close(output[1]);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(output[1]);
        readEnd = output[0];
    }

    ~SimulatorProcess()
    {
        stop();
        if (readEnd >= 0)
            close(readEnd);
    }

    // The next line that starts with prefix, read within the time-out.
    std::string waitForLine(const std::string& prefix, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            for (auto end = buffered.find('\n'); end != std::string::npos; end = buffered.find('\n')) {
                std::string line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            pollfd readable { readEnd, POLLIN, 0 };
            if (poll(&readable, 1, 50) <= 0)
                continue;
            char chunk[512];
            const ssize_t got = read(readEnd, chunk, sizeof chunk);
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
        pid = -1;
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
    void devicesChanged(const std::vector<Bonjour::Service*>& devices, int) override
    {
        reported = true;
        current.clear();
        for (Bonjour::Service* device : devices)
            current.emplace_back(device->getName(), Device { device->getHost(), device->getPort() });
    }

    const Device* find(const std::string& name) const
    {
        for (const auto& entry : current)
            if (entry.first == name)
                return &entry.second;
        return nullptr;
    }

    bool reported = false;
    std::vector<std::pair<std::string, Device>> current;
};

TEST(SimulatorAnnouncementTest, SimulatorIsFoundAtItsHostAndPortUntilItStops)
{
    const std::string name = "Nebu marivelle simulator " + std::to_string(getpid());
    LastReport report;
    Pelmora::NetworkDiscovery discovery;
    discovery.setDelegate(&report);

    SimulatorProcess simulator({ "--rpc", "tcp://127.0.0.2:*", "--pub", "tcp://127.0.0.2:*", "--announce", name,
        "--announce-host", "nebu-sim-2.local" });
    const std::string rpcLine = simulator.waitForLine("rpc ", 10000);
    ASSERT_FALSE(rpcLine.empty()) << "the simulator did not start";
    const int rpcPort = std::stoi(rpcLine.substr(rpcLine.rfind(':') + 1));
    ASSERT_EQ(simulator.waitForLine("announced ", announceTimeoutMs), "announced " + name);

    ASSERT_TRUE(pumpMessagesUntil([&] { return report.find(name) != nullptr; }, announceTimeoutMs));
    const Device device = *report.find(name);
    EXPECT_EQ(device.port, rpcPort);
    EXPECT_EQ(addressOf(device.host), "127.0.0.2") << device.host;

    EXPECT_TRUE(simulator.stop());
    EXPECT_TRUE(pumpMessagesUntil([&] { return report.find(name) == nullptr; }, announceTimeoutMs));
}

} // namespace
