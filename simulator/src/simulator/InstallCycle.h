#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Pelmora::Simulator {

class Instrument;

// The simulated instrument's system update: StartSystemUpdate checks the
// received folder against its install.info (the VERSION line and the MD5 of
// every listed file) and answers RESULT_GENERIC_FAILURE with a text when the
// check fails. A folder that passes is answered RESULT_OK, and the install
// follows on a thread of its own: the instrument keeps answering for a
// moment, goes silent, closes its sockets, stays down for the down time,
// then comes back on the same endpoints reporting the manifest's VERSION in
// IdentifyServer and in "|System Preferences|Version|Version"; its server
// may start some time after it is back on the network. It can be
// repeated as often as wanted. The instrument must have the default
// services; the cycle attaches itself to its file service.
class InstallCycle {
public:
    struct Settings {
        // How long the instrument keeps serving after it accepted the update.
        std::chrono::milliseconds answerTime{1000};
        std::chrono::milliseconds downTime{5000};
        // How long after it is back on the network (cameBack) its server
        // starts taking sessions: a real instrument's DNS-SD daemon may
        // announce it before its server runs.
        std::chrono::milliseconds serverLag{0};
        // During serverLag the RPC port takes TCP connections but nothing
        // answers on them: a server whose process listens before it serves.
        bool portOpenDuringLag = false;
        bool comesBack = true;
        // The version reported after the install; the manifest's when unset.
        std::optional<std::string> versionAfter;
        // Makes every check fail with this text, whatever the folder holds.
        std::optional<std::string> checkFailure;
    };

    // Told on the cycle's thread; the program withdraws and renews its DNS-SD
    // announcement here. cameBack is told once the instrument is back on the
    // network: after its server has started, or serverLag before it.
    struct Hooks {
        std::function<void()> wentDown;
        std::function<void(const std::string& version)> cameBack;
    };

    explicit InstallCycle(Instrument& instrument);
    // Ends a cycle in progress where it stands (an instrument that is down
    // stays down).
    ~InstallCycle();
    InstallCycle(const InstallCycle&) = delete;
    InstallCycle& operator=(const InstallCycle&) = delete;

    void setSettings(const Settings& settings);
    void setHooks(Hooks hooks);
    // Ends the server lag under way, or the next one, at once: a test
    // decides when the server starts.
    void startServerNow();

    int installsAccepted() const;
    // Installs that ended with the instrument back up.
    int installsCompleted() const;
    bool waitForCompletedInstalls(int count, std::chrono::milliseconds timeout) const;
    bool waitUntilDown(std::chrono::milliseconds timeout) const;
    bool isInstalling() const;

    // The check alone: an empty text when the folder is a complete update,
    // else what is wrong with it. version receives the manifest's VERSION.
    static std::string checkUpdateFolder(const std::filesystem::path& folder, std::string& version);

private:
    struct Answer;
    Answer startUpdate(const std::filesystem::path& folder);
    void runCycles();
    // Sleeps until the time passes or the cycle ends; false when it ended.
    bool pause(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds time);
    void installVersion(const std::string& version);

    Instrument& instrument;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Settings settings;                      // guarded by mutex
    Hooks hooks;                            // guarded by mutex
    std::optional<std::string> pendingInstall; // guarded by mutex; the version to install next
    bool installing = false;                // guarded by mutex
    bool down = false;                      // guarded by mutex
    bool ending = false;                    // guarded by mutex
    bool serverLagCut = false;              // guarded by mutex
    int accepted = 0;                       // guarded by mutex
    int completed = 0;                      // guarded by mutex
    std::thread cycleThread;
};

} // namespace Pelmora::Simulator
