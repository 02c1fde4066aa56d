// The claim of scripts/dnssd-env.sh on the DNS-SD environment and the
// instruments' addresses: one run at a time, a second run stops at once
// naming the holder, the children of a run share its claim, and a holder that
// has gone releases it. The script runs with a state folder and an instrument
// port of the test's own, and "claim" brings no daemon up: nothing here
// touches the environment that other runs use.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace {

struct ScriptResult {
    int status = -1;
    std::string output;
};

// A process of the test's own that stands for a run; stopped by its id.
class Sleeper {
public:
    Sleeper()
    {
        char sleepProgram[] = "sleep";
        char seconds[] = "600";
        char* argv[] = { sleepProgram, seconds, nullptr };
        if (posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ) != 0)
            child = -1;
    }
    ~Sleeper() { kill(); }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    pid_t pid() const { return child; }
    void kill()
    {
        if (child <= 0)
            return;
        ::kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        child = -1;
    }

private:
    pid_t child = -1;
};

class EnvironmentClaimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pelmora-claim-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        setenv("PELMORA_DNSSD_STATE_DIR", (folder / "state").c_str(), 1);
        usePort(freePort());
    }

    void TearDown() override { std::filesystem::remove_all(folder); }

    static void usePort(int port) { setenv("PELMORA_DNSSD_INSTRUMENT_PORTS", std::to_string(port).c_str(), 1); }

    // A port that nothing listens on now: bound and let go.
    static int freePort()
    {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        close(probe);
        return ntohs(address.sin_port);
    }

    // The script, bounded: a claim that waited for its holder would run out.
    static ScriptResult run(const std::string& arguments)
    {
        ScriptResult result;
        const std::string command = "timeout 60 bash " PELMORA_DNSSD_ENV_SCRIPT " " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return result;
        std::array<char, 512> buffer {};
        while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
            result.output += buffer.data();
        const int status = pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    static ScriptResult claim(const std::string& user, pid_t owner)
    {
        return run("claim " + user + (owner > 0 ? " " + std::to_string(owner) : std::string()));
    }

    std::filesystem::path folder;
};

// Who owns the holding user and who asks next: the test process, a child of
// it (a tree's CTest run under scripts/test.sh), another process (a run of
// its own), or nobody (started by hand).
enum class Owner { test, child, other, none };

struct RunCase {
    const char* label;
    Owner holder;
    Owner next;
    bool sameRun;
};

TEST_F(EnvironmentClaimTest, OneRunAtATimeAndItsChildrenShareTheClaim)
{
    const RunCase cases[] = {
        { "another run", Owner::other, Owner::child, false },
        { "a child of the run", Owner::test, Owner::child, true },
        { "the run's parent is no child of it", Owner::child, Owner::test, false },
        { "a run beside a start by hand", Owner::none, Owner::test, false },
        { "a start by hand beside a run", Owner::test, Owner::none, false },
        { "two starts by hand", Owner::none, Owner::none, true },
    };
    for (const RunCase& runCase : cases) {
        SCOPED_TRACE(runCase.label);
        std::filesystem::remove_all(folder / "state");
        Sleeper child;
        Sleeper other;
        const auto pidOf = [&](Owner owner) -> pid_t {
            switch (owner) {
            case Owner::test:
                return getpid();
            case Owner::child:
                return child.pid();
            case Owner::other:
                return other.pid();
            case Owner::none:
                break;
            }
            return 0;
        };

        ASSERT_EQ(claim("first-run", pidOf(runCase.holder)).status, 0);
        const ScriptResult second = claim("second-run", pidOf(runCase.next));
        if (runCase.sameRun) {
            EXPECT_EQ(second.status, 0) << second.output;
            continue;
        }
        EXPECT_NE(second.status, 0);
        EXPECT_NE(second.output.find("belong to another run"), std::string::npos) << second.output;
        EXPECT_NE(second.output.find("first-run"), std::string::npos) << second.output;
        if (runCase.holder != Owner::none) {
            EXPECT_NE(second.output.find("process " + std::to_string(pidOf(runCase.holder))), std::string::npos)
                << second.output;
        }

        // The holder's stop lets the next run in.
        ASSERT_EQ(run("stop first-run").status, 0);
        EXPECT_EQ(claim("second-run", pidOf(runCase.next)).status, 0);
    }
}

TEST_F(EnvironmentClaimTest, AHolderKilledWithoutStoppingIsTakenOver)
{
    Sleeper killedRun;
    ASSERT_EQ(claim("killed-run", killedRun.pid()).status, 0);
    const pid_t killedPid = killedRun.pid();
    killedRun.kill();

    const ScriptResult next = claim("next-run", getpid());
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_NE(next.output.find("dropping user killed-run: its owner " + std::to_string(killedPid) + " is gone"),
        std::string::npos)
        << next.output;
    const ScriptResult status = run("status");
    EXPECT_NE(status.output.find("user next-run"), std::string::npos) << status.output;
    EXPECT_EQ(status.output.find("killed-run"), std::string::npos) << status.output;
}

TEST_F(EnvironmentClaimTest, AListenerLeftOnAnInstrumentAddressStopsTheNextRun)
{
    // A process of an ended run still listening where an instrument must.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    usePort(ntohs(address.sin_port));

    const ScriptResult refused = claim("next-run", getpid());
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("127.0.0.2:" + std::to_string(ntohs(address.sin_port))), std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("pid=" + std::to_string(getpid())), std::string::npos) << refused.output;

    close(listener);
    const ScriptResult admitted = claim("next-run", getpid());
    EXPECT_EQ(admitted.status, 0) << admitted.output;
}

} // namespace
