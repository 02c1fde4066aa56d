// Time from an instrument's DNS-SD announcement to the network discovery's
// report of it, and from its withdrawal to the report of its removal, against
// the private avahi-daemon of scripts/dnssd-env.sh (started and stopped here).
//
// Beside the discovery, a bare browser with a resolve of each instance shows
// when the DNS-SD service itself delivers the same events; the difference is
// what the client adds (the 100 ms change delay and the message loop).
//
//   discovery_bench [--rounds N]

#include "API/Client/DeletedAtShutdown.h"
#include "Bonjour/Service.h"
#include "Bonjour/ServiceBrowser.h"
#include "DiscoveryConstants.h"
#include "NetworkDiscovery.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each wait for an announcement or a removal gives up after 30 s.
constexpr int kEventTimeoutMs = 30000;
constexpr const char* kBenchHost = "nebu-sim-2.local";
constexpr std::uint16_t kInstrumentPort = 50000;

double msSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// When the bare DNS-SD layer saw each instance resolved and removed.
class BareObserver : public Bonjour::ServiceBrowser::Delegate, public Bonjour::Service::Delegate {
public:
    // The observer becomes the found service's delegate and resolves it, so the time recorded is
    // that of the resolved address, not of the find.
    void didFindService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool) override
    {
        service->setDelegate(this);
        service->resolveWithTimeout(-1);
    }

    void didResolveAddress(Bonjour::Service* service) override
    {
        // Guarded because resolved() and removed() read the same maps.
        std::lock_guard<std::mutex> guard(mutex);
        // emplace keeps the first time seen for a name; a later resolve of the same name does not
        // overwrite it.
        resolvedAt.emplace(service->getName(), Clock::now());
    }

    void didRemoveService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        removedAt.emplace(service->getName(), Clock::now());
    }

    std::optional<Clock::time_point> resolved(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto found = resolvedAt.find(name);
        // Returns nullopt until the name has been seen.
        return found == resolvedAt.end() ? std::nullopt : std::optional(found->second);
    }

    std::optional<Clock::time_point> removed(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto found = removedAt.find(name);
        return found == removedAt.end() ? std::nullopt : std::optional(found->second);
    }

private:
    std::mutex mutex;
    std::map<std::string, Clock::time_point> resolvedAt; // guarded by mutex
    std::map<std::string, Clock::time_point> removedAt; // guarded by mutex
};

// When the discovery's reports first listed and then no longer listed each
// instance; reports come on the message thread, which is this program's main.
class ReportObserver : public Pelmora::NetworkDiscovery::Delegate {
public:
    // Each report lists every device currently known. A name gets its first report time, and any
    // name reported before but missing now gets its gone time; for example, reports of A and B,
    // then of only B, mark A gone at the second report.
    void devicesChanged(const std::vector<Bonjour::Service*>& devices, int) override
    {
        const auto now = Clock::now();
        std::vector<std::string> listed;
        for (Bonjour::Service* device : devices) {
            listed.push_back(device->getName());
            reportedAt.emplace(device->getName(), now);
        }
        for (const auto& entry : reportedAt)
            if (std::find(listed.begin(), listed.end(), entry.first) == listed.end())
                goneAt.emplace(entry.first, now);
    }

    std::map<std::string, Clock::time_point> reportedAt;
    std::map<std::string, Clock::time_point> goneAt;
};

// Pumps the JUCE message loop in 1 ms slices, so the discovery's reports are delivered on this
// thread; the condition is checked before each slice, and false means 30 s passed without it
// becoming true.
bool pumpUntil(const std::function<bool()>& condition)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kEventTimeoutMs);
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    return true;
}

struct Round {
    double announceToBare = 0;
    double announceToReport = 0;
    double withdrawToBare = 0;
    double withdrawToReport = 0;
};

// Sorts a copy and takes the upper middle for an even count: 1, 2, 3, 4 gives 3. It needs at least
// one value, which main's minimum of one round ensures.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The pointer to member selects which of the four timings is summarised.
void printFigure(const char* label, const std::vector<Round>& rounds, double Round::*field)
{
    std::vector<double> values;
    for (const Round& round : rounds)
        values.push_back(round.*field);
    std::printf("%-34s median %7.1f ms   min %7.1f ms   max %7.1f ms\n", label, median(values),
        *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
}

int runRounds(int roundCount)
{
    // The JUCE initialiser lives for the whole run, so the message manager pumpUntil uses exists
    // until everything below is torn down.
    const juce::ScopedJuceInitialiser_GUI juce;
    BareObserver bare;
    Bonjour::ServiceBrowser browser;
    browser.setDelegate(&bare);
    // The bare browser watches the same service type and domain as the discovery.
    browser.searchForServices(Pelmora::Discovery::serviceType, Pelmora::Discovery::serviceDomain);

    ReportObserver reports;
    auto discovery = std::make_unique<Pelmora::NetworkDiscovery>();
    discovery->setDelegate(&reports);

    std::vector<Round> rounds;
    for (int i = 0; i < roundCount; ++i) {
        // The process id and the round index make each name unique, so the first-time maps never
        // see a name twice.
        const std::string name = "Nebu marivelle bench " + std::to_string(getpid()) + "-" + std::to_string(i);
        Round round;

        auto service = std::make_unique<Bonjour::Service>(
            Pelmora::Discovery::serviceDomain, Pelmora::Discovery::serviceType, name, kInstrumentPort);
        service->setHost(kBenchHost);
        // The time is taken before publish, so the publish call itself is included in both
        // figures.
        const auto announced = Clock::now();
        service->publish(0);
        // Waits until both the discovery's report and the bare resolve have seen the name; the
        // dereferences below rely on both being present.
        if (!pumpUntil([&] { return reports.reportedAt.count(name) != 0 && bare.resolved(name); })) {
            std::fprintf(stderr, "discovery_bench: %s was not reported\n", name.c_str());
            return 1;
        }
        round.announceToBare = msSince(announced, *bare.resolved(name));
        round.announceToReport = msSince(announced, reports.reportedAt[name]);

        const auto withdrawn = Clock::now();
        // The service object is destroyed here, and the withdrawal is timed from just before that.
        service.reset();
        if (!pumpUntil([&] { return reports.goneAt.count(name) != 0 && bare.removed(name); })) {
            std::fprintf(stderr, "discovery_bench: the removal of %s was not reported\n", name.c_str());
            return 1;
        }
        round.withdrawToBare = msSince(withdrawn, *bare.removed(name));
        round.withdrawToReport = msSince(withdrawn, reports.goneAt[name]);

        std::printf("round %2d: announce -> bare %7.1f ms, report %7.1f ms;  withdraw -> bare %7.1f ms, report %7.1f ms\n",
            i + 1, round.announceToBare, round.announceToReport, round.withdrawToBare, round.withdrawToReport);
        rounds.push_back(round);
    }

    std::printf("\n%d rounds, avahi-daemon on loopback in its own network namespace:\n", roundCount);
    printFigure("announce -> bare DNS-SD resolve", rounds, &Round::announceToBare);
    printFigure("announce -> discovery report", rounds, &Round::announceToReport);
    printFigure("withdraw -> bare DNS-SD removal", rounds, &Round::withdrawToBare);
    printFigure("withdraw -> discovery report", rounds, &Round::withdrawToReport);

    std::vector<double> addedOnAnnounce;
    std::vector<double> addedOnWithdraw;
    for (const Round& round : rounds) {
        // The per-round difference between the report and the bare event is the share the client
        // adds.
        addedOnAnnounce.push_back(round.announceToReport - round.announceToBare);
        addedOnWithdraw.push_back(round.withdrawToReport - round.withdrawToBare);
    }
    std::printf("client's own share (report - bare): announce median %.1f ms (max %.1f), withdraw median %.1f ms (max %.1f); "
                "change delay %d ms\n",
        median(addedOnAnnounce), *std::max_element(addedOnAnnounce.begin(), addedOnAnnounce.end()),
        median(addedOnWithdraw), *std::max_element(addedOnWithdraw.begin(), addedOnWithdraw.end()),
        Pelmora::Discovery::changeReportDelayMs);

    // The discovery is destroyed and the browser stopped while the JUCE initialiser is still
    // alive.
    discovery.reset();
    browser.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else {
            // Any other argument, or a --rounds without a value, prints the usage and exits with
            // 2.
            std::fprintf(stderr, "usage: discovery_bench [--rounds N]\n");
            return 2;
        }
    }

    const std::string script = PELMORA_DNSSD_ENV_SCRIPT;
    // The environment script gets a name and this process's id; if it fails, no rounds run.
    if (std::system(("bash " + script + " start discovery-bench " + std::to_string(getpid())).c_str()) != 0) {
        std::fprintf(stderr, "discovery_bench: the DNS-SD environment did not start (run as root)\n");
        return 1;
    }
    const int result = runRounds(rounds);
    // Objects registered with DeletedAtShutdown are deleted before the DNS-SD environment is
    // stopped.
    Pelmora::DeletedAtShutdown::deleteAll();
    // The stop runs even when a round failed, and its result is ignored.
    std::system(("bash " + script + " stop discovery-bench").c_str());
    return result;
}
