/*
 * Checks that discovery stays quiet and empty when DNS-SD cannot be used. Each test runs twice:
 * once with the library's function table swapped for the unavailable set, and once on the
 * installed platform library. In both runs, NetworkDiscovery and the lower-level ServiceBrowser
 * and Service must print one line to standard error per operation they try to start. They must
 * never report a device or a resolved address.
 */
#include "Bonjour/DnsSdLibrary.h"
#include "Bonjour/Service.h"
#include "Bonjour/ServiceBrowser.h"
#include "DiscoveryTesting.h"
#include "NetworkDiscovery.h"
#include "RecordingDelegates.h"

#include <gtest/gtest.h>

namespace DiscoveryTest {
namespace {

using Events = std::vector<std::string>;

// Counts devicesChanged calls so a test can assert that discovery never reported anything.
class CountingDiscoveryDelegate : public Pelmora::NetworkDiscovery::Delegate {
public:
    void devicesChanged(const std::vector<Bonjour::Service*>&, int) override { ++reports; }
    int reports = 0;
};

// Without a DNS-SD library, or with one that reaches no daemon, every
// operation fails with one line on standard error, nothing is ever found and
// nothing is reported.
class NoDnsSdServiceTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // false swaps in the unavailable function set; true needs the installed library and stops
        // the test in SetUp if it is not loaded.
        if (!GetParam())
            Bonjour::DnsSdLibrary::setFunctionsForTesting(&Bonjour::DnsSdLibrary::unavailableFunctions());
        else
            ASSERT_TRUE(Bonjour::DnsSdLibrary::isPlatformLibraryLoaded()) << "libdns_sd.so.1 is not installed";
    }

    // Runs after every test, including the true case where nothing was swapped, so no override
    // carries into the next test.
    void TearDown() override { Bonjour::DnsSdLibrary::setFunctionsForTesting(nullptr); }
};

TEST_P(NoDnsSdServiceTest, NetworkDiscoveryFindsNothingAndSaysSoOnce)
{
    CountingDiscoveryDelegate delegate;
    ::testing::internal::CaptureStderr();
    // Only construction and setDelegate run inside the capture, so the single expected line must
    // come from starting discovery there.
    auto discovery = std::make_unique<Pelmora::NetworkDiscovery>();
    discovery->setDelegate(&delegate);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mDNS service is not available.\n");

    // Half a second of message pumping gives any late callback time to arrive before asserting
    // nothing was reported.
    pumpMessagesFor(500ms);
    EXPECT_EQ(delegate.reports, 0);
    EXPECT_TRUE(discovery->getReportedServices().empty());
    discovery.reset();
}

TEST_P(NoDnsSdServiceTest, EveryOperationFailsWithItsOwnLineAndNoReply)
{
    RecordingBrowserDelegate browserDelegate;
    RecordingServiceDelegate serviceDelegate;
    Bonjour::ServiceBrowser browser;
    browser.setDelegate(&browserDelegate);
    Bonjour::Service service("local.", "_nebu-synth._tcp", "Nebu marivelle offline", 50000);
    service.setDelegate(&serviceDelegate);

    ::testing::internal::CaptureStderr();
    // Browse, resolve and publish each fail separately: three starts, three identical lines.
    browser.searchForServices("_nebu-synth._tcp", "local.");
    service.resolveWithTimeout(100);
    service.publish(0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "mDNS service is not available.\nmDNS service is not available.\nmDNS service is not available.\n");

    // No resolve can start, so the blocking wait ends false.
    EXPECT_FALSE(service.resolveAndWait(200));
    browser.stop();
    service.stop();
    // Only the start and stop notifications appear; no found, resolved or failure callbacks come
    // through.
    EXPECT_EQ(browserDelegate.log.snapshot(), Events({ "willSearch", "didStopSearch" }));
    EXPECT_EQ(serviceDelegate.log.snapshot(),
        Events({ "willPublish:Nebu marivelle offline", "didStop:Nebu marivelle offline" }));
}

// Names the two runs Missing (false) and WithoutDaemon (true).
INSTANTIATE_TEST_SUITE_P(Library, NoDnsSdServiceTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "WithoutDaemon" : "Missing"; });

} // namespace
} // namespace DiscoveryTest
