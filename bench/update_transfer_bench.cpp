// The update thread's cost, in one run on loopback against the simulated
// instrument (in a child process):
//   transfer: the build's package through the update thread, from DeleteFile
//             to StartSystemUpdate as the instrument sees them, beside the
//             same bytes through RemoteFileSystem::writeFile in a plain loop;
//   memory:   the peak resident memory above start during validation and
//             upload, beside the package's size;
//   md5:      the validation's digest (pause 0) over each listed entry as the
//             archive inflates it, beside OpenSSL's over the same stream.
//
//   update_transfer_bench [--rounds N]

#include "EmbeddedResources.h"
#include "MarivelleClient.h"
#include "SimulatorChild.h"
#include "SystemUpdateComponent.h"
#include "UpdatePackage.h"

#include "API/Client/RemoteFileSystem.h"
#include "simulator/Instrument.h"
#include "simulator/RequestRecord.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <openssl/evp.h>

#include <Poco/Path.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Pelmora::Marivelle::SystemUpdateComponent;
using Pelmora::Marivelle::UpdatePackage;

// Gives seconds as a double so that sub-second spans keep their fraction; two points 1500 ms apart
// give 1.5.
double secondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

// Reads a field such as "VmRSS:   123456 kB"; atol skips the spaces after the colon and stops at "
// kB", giving 123456 KiB. When no line starts with the field name and a colon, the result is -1.
long statusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

// main reads VmHWM after validation and subtracts the VmRSS it took just before this call, so the
// peak covers validation and upload only if this write takes effect; a failed open or write is not
// reported.
void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Its callbacks do nothing, so the update panel can run with no window or application around it.
class QuietHost : public SystemUpdateComponent::Host {
public:
    void setBusy() override {}
    void clearBusy() override {}
    juce::String getConnectedName() const override { return "bench"; }
    void quitApplication() override {}
};

// When the instrument received DeleteFile and StartSystemUpdate, as the child
// writes them (steady clock, shared by the processes of one machine).
struct PhaseTimes {
    // These are raw tick counts rather than time_points, so the struct is plain bytes that cross
    // the pipe in one write and one read. Each stays zero until its request arrives.
    Clock::rep deleted = 0;
    Clock::rep started = 0;
};

// Blocks until the child writes this round's PhaseTimes. A short read, end of file or error gives
// false, which ends the rounds.
bool readPhase(int fd, PhaseTimes& times)
{
    return ::read(fd, &times, sizeof times) == static_cast<ssize_t>(sizeof times);
}

// Runs the JUCE message loop in 2 ms slices, so messages posted to the message thread are
// delivered while waiting. Gives false once timeoutMs has passed; 30000 allows 30 s.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    return true;
}

struct Entry {
    std::string name;
    std::string bytes;
};

// Inflates all of package.files() into memory, the manifest included, so the plain loop sends the
// bytes from RAM with no inflation inside its timing.
std::vector<Entry> packageFiles(const char* block, int size)
{
    UpdatePackage package(block, static_cast<std::size_t>(size));
    std::vector<Entry> entries;
    for (const auto& file : package.files()) {
        auto in = package.openEntry(file);
        // The buffer is sized from the entry's recorded size, and readFully then fills it in
        // place.
        entries.push_back({file.baseName.toStdString(), std::string(static_cast<std::size_t>(file.size), '\0')});
        UpdatePackage::readFully(*in, entries.back().bytes.data(), static_cast<int>(file.size));
    }
    return entries;
}

// The same remote calls as the thread's transfer, from bytes in memory.
double plainLoopSeconds(Pelmora::RemoteFileSystem& files, const std::vector<Entry>& entries)
{
    // Each entry goes out in slices of chunkSize at their own offsets. An entry 2.5 chunks long
    // gives three writes, and the last is half a chunk because of min(block, size - offset).
    const std::size_t block = Pelmora::RemoteFileSystem::chunkSize;
    std::string chunk;
    const auto start = Clock::now();
    // Timing starts before the recursive delete of the update folder, matching the thread's span,
    // which begins at DeleteFile.
    files.deleteFile(Poco::Path(Pelmora::RemoteFileSystem::updateFolder, Poco::Path::PATH_UNIX), true);
    for (const Entry& entry : entries) {
        const Poco::Path path(std::string(Pelmora::RemoteFileSystem::updateFolder) + "/" + entry.name,
                              Poco::Path::PATH_UNIX);
        for (std::size_t offset = 0; offset < entry.bytes.size(); offset += block) {
            chunk.assign(entry.bytes, offset, std::min(block, entry.bytes.size() - offset));
            // A failed write returns -1; main counts any result that is not positive as a failure.
            if (!files.writeFile(path, offset, chunk))
                return -1;
        }
    }
    return secondsBetween(start, Clock::now());
}

// For each digest, this holds the best rate over the rounds in MiB/s.
struct Md5Rates {
    double ours = 0;
    double openssl = 0;
};

Md5Rates md5Rates(const char* block, int size, int rounds)
{
    // This listener never asks to stop and discards all progress, so computeMD5 runs over the
    // whole entry.
    class Silent : public Pelmora::RemoteFileSystem::ProgressListener {
        void setTotalSize(std::uint64_t) override {}
        void addProgress(std::int64_t) override {}
        bool shouldStop() override { return false; }
    } listener;
    UpdatePackage package(block, static_cast<std::size_t>(size));
    Md5Rates best;
    for (int round = 0; round < rounds; ++round) {
        double bytes = 0;
        double ours = 0;
        double openssl = 0;
        for (const auto& file : package.files()) {
            // Only the listed entries are hashed, so the manifest is skipped here.
            if (file.baseName == UpdatePackage::manifestName)
                continue;
            bytes += static_cast<double>(file.size);
            unsigned char digest[16];
            auto in = package.openEntry(file);
            auto start = Clock::now();
            // With a pause of 0 the timing covers only inflation and digest, without the
            // validation's pacing.
            UpdatePackage::computeMD5(*in, file.size, digest, 0, listener);
            ours += secondsBetween(start, Clock::now());

            in = package.openEntry(file);
            std::vector<char> buffer(UpdatePackage::blockSize);
            start = Clock::now();
            EVP_MD_CTX* context = EVP_MD_CTX_new();
            EVP_DigestInit_ex(context, EVP_md5(), nullptr);
            for (std::int64_t left = file.size; left > 0;) {
                // A read takes at most blockSize bytes; an entry 2.5 blocks long gives two full
                // reads and one half read.
                const int n = static_cast<int>(std::min<std::int64_t>(left, UpdatePackage::blockSize));
                UpdatePackage::readFully(*in, buffer.data(), n);
                EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(n));
                left -= n;
            }
            unsigned int length = 0;
            EVP_DigestFinal_ex(context, digest, &length);
            EVP_MD_CTX_free(context);
            openssl += secondsBetween(start, Clock::now());
        }
        // Rate is MiB divided by seconds, and the best round is kept; 64 MiB in 0.5 s gives 128.
        best.ours = std::max(best.ours, bytes / 1048576.0 / ours);
        best.openssl = std::max(best.openssl, bytes / 1048576.0 / openssl);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    // Arguments are read in pairs, so "--rounds 3" sets 3. A count that atoi cannot parse gives 0,
    // which leads to the usage message.
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
        return 2;
    }

    // mkdtemp replaces the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/pelmora-update-bench-XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    // The observer keeps the write end and this process keeps the read end. Closing each unused
    // end means a read returns end of file instead of blocking once no writer remains.
    int phase[2];
    if (::pipe(phase) != 0)
        return 1;
    SimulatorChild simulator(folder / "instrument", [&phase](Pelmora::Simulator::Instrument& instrument) {
        ::close(phase[0]);
        // It is shared so the observer keeps the DeleteFile time across requests and sends it
        // together with StartSystemUpdate's time in a single write.
        auto times = std::make_shared<PhaseTimes>();
        // The thread's span uses the instrument's receipt times, so client-side work before
        // DeleteFile reaches the instrument is left out.
        instrument.setRequestObserver([times, fd = phase[1]](const Pelmora::Simulator::RequestRecord& request) {
            if (request.method == "DeleteFile")
                times->deleted = request.receivedAt.time_since_epoch().count();
            if (request.method == "StartSystemUpdate") {
                times->started = request.receivedAt.time_since_epoch().count();
                (void)!::write(fd, times.get(), sizeof *times);
            }
        });
    });
    ::close(phase[1]);
    if (!simulator.started()) {
        std::printf("update: the simulated instrument did not start\n");
        return 1;
    }

    int size = 0;
    const char* block = Pelmora::Marivelle::findEmbeddedResource(
        Pelmora::Marivelle::packageResourceIdentifier(PELMORA_APPLICATION_VERSION).c_str(), size);
    const std::vector<Entry> entries = packageFiles(block, size);
    // The sum of the inflated entry sizes is the numerator for both transfer rates.
    std::uint64_t transferred = 0;
    for (const Entry& entry : entries)
        transferred += entry.bytes.size();

    bool ok = true;
    // Starting at 1e9 s means the first round's time always becomes the best.
    double threadBest = 1e9;
    double loopBest = 1e9;
    long peakKib = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        auto client = std::make_unique<Pelmora::Marive8::MarivelleClient>();
        client->setDefaultTimeout(10000);
        client->setLongTimeout(10000);
        if (client->connect("bench", simulator.rpcEndpoint, simulator.publishEndpoint, "") != 0) {
            std::printf("update: cannot connect to the simulated instrument\n");
            return 1;
        }
        QuietHost host;
        auto panel = std::make_unique<SystemUpdateComponent>(host);
        for (int round = 0; ok && round < rounds; ++round) {
            // Each round first waits for Idle with no update thread running, so the previous
            // thread has finished before memory is sampled.
            panel->setState(SystemUpdateComponent::Idle, true);
            ok = pumpUntil([&] { return panel->getState() == SystemUpdateComponent::Idle
                                        && !panel->isUpdateThreadRunning(); }, 30000);
            // This is the baseline taken before the peak is reset; the peak minus the baseline
            // gives the growth.
            const long startKib = statusKib("VmRSS");
            resetPeakMemory();
            panel->setState(SystemUpdateComponent::Validating);
            // Reaching Installing marks the end of validation and upload for the memory figure.
            ok = ok && pumpUntil([&] { return panel->getState() == SystemUpdateComponent::Installing; }, 60000);
            peakKib = std::max(peakKib, statusKib("VmHWM") - startKib);
            PhaseTimes times;
            ok = ok && readPhase(phase[0], times);
            // The child's tick counts become a duration again; this holds because both processes
            // read the same steady clock.
            threadBest = std::min(threadBest, std::chrono::duration<double>(Clock::duration(times.started - times.deleted)).count());

            // The plain loop runs while the panel is in Installing, over the same client
            // connection.
            const double loop = plainLoopSeconds(*client->getFileSystem(), entries);
            ok = ok && loop > 0;
            loopBest = std::min(loopBest, loop);
            ok = ok && pumpUntil([&] { return !panel->isUpdateThreadRunning(); }, 30000);
        }
        // The panel is destroyed before the disconnect and before the JUCE initialiser leaves
        // scope.
        panel.reset();
        client->disconnect();
    }
    simulator.stop();
    ::close(phase[0]);
    fs::remove_all(folder);
    if (!ok) {
        std::printf("update: FAILED\n");
        return 1;
    }

    // loopBest / threadBest equals the thread's rate over the loop's rate; a loop of 2.0 s and a
    // thread of 2.2 s give 0.91.
    const double mib = transferred / 1048576.0;
    std::printf("transfer  thread %7.1f MB/s   plain writeFile loop %7.1f MB/s   ratio %.2f (aim >= 0.90)\n",
                mib / threadBest, mib / loopBest, loopBest / threadBest);
    std::printf("memory    peak above start during validation and upload %.1f MiB; package %.1f MiB "
                "(aim <= package + 16 MiB)\n",
                peakKib / 1024.0, size / 1048576.0);
    // The digest rates are measured after the simulator has stopped, from the embedded block in
    // memory, over the same number of rounds.
    const Md5Rates md5 = md5Rates(block, size, rounds);
    std::printf("md5       validation (pause 0) %7.1f MB/s   openssl %7.1f MB/s   ratio %.2f (aim >= 0.90), "
                "both over the inflating archive\n",
                md5.ours, md5.openssl, md5.ours / md5.openssl);
    return 0;
}
