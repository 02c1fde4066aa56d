#include "GuiTestDisplay.h"
#include "ProgramProcess.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

// The program users run, as a separate process on the test display, against
// the simulated instrument program announced through the real daemon.

namespace {

using namespace UpdaterTest;
using namespace std::chrono_literals;

constexpr const char* windowTitle = "^marivelle Updater$";
// Start, and later Quit, in a freshly placed window (see scripts/run-updater.sh).
constexpr const char* buttonX = "400";
constexpr const char* buttonY = "477";

class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { GuiTest::useTestDisplay(); }

    ProgramTest()
    {
        scratch = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getChildFile("pelmora-program-test-" + juce::String(getpid()));
        scratch.deleteRecursively();
        scratch.createDirectory();
    }

    ~ProgramTest() override { scratch.deleteRecursively(); }

    std::unique_ptr<ProgramProcess> startUpdater(const std::string& name, std::vector<std::string> arguments = {})
    {
        return std::make_unique<ProgramProcess>(MARIVELLE_UPDATER_PATH, std::move(arguments),
            std::map<std::string, std::string> { { "DISPLAY", std::getenv("DISPLAY") },
                { "XDG_CONFIG_HOME", scratch.getChildFile("config").getFullPathName().toStdString() } },
            scratch.getChildFile(name + ".log").getFullPathName().toStdString());
    }

    // The ids of the visible updater windows, waiting up to the time for one.
    std::vector<std::string> updaterWindows(std::chrono::milliseconds timeout)
    {
        std::istringstream lines(runCommand({ "xdotool", "search", "--sync", "--onlyvisible", "--name", windowTitle },
            timeout));
        std::vector<std::string> windows;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                windows.push_back(line);
        return windows;
    }

    juce::File scratch;
};

TEST_F(ProgramTest, SecondInstanceEndsAtOnceWhileTheFirstRuns)
{
    auto first = startUpdater("first");
    const auto windows = updaterWindows(30s);
    ASSERT_EQ(windows.size(), 1u) << "the first updater's window did not appear";

    // Even with a file named on its command line, the second one only ends.
    const juce::File named = scratch.getChildFile("some.zip");
    named.replaceWithText("x");
    auto second = startUpdater("second", { named.getFullPathName().toStdString() });
    EXPECT_EQ(second->waitForExit(20s), 0) << "the second instance did not end";

    EXPECT_TRUE(first->running());
    EXPECT_EQ(updaterWindows(5s), windows);
    EXPECT_TRUE(named.existsAsFile());
}

} // namespace
