// The client against nebu-simulator running as a process of its own.
#include "SessionFixture.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace SessionTest {
namespace {

// The simulator program with its standard output on a pipe.
class SimulatorProcess {
public:
    // Starts the program at NEBU_SIMULATOR_PATH with the given arguments, its standard output
    // going into a pipe whose read end the parent keeps in output. If pipe fails, pid and output
    // both stay -1 and no process is started.
    explicit SimulatorProcess(std::vector<std::string> arguments)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            // A test that crashes or is killed by its timeout must not leave
            // the program running.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // A parent that died before prctl ran would never send the death signal, and the child
            // would already have been handed to init, so getppid() is 1; the child gives up at
            // once.
            if (getppid() == 1)
                _exit(127);
            // Only the write end is kept, as standard output; both original descriptors are closed
            // so the pipe reaches end of file once the program exits.
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            // execv wants non-const char*, hence data() on a string rather than the macro's
            // literal; the argument pointers stay valid because arguments lives until execv.
            static std::string program = NEBU_SIMULATOR_PATH;
            argv.push_back(program.data());
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached only when execv failed; _exit skips the test process's destructors and exit
            // handlers in the child copy, and waitForExit then reports 127 instead of 0.
            _exit(127);
        }
        // Without closing the parent's copy of the write end, read would never return 0 after the
        // program ends.
        close(fds[1]);
        output = fds[0];
    }

    ~SimulatorProcess()
    {
        // A process already reaped by waitForExit is neither signalled nor waited for again; any
        // other is terminated and reaped so no zombie is left.
        if (pid > 0 && !exited) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            close(output);
    }

    // The next line of output, or nothing when none comes in time.
    std::optional<std::string> readLine()
    {
        // One deadline covers every poll and read of this call, not each of them.
        auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
        for (;;) {
            // A single read can bring several lines, so lines already buffered are handed out
            // before polling again.
            auto newline = buffered.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffered.substr(0, newline);
                buffered.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd item{output, POLLIN, 0};
            if (poll(&item, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[512];
            ssize_t got = read(output, chunk, sizeof chunk);
            // 0 means end of file and negative an error; both end the wait, and any text without a
            // final newline stays in buffered and is never returned.
            if (got <= 0)
                return std::nullopt;
            buffered.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Waits for a line that starts with the prefix, skipping others.
    std::optional<std::string> lineStartingWith(const std::string& prefix)
    {
        // Each readLine has its own deadline, so a steady flow of non-matching lines can keep this
        // going past one kGenerousWait. rfind at position 0 tests for a prefix.
        while (auto line = readLine()) {
            if (line->rfind(prefix, 0) == 0)
                return line;
        }
        return std::nullopt;
    }

    // The exit status once the process has ended by itself.
    std::optional<int> waitForExit()
    {
        // Polls without blocking every 10ms and never kills the process; when the deadline passes
        // the destructor does that.
        auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                // A program ended by a signal reports -1.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid = -1;
    int output = -1;
    bool exited = false;
    std::string buffered;
};

TEST(SimulatorProcessTest, ClientSessionAgainstTheProgramEndsWithItsQuit)
{
    SimulatorProcess simulator({"--loopback"});
    // The rpc line must be read before the pub line: lineStartingWith drops every line it skips,
    // so a pub line printed first would be lost. substr(4) strips the four-character prefix.
    auto rpc = simulator.lineStartingWith("rpc ");
    auto pub = simulator.lineStartingWith("pub ");
    ASSERT_TRUE(rpc && pub);

    VendorClient client;
    RecordingConnectionListener listener;
    client.addConnectionListener(&listener);
    ASSERT_EQ(client.connect("process test", rpc->substr(4), pub->substr(4), ""), 0);
    // The program prints each request it receives, which is how the test sees the client's Add
    // call.
    EXPECT_TRUE(simulator.lineStartingWith("request ClientService.Add {name: \"process test\"}"));

    client.serverQuit();
    // The program answers, publishes server_quitting and ends.
    EXPECT_TRUE(listener.waitFor("disconnected"));
    EXPECT_EQ(simulator.waitForExit(), 0);
    client.disconnect();
    client.removeConnectionListener(&listener);
}

TEST(SimulatorProcessTest, HelpPrintsTheUsageAndEnds)
{
    SimulatorProcess simulator({"--help"});
    EXPECT_TRUE(simulator.lineStartingWith("Usage: nebu-simulator [options]"));
    EXPECT_TRUE(simulator.lineStartingWith("  --announce NAME"));
    EXPECT_EQ(simulator.waitForExit(), 0);
}

TEST(SimulatorProcessTest, RefusesAClientOfAnotherProtocolVersion)
{
    SimulatorProcess simulator({"--loopback", "--protocol-version", "2"});
    auto rpc = simulator.lineStartingWith("rpc ");
    auto pub = simulator.lineStartingWith("pub ");
    ASSERT_TRUE(rpc && pub);

    VendorClient client;
    // With the program told to use protocol version 2, connect returns 1, and the printed
    // IdentifyServer request shows the client did reach the program first.
    EXPECT_EQ(client.connect("process test", rpc->substr(4), pub->substr(4), ""), 1);
    EXPECT_TRUE(simulator.lineStartingWith("request ClientService.IdentifyServer"));
}

} // namespace
} // namespace SessionTest
