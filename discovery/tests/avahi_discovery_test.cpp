#include "Bonjour/Service.h"
#include "DiscoveryTesting.h"
#include "NetworkDiscovery.h"
#include "RecordingDelegates.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>

// Against the real avahi-daemon of the test environment (scripts/dnssd-env.sh),
// whose address records name nebu-sim-N.local at 127.0.0.N. Other tests and
// other build trees may announce at the same time: every instance name here
// is unique, and reports are searched for these names only.

namespace DiscoveryTest {
namespace {

constexpr std::uint16_t instrumentPort = 50000;
// Avahi announces after about a second of probing; removals take about as long.
constexpr std::chrono::milliseconds announceTimeoutMs{20000};

// Unique across processes and within one; an instance name is at most 63 bytes.
std::string uniqueName(const std::string& start)
{
    static int counter = 0;
    return start + " " + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

struct Seen {
    std::string host;
    std::uint16_t port = 0;
};

// Keeps, per report, what it said of every device.
class ReportLog : public Pelmora::NetworkDiscovery::Delegate {
public:
    void devicesChanged(const std::vector<Bonjour::Service*>& devices, int) override
    {
        std::map<std::string, Seen> report;
        for (Bonjour::Service* device : devices)
            report[device->getName()] = { device->getHost(), device->getPort() };
        reports.push_back(report);
        for (const auto& entry : report)
            everReported.push_back(entry.first);
    }

    bool lastReportHas(const std::string& name) const
    {
        return !reports.empty() && reports.back().count(name) != 0;
    }

    Seen lastReportOf(const std::string& name) const { return reports.back().at(name); }

    bool wasEverReported(const std::string& name) const
    {
        return std::find(everReported.begin(), everReported.end(), name) != everReported.end();
    }

    std::vector<std::map<std::string, Seen>> reports;
    std::vector<std::string> everReported;
};

// An announcement as the simulated instrument makes it, through our wrapper.
class Announcement {
public:
    Announcement(const std::string& name, const std::string& host)
        : service("local.", "_nebu-synth._tcp", name, instrumentPort)
    {
        service.setHost(host);
        service.setDelegate(&delegate);
        service.publish(0);
    }

    bool waitUntilPublished()
    {
        return waitUntil([this] { return delegate.log.count("didPublish:" + service.getName()) == 1; }, announceTimeoutMs);
    }

    void withdraw() { service.stop(); }

    RecordingServiceDelegate delegate;
    Bonjour::Service service;
};

class AvahiDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        discovery = std::make_unique<Pelmora::NetworkDiscovery>();
        discovery->setDelegate(&log);
    }

    void TearDown() override { discovery.reset(); }

    bool waitUntilReported(const std::string& name)
    {
        return pumpMessagesUntil([&] { return log.lastReportHas(name); }, announceTimeoutMs);
    }

    ReportLog log;
    std::unique_ptr<Pelmora::NetworkDiscovery> discovery;
};

TEST_F(AvahiDiscoveryTest, InstrumentIsReportedWithItsHostAndPortAndItsRemovalToo)
{
    const std::string instrumentName = uniqueName("Nebu marivelle");
    const std::string otherName = uniqueName("Mixing desk");
    Announcement instrument(instrumentName, "nebu-sim-2.local");
    Announcement other(otherName, "nebu-sim-3.local");
    ASSERT_TRUE(instrument.waitUntilPublished());
    ASSERT_TRUE(other.waitUntilPublished());

    ASSERT_TRUE(waitUntilReported(instrumentName));
    const Seen seen = log.lastReportOf(instrumentName);
    EXPECT_EQ(seen.port, instrumentPort);
    EXPECT_TRUE(seen.host == "nebu-sim-2.local" || seen.host == "nebu-sim-2.local.") << seen.host;
    EXPECT_EQ(addressOf(seen.host), "127.0.0.2");

    instrument.withdraw();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !log.lastReportHas(instrumentName); }, announceTimeoutMs));
    EXPECT_FALSE(log.wasEverReported(otherName));
}

TEST_F(AvahiDiscoveryTest, TwoInstrumentsAreReportedWithTheirOwnHosts)
{
    const std::string firstName = uniqueName("Nebu marivelle first");
    const std::string secondName = uniqueName("Nebu marivelle second");
    Announcement first(firstName, "nebu-sim-2.local");
    Announcement second(secondName, "nebu-sim-3.local");

    ASSERT_TRUE(pumpMessagesUntil([&] { return log.lastReportHas(firstName) && log.lastReportHas(secondName); },
        announceTimeoutMs));
    EXPECT_EQ(addressOf(log.lastReportOf(firstName).host), "127.0.0.2");
    EXPECT_EQ(addressOf(log.lastReportOf(secondName).host), "127.0.0.3");
}

} // namespace
} // namespace DiscoveryTest
