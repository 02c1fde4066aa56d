// updater_ui_bench: how the updater's message thread fares during an update,
// and how long the update takes to reach the instrument's start request.
//
// The real application and window run on an Xvfb display, against a
// simulated instrument at nebu-sim-2.local (127.0.0.2) announced through the
// private avahi-daemon of scripts/dnssd-env.sh; both are started and stopped
// here (run as root). Each round presses Start and measures:
//   - the longest stall of the message thread from Start to the instrument's
//     StartSystemUpdate (the lateness of a 5 ms timer);
//   - the time from Start to StartSystemUpdate, beside the validation's
//     pacing (the pause per 128 KiB block times the blocks hashed) plus the
//     bare transfer of the same bytes through RemoteFileSystem::writeFile.
//
// Usage: updater_ui_bench [--rounds N]

#include "ApplicationBase.h"
#include "DnsSdAnnouncement.h"
#include "SystemUpdateComponent.h"
#include "UpdaterApplication.h"
#include "UpdaterMainComponent.h"
#include "API/Client/AppClient.h"
#include "API/Client/RemoteFileSystem.h"
#include "simulator/DefaultServices.h"
#include "simulator/InstallCycle.h"
#include "simulator/Instrument.h"

#include <Poco/Path.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Pelmora::Marivelle::SystemUpdateComponent;

constexpr int probeIntervalMs = 5;
constexpr int chunkSize = 131072;
constexpr int waitLimitMs = 120000;
// The reboot rounds' instrument: down for 2 s, then announced 10 s before
// its server takes sessions.
constexpr std::chrono::milliseconds rebootDownTime{2000};
constexpr std::chrono::milliseconds rebootServerLag{10000};

double msBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The longest gap between the ticks of a 5 ms timer, less the interval.
class StallProbe : public juce::Timer {
public:
    void begin()
    {
        longest = 0;
        last = Clock::now();
        startTimer(probeIntervalMs);
    }
    double end()
    {
        stopTimer();
        return longest;
    }
    void timerCallback() override
    {
        const auto now = Clock::now();
        longest = std::max(longest, msBetween(last, now) - probeIntervalMs);
        last = now;
    }

private:
    Clock::time_point last;
    double longest = 0;
};

bool pumpUntil(const std::function<bool()>& condition)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitLimitMs);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    return true;
}

struct Entry {
    std::string baseName;
    std::string bytes;
    bool listed;
};

std::vector<Entry> packageEntries()
{
    juce::ZipFile zip(juce::File(PELMORA_PACKAGE_FILE));
    std::vector<Entry> entries;
    for (int i = 0; i < zip.getNumEntries(); ++i) {
        std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(i));
        juce::MemoryBlock bytes;
        stream->readIntoMemoryBlock(bytes);
        const std::string name = zip.getEntry(i)->filename.fromLastOccurrenceOf("/", false, false).toStdString();
        entries.push_back({ name, std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()),
            name != "install.info" });
    }
    return entries;
}

// The validation's own waiting: its pause after every 128 KiB block hashed.
double validationPacingMs(const std::vector<Entry>& entries)
{
    std::uint64_t total = 0;
    std::uint64_t blocks = 0;
    for (const auto& entry : entries) {
        if (!entry.listed)
            continue;
        total += entry.bytes.size();
        blocks += (entry.bytes.size() + chunkSize - 1) / chunkSize;
    }
    return static_cast<double>(Pelmora::RemoteFileSystem::digestPauseMs(total)) * static_cast<double>(blocks);
}

// The same bytes written as the update writes them, with nothing else.
double bareTransferMs(const std::vector<Entry>& entries)
{
    auto* files = Pelmora::AppClient::instance->getFileSystem();
    const auto start = Clock::now();
    files->deleteFile(Poco::Path("/Updater/BenchCopy", Poco::Path::PATH_UNIX), true);
    for (const auto& entry : entries) {
        const Poco::Path path("/Updater/BenchCopy/" + entry.baseName, Poco::Path::PATH_UNIX);
        for (std::size_t offset = 0; offset < entry.bytes.size(); offset += chunkSize)
            files->writeFile(path, static_cast<std::int64_t>(offset), entry.bytes.substr(offset, chunkSize));
    }
    return msBetween(start, Clock::now());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

juce::Component* findByName(juce::Component& parent, const juce::String& name)
{
    if (parent.getName() == name)
        return &parent;
    for (auto* child : parent.getChildren())
        if (auto* found = findByName(*child, name))
            return found;
    return nullptr;
}

// The instrument's announcement, withdrawn while it installs and renewed
// when it is back, as a real instrument's daemon does.
class Announcement {
public:
    Announcement() { renew(); }
    void renew()
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = std::make_unique<Pelmora::Simulator::DnsSdAnnouncement>(name, "nebu-sim-2.local", 50000,
            [](const std::string&) {});
    }
    void withdraw()
    {
        std::lock_guard<std::mutex> lock(mutex);
        current.reset();
    }

private:
    const std::string name = "Nebu marivelle bench " + std::to_string(getpid());
    std::mutex mutex;
    std::unique_ptr<Pelmora::Simulator::DnsSdAnnouncement> current; // guarded by mutex
};

struct RebootFigures {
    double waiting; // from the session's end until the server starts
    double reconnect; // from then until the result is shown
};

// One update through the instrument's reboot; false when it did not end
// with the result.
bool rebootRound(Pelmora::Simulator::InstallCycle& installs, Pelmora::Marivelle::ApplicationBase& app,
    SystemUpdateComponent& panel, juce::Button& start, RebootFigures& figures)
{
    const int completed = installs.installsCompleted();
    start.triggerClick();
    if (!pumpUntil([&] { return panel.getState() == SystemUpdateComponent::Installing && !app.isDeviceConnected(); }))
        return false;
    StallProbe probe;
    probe.begin();
    if (!pumpUntil([&] { return installs.installsCompleted() > completed; }))
        return false;
    figures.waiting = probe.end();
    probe.begin();
    if (!pumpUntil([&] { return panel.getState() == SystemUpdateComponent::Result; }))
        return false;
    figures.reconnect = probe.end();
    return true;
}

int runRounds(int rounds, int rebootRounds)
{
    Pelmora::Simulator::Instrument instrument;
    Pelmora::Simulator::installDefaultServices(instrument);
    instrument.start("tcp://127.0.0.2:50000", "tcp://127.0.0.2:50001");
    Announcement announcement;

    auto app = std::make_unique<Pelmora::Marivelle::UpdaterApplication>();
    app->initialise({});
    auto& main = static_cast<Pelmora::Marivelle::UpdaterMainComponent&>(*app->getMainComponent());
    SystemUpdateComponent& panel = main.getUpdatePanel();
    auto* start = dynamic_cast<juce::Button*>(findByName(panel, "Select..."));
    auto* message = dynamic_cast<juce::Label*>(findByName(panel, "Message"));
    const auto idle = [&] { return message->getText() == "Press start to begin update" && start->isEnabled(); };

    int status = 0;
    if (!pumpUntil(idle)) {
        std::fprintf(stderr, "updater_ui_bench: the updater did not connect\n");
        status = 1;
    }

    const auto entries = packageEntries();
    const double pacing = validationPacingMs(entries);
    std::vector<double> stalls, toStart, bare;
    StallProbe probe;
    for (int round = 0; round < rounds && status == 0; ++round) {
        const std::size_t startsBefore = instrument.requests("FileSystemService", "StartSystemUpdate").size();
        probe.begin();
        const auto pressed = Clock::now();
        start->triggerClick();
        if (!pumpUntil([&] {
                return instrument.requests("FileSystemService", "StartSystemUpdate").size() > startsBefore;
            })) {
            std::fprintf(stderr, "updater_ui_bench: no StartSystemUpdate\n");
            status = 1;
            break;
        }
        stalls.push_back(probe.end());
        toStart.push_back(
            msBetween(pressed, instrument.requests("FileSystemService", "StartSystemUpdate").back().receivedAt));
        // The instrument does not install here: back to Idle for the next round.
        pumpUntil([&] { return panel.getState() == SystemUpdateComponent::Installing; });
        bare.push_back(bareTransferMs(entries));
        panel.setState(SystemUpdateComponent::Idle, true);
        pumpUntil(idle);
        std::printf("round %d: stall %.1f ms, Start->StartSystemUpdate %.0f ms, bare transfer %.0f ms\n", round + 1,
            stalls.back(), toStart.back(), bare.back());
    }

    if (status == 0) {
        const double expected = pacing + median(bare);
        std::printf("message thread longest stall  median %.1f ms  max %.1f ms  (aim <= 50 ms)\n", median(stalls),
            *std::max_element(stalls.begin(), stalls.end()));
        std::printf("Start->StartSystemUpdate      median %.0f ms  vs pacing %.0f ms + bare transfer %.0f ms = %.0f ms"
                    "  ratio %.2f  (aim <= 1.1)\n",
            median(toStart), pacing, median(bare), expected, median(toStart) / expected);
    }

    if (status == 0 && rebootRounds > 0) {
        Pelmora::Simulator::InstallCycle installs(instrument);
        Pelmora::Simulator::InstallCycle::Settings settings;
        settings.downTime = rebootDownTime;
        settings.serverLag = rebootServerLag;
        installs.setSettings(settings);
        installs.setHooks({ [&] { announcement.withdraw(); }, [&](const std::string&) { announcement.renew(); } });
        std::vector<double> waiting, reconnect;
        for (int round = 0; round < rebootRounds; ++round) {
            panel.setState(SystemUpdateComponent::Idle, true);
            RebootFigures figures {};
            if (!pumpUntil(idle) || !rebootRound(installs, *app, panel, *start, figures)) {
                std::fprintf(stderr, "updater_ui_bench: the reboot round did not end on the result\n");
                status = 1;
                break;
            }
            waiting.push_back(figures.waiting);
            reconnect.push_back(figures.reconnect);
            std::printf("reboot round %d: stall while the server refuses %.1f ms, through the reconnect %.1f ms, "
                        "result \"%s\"\n",
                round + 1, figures.waiting, figures.reconnect, message->getText().toRawUTF8());
        }
        if (status == 0) {
            std::printf("reboot wait longest stall     median %.1f ms  max %.1f ms  (aim <= 250 ms; transfer's "
                        "median %.1f ms)\n",
                median(waiting), *std::max_element(waiting.begin(), waiting.end()), median(stalls));
            std::printf("reconnect that succeeds       median %.1f ms  max %.1f ms\n", median(reconnect),
                *std::max_element(reconnect.begin(), reconnect.end()));
        }
        installs.setHooks({});
    }
    app->shutdown();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    int rebootRounds = 2;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--reboot-rounds")
            rebootRounds = std::max(0, std::atoi(argv[i + 1]));
    }

    const std::string state = "/tmp/updater-ui-bench-" + std::to_string(getpid());
    const std::string dnssd = PELMORA_DNSSD_ENV_SCRIPT;
    const std::string xvfb = PELMORA_XVFB_ENV_SCRIPT;
    if (std::system(("bash " + dnssd + " start updater-ui-bench " + std::to_string(getpid())).c_str()) != 0
        || std::system(("bash " + xvfb + " start " + state).c_str()) != 0) {
        std::fprintf(stderr, "updater_ui_bench: the DNS-SD environment or Xvfb did not start (run as root)\n");
        std::system(("bash " + dnssd + " stop updater-ui-bench").c_str());
        return 1;
    }
    std::string display;
    std::ifstream(state + "/display") >> display;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (state + "/config").c_str(), 1);

    int status = 0;
    {
        // A standalone application, as the program is.
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        juce::ScopedJuceInitialiser_GUI gui;
        status = runRounds(rounds, rebootRounds);
    }
    std::system(("bash " + xvfb + " stop " + state).c_str());
    std::system(("bash " + dnssd + " stop updater-ui-bench").c_str());
    std::filesystem::remove_all(state);
    return status;
}
