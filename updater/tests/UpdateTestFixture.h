/*
 * Shared setup for the flow tests of the whole updater. UpdateFlowTest owns an instrument
 * announced over DNS-SD and a running updater application, starts both, and runs the message loop
 * until the idle screen appears. Tests then reach the update panel through the updater's main
 * component, read what the simulated file service holds, and count requests by name.
 * packageEntries reads the package embedded in the build so tests can compare against it.
 */
#pragma once

#include "UpdaterTestSupport.h"

#include "ApplicationBase.h"
#include "SystemUpdateComponent.h"
#include "UpdaterApplication.h"
#include "UpdaterMainComponent.h"
#include "API/Message/QueryResult.pb.h"
#include "simulator/InstallCycle.h"
#include "simulator/Instrument.h"
#include "simulator/SimulatedFileSystemService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

// The update through the updater's real window, against a simulated
// instrument announced through the real avahi-daemon that installs and
// reboots.

namespace UpdaterTest {

using Pelmora::Marivelle::SystemUpdateComponent;
using Pelmora::Simulator::InstallCycle;
using Pelmora::Simulator::SimulatedFileSystemService;

// These are the names of the components, which find searches by, not their captions.
constexpr const char* startButton = "Select...";
constexpr const char* cancelButton = "Cancel";
constexpr int chunkSize = 131072;
// The install, the reboot and the reconnect through the daemon.
constexpr int rebootTimeoutMs = 60000;

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Public: the cases of a failure table reach into it.
class UpdateFlowTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { useTestDisplay(); }

    UpdateFlowTest()
        : instrument(2, uniqueInstanceName("Nebu marivelle"))
    {
    }

    Pelmora::Marivelle::ApplicationBase& app() { return updater.application(); }

    SystemUpdateComponent& panel()
    {
        // Reaches the panel through the main component, cast without a check to
        // UpdaterMainComponent.
        return static_cast<Pelmora::Marivelle::UpdaterMainComponent*>(updater.mainComponent())->getUpdatePanel();
    }

    SimulatedFileSystemService& files()
    {
        return *instrument.instrument().findService<SimulatedFileSystemService>();
    }

    void startConnected()
    {
        // The instrument is announced before the updater starts, and the wait allows time for
        // discovery through the daemon.
        instrument.start();
        updater.start();
        ASSERT_TRUE(pumpUntil("the Idle screen",
            [&] { return updater.text("Message") == "Press start to begin update"; }, discoveryTimeoutMs));
    }

    bool waitForMessage(const std::string& message, int timeoutMs = eventTimeoutMs)
    {
        return pumpUntil("the message \"" + message + "\"", [&] { return updater.text("Message") == message; },
            timeoutMs);
    }

    std::size_t count(const std::string& request)
    {
        // Names have the form "Service.method", such as "FileSystemService.WriteFile", and must
        // match exactly to be counted.
        const auto names = instrument.requestNames();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), request));
    }

    // The entries of the package that the build embeds, by base name.
    static std::map<std::string, std::string> packageEntries()
    {
        juce::ZipFile zip(juce::File(PELMORA_PACKAGE_FILE));
        std::map<std::string, std::string> entries;
        for (int i = 0; i < zip.getNumEntries(); ++i) {
            std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(i));
            juce::MemoryBlock bytes;
            stream->readIntoMemoryBlock(bytes);
            // Keys are base names, so "2.0.0/Panel.bin" becomes "Panel.bin", and when two entries
            // share a base name only the later one is kept.
            const std::string name = zip.getEntry(i)->filename.fromLastOccurrenceOf("/", false, false).toStdString();
            entries[name] = std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
        }
        return entries;
    }

    // Declared before updater, so it is destroyed after it, and the updater shuts down while the
    // instrument still runs.
    AnnouncedInstrument instrument;
    RunningUpdater updater;
};

} // namespace UpdaterTest
