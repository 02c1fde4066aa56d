/*
 * Drives Pelmora::NetworkDiscovery against FakeDnsSd. Each test plays browse and resolve replies
 * into the fake, pumps the message loop the discovery reports on, and checks the recorded reports.
 * SetUp starts a discovery and waits for its browse, so each test begins with a live browse
 * operation. The fake is declared first, so it is destroyed last, after the discovery, and its
 * destructor then checks that every operation was deallocated. Most checks look only at the latest
 * report.
 */
#include "DiscoveryTesting.h"
#include "FakeDnsSd.h"
#include "NetworkDiscovery.h"

#include <gtest/gtest.h>

#include <chrono>

namespace DiscoveryTest {
namespace {

using Kind = FakeOperation::Kind;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

// One devicesChanged call, kept as parallel vectors: hosts[i] and ports[i] belong to names[i].
struct Report {
    Names names;
    std::vector<std::string> hosts;
    std::vector<std::uint16_t> ports;
    int numUnresolved = 0;
    Clock::time_point at;
};

// Reports come on the message thread, which is the test's own.
class RecordingDiscoveryDelegate : public Pelmora::NetworkDiscovery::Delegate {
public:
    void devicesChanged(const std::vector<Bonjour::Service*>& devices, int numUnresolved) override
    {
        Report report;
        for (Bonjour::Service* device : devices) {
            report.names.push_back(device->getName());
            report.hosts.push_back(device->getHost());
            report.ports.push_back(device->getPort());
        }
        report.numUnresolved = numUnresolved;
        // Stamped on arrival, so delays can be measured against the fake's delivery times.
        report.at = Clock::now();
        reports.push_back(report);
    }

    std::vector<Report> reports;
};

class NetworkDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { start(std::make_unique<Pelmora::NetworkDiscovery>()); }

    void start(std::unique_ptr<Pelmora::NetworkDiscovery> started)
    {
        discovery = std::move(started);
        discovery->setDelegate(&delegate);
        // Each discovery starts one browse, and waitForOperation returns the first live one. After
        // restartWith that is the new discovery's browse, because the old operations are all
        // deallocated by then.
        browse = fake.waitForOperation(Kind::browse);
        ASSERT_NE(browse, nullptr);
    }

    // A discovery whose resolves give up and are tried again after the given
    // times; the one SetUp made goes first.
    void restartWith(int resolveTimeoutMs, int resolveRetryIntervalMs)
    {
        // The old discovery must let go of every operation before the new one starts; otherwise
        // start could pick up the old browse. Its reports are cleared as well.
        discovery.reset();
        ASSERT_TRUE(waitUntil([&] { return fake.countLiveOperations() == 0; }, 5000ms));
        delegate.reports.clear();
        start(std::make_unique<Pelmora::NetworkDiscovery>(
            Pelmora::NetworkDiscovery::Timing { resolveTimeoutMs, resolveRetryIntervalMs }));
    }

    // The resolve started after the given number of earlier ones for the name.
    FakeOperation* nextResolveOf(const std::string& name, int earlier)
    {
        // The count includes ended resolves, so earlier = 1 waits for the second resolve ever
        // started. resolveOf then returns the first live one, which is the new one once the
        // earlier one has been deallocated.
        if (!pumpMessagesUntil([&] { return fake.countOperations(Kind::resolve, name) > earlier; }, 10000ms))
            return nullptr;
        return resolveOf(name);
    }

    void TearDown() override { discovery.reset(); }

    FakeOperation* resolveOf(const std::string& name, int index = 0)
    {
        return fake.waitForOperation(Kind::resolve, name, index);
    }

    void findAndResolve(const std::string& name, const std::string& host, std::uint16_t port = 50000)
    {
        // The discovery starts the resolve in reaction to the add, so resolveOf waits for it
        // before the reply is queued.
        fake.add(browse, name);
        FakeOperation* resolve = resolveOf(name);
        ASSERT_NE(resolve, nullptr);
        fake.resolveReply(resolve, host, port);
    }

    bool waitForReport(const std::function<bool(const Report&)>& matches, std::chrono::milliseconds timeoutMs = 5000ms)
    {
        // Only the latest report is tested, so a condition met by an earlier report and undone
        // since does not count.
        return pumpMessagesUntil([&] { return !delegate.reports.empty() && matches(delegate.reports.back()); },
            timeoutMs);
    }

    const Report& lastReport() const { return delegate.reports.back(); }

    FakeDnsSd fake;
    RecordingDiscoveryDelegate delegate;
    std::unique_ptr<Pelmora::NetworkDiscovery> discovery;
    FakeOperation* browse = nullptr;
};

TEST_F(NetworkDiscoveryTest, BrowsesTheInstrumentTypeAndReportsNothingWhileNothingIsFound)
{
    EXPECT_EQ(browse->type, "_nebu-synth._tcp");
    EXPECT_EQ(browse->domain, "local.");
    EXPECT_EQ(browse->flags, 0u);
    EXPECT_EQ(browse->interfaceIndex, 0u);
    // 400 ms is well beyond the report delay that the burst test measures, so a report would have
    // come by then.
    pumpMessagesFor(400ms);
    EXPECT_TRUE(delegate.reports.empty());
}

TEST_F(NetworkDiscoveryTest, ResolvedInstrumentIsReportedWithHostAndPort)
{
    findAndResolve("Nebu marivelle 1", "nebu-sim-2.local.", 50000);
    ASSERT_TRUE(waitForReport([](const Report& report) { return !report.names.empty(); }));

    FakeOperation* resolve = resolveOf("Nebu marivelle 1");
    ASSERT_NE(resolve, nullptr);
    EXPECT_EQ(resolve->type, "_nebu-synth._tcp.");
    EXPECT_EQ(resolve->domain, "local.");
    EXPECT_EQ(lastReport().names, Names({ "Nebu marivelle 1" }));
    EXPECT_EQ(lastReport().hosts, std::vector<std::string>({ "nebu-sim-2.local." }));
    EXPECT_EQ(lastReport().ports, std::vector<std::uint16_t>({ 50000 }));
    EXPECT_EQ(lastReport().numUnresolved, 0);
    EXPECT_EQ(discovery->getReportedServices().size(), 1u);
}

TEST_F(NetworkDiscoveryTest, EveryFoundInstanceCountsAsUnresolvedUntilItsResolveAnswers)
{
    fake.add(browse, "Studio speaker");
    fake.add(browse, "Nebu marivelle 2");
    // Found but unresolved instances are counted whatever their name. "Studio speaker" counts here
    // but is never listed.
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.numUnresolved == 2; }));
    EXPECT_TRUE(lastReport().names.empty());

    FakeOperation* speaker = resolveOf("Studio speaker");
    FakeOperation* instrument = resolveOf("Nebu marivelle 2");
    ASSERT_NE(speaker, nullptr);
    ASSERT_NE(instrument, nullptr);
    fake.resolveReply(instrument, "nebu-sim-2.local.", 50000);
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.numUnresolved == 1; }));
    EXPECT_EQ(lastReport().names, Names({ "Nebu marivelle 2" }));

    // Resolving the speaker lowers the count but adds no name, because the name lacks the prefix.
    fake.resolveReply(speaker, "speaker.local.", 80);
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.numUnresolved == 0; }));
    EXPECT_EQ(lastReport().names, Names({ "Nebu marivelle 2" }));
}

TEST_F(NetworkDiscoveryTest, OnlyNamesStartingWithThePrefixAreReportedCaseSensitively)
{
    struct Case {
        const char* name;
        bool reported;
    };
    // Only names beginning exactly with "Nebu marivelle" are reported. Any suffix is allowed, but
    // a difference in case, a leading space or a shorter name is not.
    const Case cases[] = {
        { "Nebu marivelle", true },
        { "Nebu marivelle 2 (Studio)", true },
        { "Nebu marivellex", true },
        { "nebu marivelle", false },
        { "Nebu Marivelle", false },
        { "NEBU MARIVELLE", false },
        { " Nebu marivelle", false },
        { "Nebu mariv", false },
        { "Other synth", false },
    };

    Names expected;
    for (const Case& entry : cases) {
        findAndResolve(entry.name, "host.local.");
        if (entry.reported)
            expected.push_back(entry.name);
    }
    // Names are compared as vectors, so they must come in the order they were found.
    ASSERT_TRUE(waitForReport([&](const Report& report) { return report.numUnresolved == 0 && report.names == expected; }))
        << "last report lists " << ::testing::PrintToString(delegate.reports.empty() ? Names {} : lastReport().names);
}

TEST_F(NetworkDiscoveryTest, BurstOfChangesIsReportedOnceAfterTheDelay)
{
    Names burst;
    for (int i = 0; i < 5; ++i)
        burst.push_back("Nebu marivelle burst " + std::to_string(i));
    // All five adds come in one delivery, so the discovery sees them at nearly the same instant.
    fake.addAtOnce(browse, burst);
    ASSERT_TRUE(fake.waitUntilDelivered());
    const Clock::time_point lastChange = fake.lastDeliveryTime();

    ASSERT_TRUE(waitForReport([](const Report&) { return true; }));
    pumpMessagesFor(400ms);
    // One report for the whole burst, still counting all five as unresolved, because no resolve
    // has answered yet.
    ASSERT_EQ(delegate.reports.size(), 1u);
    EXPECT_EQ(lastReport().numUnresolved, 5);
    // The delay runs from the last change; a little slack for the moment
    // the fake notes the delivery, just after the discovery's timer start.
    EXPECT_GE(lastReport().at - lastChange, std::chrono::milliseconds(95));
}

TEST_F(NetworkDiscoveryTest, InstanceAnnouncedTwiceIsResolvedOnceAndGoneAfterTwoRemovals)
{
    // The name is added twice before any resolve, so it should be resolved once and need two
    // removals before it goes.
    fake.add(browse, "Nebu marivelle twice");
    findAndResolve("Nebu marivelle twice", "twice.local.");
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.names.size() == 1; }));
    EXPECT_EQ(fake.countOperations(Kind::resolve), 1);
    FakeOperation* resolve = resolveOf("Nebu marivelle twice");

    fake.remove(browse, "Nebu marivelle twice");
    ASSERT_TRUE(fake.waitUntilDelivered());
    // One removal of two adds leaves the resolve running.
    EXPECT_FALSE(fake.isDeallocated(resolve));

    fake.remove(browse, "Nebu marivelle twice");
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.names.empty(); }));
    EXPECT_TRUE(waitUntil([&] { return fake.isDeallocated(resolve); }, 5000ms));
}

// The reported list may be read until the next report: a withdrawn
// instrument stays readable (stopped) until then, and is freed after.
TEST_F(NetworkDiscoveryTest, WithdrawnInstrumentStaysReadableUntilTheNextReport)
{
    findAndResolve("Nebu marivelle going", "going.local.");
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.names.size() == 1; }));
    Bonjour::Service* reported = discovery->getReportedServices().at(0);
    std::weak_ptr<Bonjour::Service> watch = reported->weak_from_this();
    FakeOperation* resolve = resolveOf("Nebu marivelle going");

    // Neither waitUntilDelivered nor waitUntil pumps messages, so no report can arrive before the
    // checks below. The withdrawn Service must still be alive and keep its host.
    const auto reportsBefore = delegate.reports.size();
    fake.remove(browse, "Nebu marivelle going");
    ASSERT_TRUE(fake.waitUntilDelivered());
    EXPECT_TRUE(waitUntil([&] { return fake.isDeallocated(resolve); }, 5000ms));
    ASSERT_EQ(delegate.reports.size(), reportsBefore) << "the message loop has not run since the removal";
    // The weak_ptr shows whether the service object still exists without keeping it alive.
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(discovery->getReportedServices().at(0)->getHost(), "going.local.");

    ASSERT_TRUE(waitForReport([](const Report& report) { return report.names.empty(); }));
    EXPECT_TRUE(discovery->getReportedServices().empty());
    EXPECT_TRUE(watch.expired());
}

TEST_F(NetworkDiscoveryTest, UnansweredResolveStopsCountingAfterTheLimit)
{
    const auto found = Clock::now();
    fake.add(browse, "Nebu marivelle silent");
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.numUnresolved == 1; }));
    FakeOperation* resolve = resolveOf("Nebu marivelle silent");
    ASSERT_NE(resolve, nullptr);

    // No resolve reply is ever sent, so the count drops only when the discovery gives up. The
    // check below expects that no sooner than five seconds after the add.
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.numUnresolved == 0; }, 20000ms));
    EXPECT_GE(lastReport().at - found, std::chrono::milliseconds(5000));
    EXPECT_TRUE(lastReport().names.empty());
    EXPECT_TRUE(waitUntil([&] { return fake.isDeallocated(resolve); }, 5000ms));
}

TEST_F(NetworkDiscoveryTest, GivenUpResolveIsTriedAgainOneAtATimeUntilItAnswers)
{
    // A 300 ms give-up time and a 300 ms retry interval keep each cycle short.
    restartWith(300, 300);
    const std::string name = "Nebu marivelle slow";
    fake.add(browse, name);
    FakeOperation* first = resolveOf(name);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.numUnresolved == 1; }));
    // Given up: the instance no longer counts, and its resolve has ended.
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.numUnresolved == 0; }));
    ASSERT_TRUE(waitUntil([&] { return fake.isDeallocated(first); }, 5000ms));

    // earlier = 1 waits for the second resolve of the name, which is the retry.
    FakeOperation* retry = nextResolveOf(name, 1);
    ASSERT_NE(retry, nullptr);
    fake.resolveReply(retry, "slow.local.", 50000);
    ASSERT_TRUE(waitForReport([&](const Report& report) { return report.names == Names({ name }); }));
    EXPECT_EQ(lastReport().numUnresolved, 0);

    // Resolved: nothing is tried any more.
    const int resolves = fake.countOperations(Kind::resolve, name);
    // A second of pumping covers several 300 ms retry intervals, and the count must not rise
    // during it.
    pumpMessagesFor(1000ms);
    EXPECT_EQ(fake.countOperations(Kind::resolve, name), resolves);
}

TEST_F(NetworkDiscoveryTest, GivenUpInstanceReportedAgainIsResolvedAgainAtOnce)
{
    // A 600000 ms retry interval cannot fire during the test, so any second resolve must come from
    // the new add.
    restartWith(300, 600000);
    const std::string name = "Nebu marivelle late";
    fake.add(browse, name);
    FakeOperation* first = resolveOf(name);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(waitUntil([&] { return fake.isDeallocated(first); }, 5000ms));

    fake.add(browse, name);
    FakeOperation* again = nextResolveOf(name, 1);
    ASSERT_NE(again, nullptr);
    // A report while it runs starts no second resolve.
    fake.add(browse, name);
    ASSERT_TRUE(fake.waitUntilDelivered());
    // Two resolves were ever started: the given-up first one and the running one. The third add
    // started none.
    EXPECT_EQ(fake.countOperations(Kind::resolve, name), 2);
    fake.resolveReply(again, "late.local.", 50000);
    ASSERT_TRUE(waitForReport([&](const Report& report) { return report.names == Names({ name }); }));
}

TEST_F(NetworkDiscoveryTest, FailedResolveKeepsCountingAndPrintsTheError)
{
    fake.add(browse, "Nebu marivelle failing");
    FakeOperation* resolve = resolveOf("Nebu marivelle failing");
    ASSERT_NE(resolve, nullptr);

    ::testing::internal::CaptureStdout();
    fake.resolveError(resolve, kDNSServiceErr_NoSuchRecord);
    ASSERT_TRUE(fake.waitUntilDelivered());
    // The discovery prints a line to stdout for a failed resolve, carrying the code of the error
    // queued above.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "DNSServiceResolve Error #-65554\n");
    // A failed resolve is not given up, so the instance still counts as unresolved.
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.numUnresolved == 1; }));
}

TEST_F(NetworkDiscoveryTest, InstanceRemovedAndFoundAgainIsResolvedAgain)
{
    findAndResolve("Nebu marivelle back", "first.local.");
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.names.size() == 1; }));
    fake.remove(browse, "Nebu marivelle back");
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.names.empty(); }));

    fake.add(browse, "Nebu marivelle back");
    FakeOperation* second = resolveOf("Nebu marivelle back");
    ASSERT_NE(second, nullptr);
    // The removal ended the first resolve, and the new add started a fresh one instead of reusing
    // the old result; the new host proves it.
    EXPECT_EQ(fake.countOperations(Kind::resolve, "Nebu marivelle back"), 2);
    fake.resolveReply(second, "second.local.", 50000);
    ASSERT_TRUE(waitForReport([](const Report& report) { return report.hosts == std::vector<std::string>({ "second.local." }); }));
}

TEST_F(NetworkDiscoveryTest, WithoutDelegateTheListIsStillRebuilt)
{
    discovery->setDelegate(nullptr);
    findAndResolve("Nebu marivelle quiet", "quiet.local.");
    // With no delegate, readiness is polled through getReportedServices.
    ASSERT_TRUE(pumpMessagesUntil([&] { return discovery->getReportedServices().size() == 1; }, 5000ms));
    EXPECT_TRUE(delegate.reports.empty());
}

TEST_F(NetworkDiscoveryTest, DestructionStopsEveryOperationAndNoReportFollows)
{
    findAndResolve("Nebu marivelle last", "last.local.");
    // Leaves one resolved instance and one whose resolve is still running, so destruction has to
    // end operations in both states as well as the browse.
    fake.add(browse, "Nebu marivelle pending");
    ASSERT_TRUE(fake.waitUntilDelivered());

    discovery.reset();
    EXPECT_TRUE(waitUntil([&] { return fake.countLiveOperations() == 0; }, 5000ms));
    // Pumping after destruction shows that no report was queued to arrive later.
    pumpMessagesFor(300ms);
    EXPECT_TRUE(delegate.reports.empty());
}

} // namespace
} // namespace DiscoveryTest
