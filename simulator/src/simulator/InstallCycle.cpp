/*
 * Simulates a firmware update. The file service's update starter calls startUpdate, which refuses
 * while an install runs or a forced failure is set, checks install.info and the MD5 of each file
 * it lists, and stores the version as pendingInstall. On its own thread, runCycles then keeps
 * answering for answerTime, stops the instrument, calls wentDown, waits downTime and writes the
 * new version into the object tree and identity. It optionally announces before the server
 * returns, restarts on the same endpoints and calls cameBack. One mutex guards all shared state,
 * and the changed condition variable wakes both the thread and the callers of the wait methods.
 */
#include "simulator/InstallCycle.h"

#include "simulator/DefaultObjects.h"
#include "simulator/Instrument.h"
#include "simulator/SimulatedClientService.h"
#include "simulator/SimulatedFileSystemService.h"
#include "simulator/SimulatedObjectService.h"
#include "simulator/TcpEndpoint.h"
#include "simulator/Values.h"

#include "API/Message/QueryResult.pb.h"

#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Pelmora::Simulator {

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestName = "install.info";
constexpr const char* kAcceptedText = "Update started";

// The MD5 of a file as 32 lowercase hexadecimal digits; empty when it cannot
// be read.
std::string md5Of(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return {};
    std::vector<char> buffer(65536);
    // Reads in 64 KiB chunks until end of file; the last, shorter chunk still counts because
    // gcount reports what the failed read delivered.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0)
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching end of file sets eof and fail, which end the loop normally; only bad marks a read
    // error.
    if (in.bad())
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string text;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        // A three-byte buffer holds two hex digits and the terminating NUL, so each digest byte
        // becomes two characters and MD5's 16 bytes become 32.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

// Lines end at LF, CR or CR LF.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r') {
            line += c;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Listens on a "tcp://ADDRESS:PORT" endpoint and never accepts: the kernel
// completes the TCP handshakes, so a peer's connect succeeds, and whatever
// it sends waits unread until the listener closes and resets the
// connections.
class SilentListener {
public:
    // Failures are printed and leave fd at -1 instead of throwing, so the cycle goes on with the
    // port closed during the lag.
    explicit SilentListener(const std::string& endpoint)
    {
        const std::optional<sockaddr_in> address = tcpEndpointAddress(endpoint);
        if (!address) {
            fail(endpoint, "not a tcp://IPv4:PORT endpoint");
            return;
        }
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        // SO_REUSEADDR lets it bind the RPC port that the stopped instrument has just released,
        // whose old connections may still be in TIME_WAIT. Up to 64 pending connections complete
        // their handshakes unanswered.
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0
            || ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 || ::listen(fd, 64) != 0)
            fail(endpoint, "cannot listen");
    }
    ~SilentListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

private:
    // Also closes a socket whose setup failed partway.
    void fail(const std::string& endpoint, const char* why)
    {
        std::fprintf(stderr, "simulated instrument: no silent port on %s: %s\n", endpoint.c_str(), why);
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int fd = -1;
};

} // namespace

// The result code and text handed back to the file service's update starter.
struct InstallCycle::Answer {
    int result = 0;
    std::string text;
};

// Throws when the file service is missing. The thread is started before the starter is registered,
// so it is already waiting when the first update can be accepted.
InstallCycle::InstallCycle(Instrument& target)
    : instrument(target)
{
    auto* files = instrument.findService<SimulatedFileSystemService>();
    if (files == nullptr)
        throw std::logic_error("The install cycle needs the simulated file service.");
    cycleThread = std::thread([this] { runCycles(); });
    files->setUpdateStarter([this](const fs::path& folder) {
        const Answer answer = startUpdate(folder);
        return SimulatedFileSystemService::UpdateAnswer{answer.result, answer.text};
    });
}

// The starter is removed first, so no update arrives during shutdown. Setting ending under the
// lock and notifying wakes the thread from any of its three waits, and join returns once runCycles
// has left.
InstallCycle::~InstallCycle()
{
    if (auto* files = instrument.findService<SimulatedFileSystemService>())
        files->setUpdateStarter(nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    changed.notify_all();
    cycleThread.join();
}

void InstallCycle::setSettings(const Settings& newSettings)
{
    std::lock_guard<std::mutex> lock(mutex);
    settings = newSettings;
}

void InstallCycle::setHooks(Hooks newHooks)
{
    std::lock_guard<std::mutex> lock(mutex);
    hooks = std::move(newHooks);
}

// Ends a server lag wait early, and runCycles resets the flag after using it. Called while no lag
// runs, the flag stays set and cuts the next lag at once.
void InstallCycle::startServerNow()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        serverLagCut = true;
    }
    changed.notify_all();
}

int InstallCycle::installsAccepted() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return accepted;
}

int InstallCycle::installsCompleted() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return completed;
}

// Returns false if the timeout passes first. completed only grows, so a count already reached by
// earlier installs is met at once.
bool InstallCycle::waitForCompletedInstalls(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return completed >= count; });
}

// down is true from the moment the instrument is stopped until it has been restarted.
bool InstallCycle::waitUntilDown(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return down; });
}

bool InstallCycle::isInstalling() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return installing;
}

// Returns an empty string on success, with version set; otherwise it returns the message that
// becomes the refusal text.
std::string InstallCycle::checkUpdateFolder(const fs::path& folder, std::string& version)
{
    std::ifstream in(folder / kManifestName, std::ios::binary);
    if (!in)
        return "The update holds no install.info.";
    std::ostringstream manifest;
    manifest << in.rdbuf();

    std::vector<std::pair<std::string, std::string>> listed;
    version.clear();
    for (const std::string& line : linesOf(manifest.str())) {
        // Any line containing VERSION sets the version to everything after its first 8 characters;
        // for example, "VERSION=2.0.1" gives "2.0.1". A later such line overrides an earlier one.
        if (line.find("VERSION") != std::string::npos) {
            version = line.size() > 8 ? line.substr(8) : std::string();
            continue;
        }
        if (line.find("TIME_EST") != std::string::npos)
            continue;
        // Every other line must be "NAME DIGEST", split at the first space, so a blank line is
        // rejected too.
        const auto space = line.find(' ');
        if (space == std::string::npos)
            return "The install.info line \"" + line + "\" names no digest.";
        listed.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
    if (version.empty())
        return "The install.info names no version.";
    if (listed.empty())
        return "The install.info lists no file.";
    // A digest is compared as exact text, so it must be the 32 lowercase hex digits that md5Of
    // produces.
    for (const auto& [name, digest] : listed) {
        const fs::path file = folder / name;
        if (name.find('/') != std::string::npos || !fs::is_regular_file(file))
            return "The update misses " + name + ".";
        if (md5Of(file) != digest)
            return "The checksum of " + name + " does not match.";
    }
    return {};
}

InstallCycle::Answer InstallCycle::startUpdate(const fs::path& folder)
{
    std::optional<std::string> forcedFailure;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (installing)
            return {NebuProtocolMessage::RESULT_GENERIC_FAILURE, "An update is already being installed."};
        // The forced failure is copied under the lock and returned outside it, after the
        // already-installing check.
        forcedFailure = settings.checkFailure;
    }
    if (forcedFailure)
        return {NebuProtocolMessage::RESULT_GENERIC_FAILURE, *forcedFailure};

    std::string version;
    // The manifest and files are read from disk without holding the lock.
    const std::string problem = checkUpdateFolder(folder, version);
    if (!problem.empty())
        return {NebuProtocolMessage::RESULT_GENERIC_FAILURE, problem};

    {
        std::lock_guard<std::mutex> lock(mutex);
        installing = true;
        ++accepted;
        // An explicit versionAfter wins over the manifest's version. Setting pendingInstall and
        // notifying wakes runCycles.
        pendingInstall = settings.versionAfter.value_or(version);
    }
    changed.notify_all();
    // The accepted answer goes out at once; the instrument keeps answering until answerTime has
    // passed.
    return {NebuProtocolMessage::RESULT_OK, kAcceptedText};
}

bool InstallCycle::pause(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds time)
{
    // Returns true if the full time passes, and false as soon as ending is set, which every caller
    // treats as a reason to return.
    return !changed.wait_for(lock, time, [this] { return ending; });
}

void InstallCycle::runCycles()
{
    // The thread holds the mutex except while it calls into the instrument or a hook, which may
    // take their own locks or call back into this class.
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        changed.wait(lock, [this] { return ending || pendingInstall.has_value(); });
        if (ending)
            return;
        const std::string version = *pendingInstall;
        pendingInstall.reset();
        // Copied per cycle, so setSettings during an install applies to the next one.
        const Settings current = settings;

        if (!pause(lock, current.answerTime))
            return;
        // Read before stop so the instrument can come back on the same endpoints, including ports
        // picked on loopback.
        const std::string rpcEndpoint = instrument.rpcEndpoint();
        const std::string publishEndpoint = instrument.publishEndpoint();
        lock.unlock();
        instrument.setSilent(true);
        instrument.stop();
        lock.lock();
        down = true;
        // Copied under the lock, so setHooks may replace the hooks while a copy is running.
        const Hooks currentHooks = hooks;
        changed.notify_all();
        if (currentHooks.wentDown) {
            lock.unlock();
            currentHooks.wentDown();
            lock.lock();
        }
        // With comesBack false the thread ends here with down and installing still true, so every
        // later startUpdate is refused as already installing.
        if (!current.comesBack)
            return;
        if (!pause(lock, current.downTime))
            return;

        lock.unlock();
        installVersion(version);
        instrument.setSilent(false);
        // With a lag, the optional silent listener holds the RPC port while cameBack announces.
        // The thread then waits serverLag, or until startServerNow or ending. The listener is
        // destroyed at the end of the block, before start binds the port again.
        const bool announcedFirst = current.serverLag.count() > 0;
        if (announcedFirst) {
            std::optional<SilentListener> openPort;
            if (current.portOpenDuringLag)
                openPort.emplace(rpcEndpoint);
            if (currentHooks.cameBack)
                currentHooks.cameBack(version);
            lock.lock();
            // The wait's result is ignored: a timeout and a cut both lead on to start.
            changed.wait_for(lock, current.serverLag, [this] { return ending || serverLagCut; });
            if (ending)
                return;
            serverLagCut = false;
            lock.unlock();
        }
        try {
            // On failure the thread ends with down and installing still set.
            instrument.start(rpcEndpoint, publishEndpoint);
        } catch (const std::exception& error) {
            // Someone else took the endpoints while it was down: it stays down.
            std::fprintf(stderr, "simulated instrument: cannot come back on %s: %s\n", rpcEndpoint.c_str(),
                         error.what());
            return;
        }
        // Without a lag, cameBack runs only after start has succeeded.
        if (!announcedFirst && currentHooks.cameBack)
            currentHooks.cameBack(version);
        lock.lock();
        down = false;
        installing = false;
        // completed counts only installs whose restart succeeded; waiters in
        // waitForCompletedInstalls wake on the notify below.
        ++completed;
        changed.notify_all();
    }
}

// Puts the new version in both places the instrument reports it: the version object and the
// identity's product version. Each is skipped if its service is absent.
void InstallCycle::installVersion(const std::string& version)
{
    if (auto* objects = instrument.findService<SimulatedObjectService>())
        objects->updateObject(DefaultObjects::kVersionId,
                              [&version](ObjectNode& node) { node.value = Values::text(version); });
    if (auto* client = instrument.findService<SimulatedClientService>()) {
        SimulatedClientService::Identity identity = client->identity();
        identity.productVersion = version;
        client->setIdentity(identity);
    }
}

} // namespace Pelmora::Simulator
