// nebu-simulator: the simulated instrument as a program of its own; its
// options are in kUsage below.

#include "DnsSdAnnouncement.h"
#include "simulator/DefaultServices.h"
#include "simulator/DefaultObjects.h"
#include "simulator/InstallCycle.h"
#include "simulator/Instrument.h"
#include "simulator/Script.h"
#include "simulator/SimulatedClientService.h"
#include "simulator/SimulatedFileSystemService.h"
#include "simulator/SimulatedObjectService.h"
#include "simulator/Values.h"

#include "API/Client/DeletedAtShutdown.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pelmora::Simulator;

// Printed to stdout for --help, and to stderr after the message of any option or script error.
constexpr const char* kUsage = R"(Usage: nebu-simulator [options]

Plays the instrument's server: answers RPCs, publishes the instrument's
messages and prints "request Service.Method {...}" for every request.

  --rpc ENDPOINT             RPC socket (default tcp://127.0.0.1:50000)
  --pub ENDPOINT             publication socket (default tcp://127.0.0.1:50001)
  --loopback                 both on 127.0.0.1, on a free port and the next one
  --vendor TEXT              vendor name reported at identification
  --protocol-version N       protocol version reported at identification
  --product-name TEXT        product name reported at identification
  --product-code TEXT        product code reported at identification
  --product-version TEXT     product version reported at identification
  --refuse-add               refuse every session
  --no-reply Service.Method  never answer that method (may be repeated)
  --delay Service.Method=MS  answer that method MS milliseconds late
  --silent                   send no heartbeat
  --heartbeat MS             heartbeat period in milliseconds
  --script FILE              timed publications, garbage, silence and quit
                             (one step a line; format in simulator/src/simulator/Script.h)
  --stay-after-quit          keep running after a Quit request
  --files-root DIR           folder that stands for the instrument's files
                             (created when missing; default: a private
                             temporary folder)
  --announce NAME            announce the instrument over DNS-SD under NAME,
                             with the bound RPC port; prints "announced NAME"
                             once registered, withdraws it at the end
  --announce-host HOST       host name to register the announcement under
                             (default: the machine's own)
  --firmware-version TEXT    the installed version that the instrument reports,
                             also as the product version of its identification
                             unless --product-version names another
  --install-answer-ms MS     after accepting an update, keep answering this
                             long before going down to install it (default 1000)
  --install-down-ms MS       stay down this long, then come back on the same
                             endpoints and announced again (default 5000)
  --server-lag-ms MS         once back, announce at once but take sessions
                             only this much later (default 0)
  --lag-port-open            during that lag the RPC port takes connections
                             but nothing answers on them
  --keep-announcement        keep the announcement through an install, as an
                             instrument rebooted without its DNS-SD goodbye
  --never-back               stay down after an install
  --version-after TEXT       version reported once back (default: the VERSION
                             of the update's install.info)
  --reannounce-as NAME       the name announced once back (default: the same)
  --refuse-update TEXT       refuse every update, with TEXT
  --help                     print this text and end

It prints "rpc ENDPOINT" and "pub ENDPOINT" once both sockets are bound, and
"down" and "back VERSION" around an install ("back" once announced again,
before its server starts when --server-lag-ms is given; with
--keep-announcement the announcement stays as it is). It ends on SIGINT or SIGTERM,
and after a Quit request unless --stay-after-quit.
)";

// Used unless --rpc or --pub replace them; --loopback ignores both in favour of a free port pair
// on 127.0.0.1.
constexpr const char* kDefaultRpcEndpoint = "tcp://127.0.0.1:50000";
constexpr const char* kDefaultPublishEndpoint = "tcp://127.0.0.1:50001";
// The main loop polls the signal flag and the quit request at this period, so an exit is noticed
// within about 50 ms.
constexpr std::chrono::milliseconds kWatchInterval{50};
// Time for the quitting notice to leave before the sockets close.
constexpr std::chrono::milliseconds kQuitGrace{300};

// Written only by onSignal and read by the main loop; storing to an atomic flag is among the few
// actions a signal handler may take.
std::atomic_bool signalled{false};

void onSignal(int)
{
    signalled = true;
}

// Collects the command line before anything is built. Every field keeps its default when its
// option is absent. A repeated option overwrites the earlier value, except --no-reply and --delay,
// which accumulate.
struct Options {
    std::string rpcEndpoint = kDefaultRpcEndpoint;
    std::string publishEndpoint = kDefaultPublishEndpoint;
    bool loopback = false;
    SimulatedClientService::Identity identity;
    bool refuseAdd = false;
    std::vector<std::string> noReply;
    std::vector<std::pair<std::string, int>> delays;
    bool silent = false;
    // Starts at the instrument's own default period, so --heartbeat is needed only to change it.
    int heartbeatMs = static_cast<int>(Instrument::kDefaultHeartbeatInterval.count());
    std::string scriptFile;
    bool stayAfterQuit = false;
    std::string filesRoot;
    std::string announceName;
    std::string announceHost;
    std::string firmwareVersion;
    // Set by --product-version, so that --firmware-version fills the product version only when no
    // explicit one was given, whichever order the two options come in.
    bool productVersionGiven = false;
    // Filled directly by the --install-*, --server-lag-ms, --lag-port-open, --never-back,
    // --version-after and --refuse-update options, and handed unchanged to the install cycle.
    InstallCycle::Settings install;
    // Empty means the announcement comes back under announceName.
    std::string reannounceName;
    bool keepAnnouncement = false;
    bool help = false;
};

// Splits at the first dot and rejects text with no dot, a leading dot or a trailing dot. For
// example, "Client.Add" gives ("Client", "Add"), while "A.B.C" gives ("A", "B.C").
std::pair<std::string, std::string> splitMethod(const std::string& text)
{
    auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
        throw std::invalid_argument("\"" + text + "\" is not Service.Method");
    return {text.substr(0, dot), text.substr(dot + 1)};
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Consumes the next argument by advancing i, so the loop's own increment skips it. An
        // option given as the last argument throws instead of reading past argv.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(option + " needs a value");
            return argv[++i];
        };
        // Any unrecognised text, including a stray value, reaches the final else and throws, which
        // main reports as a usage error with exit code 2.
        if (option == "--rpc")
            options.rpcEndpoint = value();
        else if (option == "--pub")
            options.publishEndpoint = value();
        else if (option == "--loopback")
            options.loopback = true;
        else if (option == "--vendor")
            options.identity.vendor = value();
        else if (option == "--protocol-version")
            options.identity.protocolVersion = std::stoi(value());
        else if (option == "--product-name")
            options.identity.productName = value();
        else if (option == "--product-code")
            options.identity.productCode = value();
        else if (option == "--product-version") {
            options.identity.productVersion = value();
            options.productVersionGiven = true;
        }
        else if (option == "--refuse-add")
            options.refuseAdd = true;
        else if (option == "--no-reply")
            options.noReply.push_back(value());
        else if (option == "--delay") {
            std::string text = value();
            // Only the '=' is checked here; the Service.Method part is validated later in main by
            // splitMethod. For example, "Client.Add=250" becomes ("Client.Add", 250).
            auto equals = text.find('=');
            if (equals == std::string::npos)
                throw std::invalid_argument("--delay takes Service.Method=MS");
            options.delays.emplace_back(text.substr(0, equals), std::stoi(text.substr(equals + 1)));
        } else if (option == "--silent")
            options.silent = true;
        else if (option == "--heartbeat")
            options.heartbeatMs = std::stoi(value());
        else if (option == "--script")
            options.scriptFile = value();
        else if (option == "--stay-after-quit")
            options.stayAfterQuit = true;
        else if (option == "--files-root")
            options.filesRoot = value();
        else if (option == "--announce")
            options.announceName = value();
        else if (option == "--announce-host")
            options.announceHost = value();
        else if (option == "--firmware-version")
            options.firmwareVersion = value();
        else if (option == "--install-answer-ms")
            options.install.answerTime = std::chrono::milliseconds(std::stoi(value()));
        else if (option == "--install-down-ms")
            options.install.downTime = std::chrono::milliseconds(std::stoi(value()));
        else if (option == "--server-lag-ms")
            options.install.serverLag = std::chrono::milliseconds(std::stoi(value()));
        else if (option == "--lag-port-open")
            options.install.portOpenDuringLag = true;
        else if (option == "--keep-announcement")
            options.keepAnnouncement = true;
        else if (option == "--never-back")
            options.install.comesBack = false;
        else if (option == "--version-after")
            options.install.versionAfter = value();
        else if (option == "--reannounce-as")
            options.reannounceName = value();
        else if (option == "--refuse-update")
            options.install.checkFailure = value();
        else if (option == "--help")
            options.help = true;
        else
            throw std::invalid_argument("unknown option " + option);
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    // Declared outside the try so that both survive the parsing block; the Script stays empty when
    // no --script is given.
    Options options;
    Script script;
    try {
        options = parseOptions(argc, argv);
        if (!options.scriptFile.empty()) {
            std::ifstream file(options.scriptFile);
            if (!file)
                throw std::invalid_argument("cannot read " + options.scriptFile);
            // Errors in the script surface as exceptions and take the same exit path as bad
            // options.
            script = Script::parse(file);
        }
    } catch (const std::exception& error) {
        std::cerr << "nebu-simulator: " << error.what() << "\n" << kUsage;
        return 2;
    }
    // Checked only after the whole command line has been parsed, so --help beside an invalid
    // option still exits with code 2.
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }

    // Installed before the instrument starts, so a signal during startup is kept in the flag and
    // ends the main loop at its first check.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    if (!options.firmwareVersion.empty() && !options.productVersionGiven)
        options.identity.productVersion = options.firmwareVersion;

    Instrument instrument;
    installDefaultServices(instrument);
    // Dereferenced without a null check because installDefaultServices has just added the client
    // service.
    auto& clientService = *instrument.findService<SimulatedClientService>();
    clientService.setIdentity(options.identity);
    // Held in a unique_ptr so it can be destroyed explicitly before the announcement it reaches
    // through its hooks. It is built after the services, since its constructor looks up the file
    // service.
    auto installCycle = std::make_unique<InstallCycle>(instrument);
    installCycle->setSettings(options.install);
    // --refuse-add works solely through this add result, which the usage text describes as
    // refusing every session.
    if (options.refuseAdd)
        clientService.setAddResult(7);
    // Failures here are not usage errors, so they exit with code 2 but do not reprint kUsage.
    try {
        if (!options.filesRoot.empty())
            instrument.findService<SimulatedFileSystemService>()->useRoot(options.filesRoot);
        // Overwrites the text of the version object, so that object queries report the same
        // version as the identification.
        if (!options.firmwareVersion.empty())
            instrument.findService<SimulatedObjectService>()->updateObject(
                DefaultObjects::kVersionId,
                [&options](ObjectNode& version) { version.value = Values::text(options.firmwareVersion); });
        for (const auto& method : options.noReply) {
            auto [service, name] = splitMethod(method);
            instrument.setNoReply(service, name, true);
        }
        for (const auto& [method, ms] : options.delays) {
            auto [service, name] = splitMethod(method);
            instrument.setReplyDelay(service, name, std::chrono::milliseconds(ms));
        }
    } catch (const std::exception& error) {
        std::cerr << "nebu-simulator: " << error.what() << "\n";
        return 2;
    }
    instrument.setSilent(options.silent);
    instrument.setHeartbeatInterval(std::chrono::milliseconds(options.heartbeatMs));

    // Serialises stdout between the request observer, the endpoint report and the print lambda
    // used by the install hooks and the announcement, which can run on other threads. std::endl
    // flushes each line so that a reading process sees it at once.
    std::mutex outputMutex;
    instrument.setRequestObserver([&outputMutex](const RequestRecord& record) {
        std::lock_guard<std::mutex> lock(outputMutex);
        std::cout << "request " << record.describe() << std::endl;
    });

    // --loopback ignores --rpc and --pub.
    try {
        if (options.loopback)
            instrument.startOnLoopback();
        else
            instrument.start(options.rpcEndpoint, options.publishEndpoint);
    } catch (const std::exception& error) {
        // Exit code 1 separates a bind failure from the code 2 of bad options or settings.
        std::cerr << "nebu-simulator: cannot bind: " << error.what() << "\n";
        return 1;
    }
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        // Reports the endpoints actually bound, which with --loopback is how the chosen ports
        // become known.
        std::cout << "rpc " << instrument.rpcEndpoint() << "\npub " << instrument.publishEndpoint() << std::endl;
    }
    // Applied once the sockets are bound and reported.
    script.apply(instrument);

    auto print = [&outputMutex](const std::string& line) {
        std::lock_guard<std::mutex> lock(outputMutex);
        std::cout << line << std::endl;
    };
    // Withdrawn while the instrument installs, renewed when it is back.
    std::mutex announcementMutex;
    std::unique_ptr<DnsSdAnnouncement> announcement; // guarded by announcementMutex
    // Taken once from the bound RPC endpoint. It stays valid for later announcements because the
    // install cycle brings the instrument back on the same endpoints.
    const std::uint16_t port = DnsSdAnnouncement::portOf(instrument.rpcEndpoint());
    // Does nothing for an empty name, so without --announce nothing is registered. Otherwise it
    // replaces any current announcement, destroying the previous one under the lock.
    auto announce = [&](const std::string& name) {
        if (name.empty())
            return;
        std::lock_guard<std::mutex> lock(announcementMutex);
        announcement = std::make_unique<DnsSdAnnouncement>(name, options.announceHost, port, print);
    };
    announce(options.announceName);
    // The first hook runs when the instrument goes down for an install, the second when it is back
    // with its new version. Both are called from the install cycle's thread, which is why the
    // announcement is guarded by a mutex.
    installCycle->setHooks({
        [&] {
            // With --keep-announcement the announcement is neither withdrawn here nor renewed on
            // return.
            if (!options.keepAnnouncement) {
                std::lock_guard<std::mutex> lock(announcementMutex);
                announcement.reset();
            }
            print("down");
        },
        [&](const std::string& version) {
            // "back" is printed before the announcement is renewed, so it comes ahead of any
            // output of the new registration.
            print("back " + version);
            if (!options.keepAnnouncement)
                announce(options.reannounceName.empty() ? options.announceName : options.reannounceName);
        },
    });

    while (!signalled) {
        // Checked before the sleep, so a Quit request is acted on within one watch interval plus
        // kQuitGrace.
        if (!options.stayAfterQuit && clientService.quitRequested()) {
            std::this_thread::sleep_for(kQuitGrace);
            break;
        }
        std::this_thread::sleep_for(kWatchInterval);
    }
    // The cycle's hooks use the announcement: the cycle ends first.
    installCycle.reset();
    {
        std::lock_guard<std::mutex> lock(announcementMutex);
        // Withdrawn only after the cycle's thread has ended, so no hook can recreate it
        // afterwards.
        announcement.reset();
    }
    // Ends the DNS-SD thread, which deallocates the withdrawn registration.
    Pelmora::DeletedAtShutdown::deleteAll();
    // The instrument stops last, after the announcement and the DNS-SD thread are gone.
    instrument.stop();
    // Both a signal and a Quit request end with exit code 0.
    return 0;
}
