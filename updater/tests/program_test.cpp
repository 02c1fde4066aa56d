#include "GuiTestDisplay.h"
#include "ProgramProcess.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <map>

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

    // The line number (from 1) of the first line after `after` that contains
    // the text, waiting for it; 0 when it did not come.
    int waitForLine(const juce::File& log, const std::string& text, int after, std::chrono::milliseconds timeout)
    {
        const int line = findLine(log, text, after, timeout);
        if (line == 0)
            ADD_FAILURE() << "no line with \"" << text << "\" in " << log.getFullPathName();
        return line;
    }

    int findLine(const juce::File& log, const std::string& text, int after, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            juce::StringArray lines;
            log.readLines(lines);
            for (int i = after; i < lines.size(); ++i)
                if (lines[i].contains(text))
                    return i + 1;
            std::this_thread::sleep_for(100ms);
        }
        return 0;
    }

    // Focus, pointer over the button, then the click: without a window
    // manager nothing else gives the window the focus. The window is looked
    // up each time: the framework may replace it while it sets the window up.
    void click()
    {
        const auto windows = updaterWindows(10s);
        ASSERT_FALSE(windows.empty());
        const std::string& window = windows.back();
        runCommand({ "xdotool", "windowfocus", window, "mousemove", "--window", window, buttonX, buttonY,
                       "sleep", "0.3", "click", "1" },
            10s);
    }

    // Presses Start until the update has begun: the validation (about two
    // seconds) ends in the delete of the update folder.
    int pressStart(const juce::File& log, int after)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            click();

            if (const int line = findLine(log, "request FileSystemService.DeleteFile", after, 15s))
                return line;
        }
        ADD_FAILURE() << "Start did not begin the update";
        return 0;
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
    EXPECT_EQ(updaterWindows(5s).size(), 1u);
    EXPECT_TRUE(named.existsAsFile());
}

TEST_F(ProgramTest, UpdateThroughTheProgramLeavesThePackageOnTheInstrument)
{
    const std::string name = "Nebu marivelle program " + std::to_string(getpid());
    const juce::File filesRoot = scratch.getChildFile("instrument");
    const juce::File simulatorLog = scratch.getChildFile("simulator.log");
    ProgramProcess simulator(NEBU_SIMULATOR_PATH,
        { "--rpc", "tcp://127.0.0.2:50000", "--pub", "tcp://127.0.0.2:50001", "--announce", name, "--announce-host",
            "nebu-sim-2.local", "--firmware-version", "1.0.2", "--files-root", filesRoot.getFullPathName().toStdString(),
            "--delay", "FileSystemService.WriteFile=20" },
        {}, simulatorLog.getFullPathName().toStdString());
    ASSERT_GT(waitForLine(simulatorLog, "announced " + name, 0, 30s), 0);

    auto updater = startUpdater("updater");
    const auto windows = updaterWindows(30s);
    ASSERT_EQ(windows.size(), 1u);
    int line = waitForLine(simulatorLog, "request ProductService.PreventActivity", 0, 60s);
    line = waitForLine(simulatorLog, "System Preferences|Version|Version", line, 30s);
    ASSERT_GT(line, 0);

    line = pressStart(simulatorLog, line);
    ASSERT_GT(line, 0);
    line = waitForLine(simulatorLog, "request FileSystemService.StartSystemUpdate", line, 120s);
    ASSERT_GT(line, 0);
    line = waitForLine(simulatorLog, "back 1.0.3", line, 120s);
    ASSERT_GT(line, 0);
    line = waitForLine(simulatorLog, "System Preferences|Version|Version", line, 60s);
    ASSERT_GT(line, 0);
    // Quit takes Start's place once the result is shown.
    int status = -1;
    for (int attempt = 0; attempt < 5 && status == -1; ++attempt) {
        click();
        status = updater->waitForExit(5s);
    }
    EXPECT_EQ(status, 0) << "Quit did not end the program with status 0";

    // The requests of the update in their order.
    juce::StringArray lines;
    simulatorLog.readLines(lines);
    std::vector<std::string> order;
    for (const auto& text : lines)
        for (const char* request : { "request FileSystemService.DeleteFile", "request FileSystemService.WriteFile",
                 "request FileSystemService.StartSystemUpdate" })
            if (text.startsWith(request) && (order.empty() || order.back() != request))
                order.push_back(request);
    EXPECT_EQ(order, (std::vector<std::string> { "request FileSystemService.DeleteFile",
                         "request FileSystemService.WriteFile", "request FileSystemService.StartSystemUpdate" }));

    // Every entry of the package on the instrument, byte for byte.
    juce::ZipFile zip(juce::File(PELMORA_PACKAGE_FILE));
    ASSERT_EQ(zip.getNumEntries(), 5);
    for (int i = 0; i < zip.getNumEntries(); ++i) {
        std::unique_ptr<juce::InputStream> entry(zip.createStreamForEntry(i));
        juce::MemoryBlock expected;
        entry->readIntoMemoryBlock(expected);
        const juce::String baseName = zip.getEntry(i)->filename.fromLastOccurrenceOf("/", false, false);
        juce::MemoryBlock received;
        filesRoot.getChildFile("Updater/CurrentUpdater").getChildFile(baseName).loadFileAsData(received);
        EXPECT_TRUE(received == expected) << baseName;
    }
}

} // namespace
