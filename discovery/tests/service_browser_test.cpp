/*
 * Drives Bonjour::ServiceBrowser against FakeDnsSd, which records each browse operation the
 * browser starts and lets a test queue replies on it. SetUp always starts a search, so every test
 * begins with one browse already running. A test queues add, remove or error replies on that
 * browse, then deliver() waits until the fake has handed them to the browser. Only then does it
 * check the service list and the delegate's event log. The cases cover duplicate and unknown
 * instances, exact byte matching of keys, restarting and stopping a search, error and nameless
 * replies, and a stop issued from inside a callback.
 */
#include "Bonjour/Service.h"
#include "Bonjour/ServiceBrowser.h"
#include "DiscoveryTesting.h"
#include "FakeDnsSd.h"
#include "RecordingDelegates.h"

#include <gtest/gtest.h>

namespace DiscoveryTest {
namespace {

using Kind = FakeOperation::Kind;
using Events = std::vector<std::string>;

class ServiceBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The browse operation must exist before any test queues replies on it, so SetUp waits for
        // the fake to record it and aborts the test if it never appears.
        browser = std::make_unique<Bonjour::ServiceBrowser>();
        browser->setDelegate(&delegate);
        browser->searchForServices("_nebu-synth._tcp", "local.");
        browse = fake.waitForOperation(Kind::browse);
        ASSERT_NE(browse, nullptr);
    }

    // Destroys the browser while the fake and delegate it talks to still exist.
    void TearDown() override { browser.reset(); }

    void deliver()
    {
        // A fatal assertion inside a helper only returns from deliver; the calling test keeps
        // running after a failed delivery.
        ASSERT_TRUE(fake.waitUntilDelivered());
    }

    FakeDnsSd fake;
    RecordingBrowserDelegate delegate;
    std::unique_ptr<Bonjour::ServiceBrowser> browser;
    // Not owned; the fake's record of the current browse, on which replies are queued.
    FakeOperation* browse = nullptr;
};

TEST_F(ServiceBrowserTest, BrowsesTheGivenTypeOnEveryInterface)
{
    EXPECT_EQ(browse->type, "_nebu-synth._tcp");
    EXPECT_EQ(browse->domain, "local.");
    // Flags 0 and interface index 0 mean a plain browse on every interface.
    EXPECT_EQ(browse->flags, 0u);
    EXPECT_EQ(browse->interfaceIndex, 0u);
    EXPECT_TRUE(browser->isSearching());
    EXPECT_EQ(delegate.log.snapshot(), Events({ "willSearch" }));
}

TEST_F(ServiceBrowserTest, InstanceAddedTwiceIsHeldOnceAndRemovedAfterTwoRemovals)
{
    // Two adds of one name yield one list entry with an instance count of 2 and a single found
    // event.
    fake.add(browse, "Nebu marivelle A", true);
    fake.add(browse, "Nebu marivelle A");
    deliver();
    EXPECT_EQ(browser->getNumServices(), 1u);
    // The stored type carries a trailing dot even though the search was started without one.
    Bonjour::Service* service = browser->findService("Nebu marivelle A", "_nebu-synth._tcp.", "local.");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->getInstanceCount(), 2);

    // The first removal only lowers the count from 2 to 1, so the entry stays and no removed event
    // is logged.
    fake.remove(browse, "Nebu marivelle A");
    deliver();
    EXPECT_EQ(browser->getNumServices(), 1u);
    EXPECT_EQ(delegate.log.count("removed:Nebu marivelle A"), 0);

    fake.remove(browse, "Nebu marivelle A");
    deliver();
    EXPECT_EQ(browser->getNumServices(), 0u);
    EXPECT_EQ(delegate.log.snapshot(), Events({ "willSearch", "found:Nebu marivelle A+", "removed:Nebu marivelle A" }));
}

TEST_F(ServiceBrowserTest, RemovalOfUnknownInstanceIsReportedWithoutFindAndLeavesListUnchanged)
{
    fake.add(browse, "Known");
    // A removal for a name never added still reaches the delegate but neither adds to nor deletes
    // from the list.
    fake.remove(browse, "Stranger");
    deliver();
    EXPECT_EQ(delegate.log.snapshot(), Events({ "willSearch", "found:Known", "removed:Stranger" }));
    EXPECT_EQ(browser->getNumServices(), 1u);
    EXPECT_EQ(browser->findService("Stranger", "_nebu-synth._tcp.", "local."), nullptr);
}

TEST_F(ServiceBrowserTest, NamesTypesAndDomainsAreComparedByteForByte)
{
    fake.add(browse, "Nebu marivelle");
    fake.add(browse, "nebu marivelle");
    // A raw reply whose domain differs only in case, giving three entries that differ only by case
    // in name or domain.
    fake.browseReply(browse, kDNSServiceFlagsAdd, "Nebu marivelle", "_nebu-synth._tcp.", "LOCAL.");
    deliver();
    EXPECT_EQ(browser->getNumServices(), 3u);
    EXPECT_NE(browser->findService("nebu marivelle", "_nebu-synth._tcp.", "local."), nullptr);
    EXPECT_NE(browser->findService("Nebu marivelle", "_nebu-synth._tcp.", "LOCAL."), nullptr);
    // The type without its trailing dot is a different key, so this lookup fails.
    EXPECT_EQ(browser->findService("Nebu marivelle", "_nebu-synth._tcp", "local."), nullptr);
}

TEST_F(ServiceBrowserTest, NewSearchEmptiesListSilentlyAndDropsRepliesOfTheOldOne)
{
    fake.add(browse, "Old");
    deliver();
    FakeOperation* oldBrowse = browse;

    // Restarting empties the list at once without removed events and releases the old browse
    // operation.
    browser->searchForServices("_nebu-synth._tcp", "local.");
    EXPECT_EQ(browser->getNumServices(), 0u);
    EXPECT_TRUE(waitUntil([&] { return fake.isDeallocated(oldBrowse); }, 5000ms));

    FakeOperation* newBrowse = fake.waitForOperation(Kind::browse);
    ASSERT_NE(newBrowse, nullptr);
    ASSERT_NE(newBrowse, oldBrowse);
    fake.add(newBrowse, "New");
    deliver();
    // No removed:Old appears between the two searches.
    EXPECT_EQ(delegate.log.snapshot(), Events({ "willSearch", "found:Old", "willSearch", "found:New" }));
}

TEST_F(ServiceBrowserTest, StopNotifiesOnlyWhenSearching)
{
    // The second stop finds no search running and adds no second didStopSearch.
    browser->stop();
    browser->stop();
    EXPECT_FALSE(browser->isSearching());
    EXPECT_EQ(delegate.log.snapshot(), Events({ "willSearch", "didStopSearch" }));
    EXPECT_TRUE(waitUntil([&] { return fake.isDeallocated(browse); }, 5000ms));
}

TEST_F(ServiceBrowserTest, ErrorReplyWithoutNamesReportsDidNotSearchAndKeepsBrowsing)
{
    // An error reply with no names yields didNotSearch but leaves the same browse running, so the
    // next add on it still arrives.
    fake.browseError(browse, kDNSServiceErr_Unknown);
    deliver();
    fake.add(browse, "After error");
    deliver();
    EXPECT_EQ(delegate.log.snapshot(), Events({ "willSearch", "didNotSearch", "found:After error" }));
}

TEST_F(ServiceBrowserTest, ReplyWithoutNamesIsDropped)
{
    fake.queue(browse, [](FakeOperation& operation) {
        // Calls the browser's callback directly with a null instance name and domain; the browser
        // must drop it without a list entry or delegate call.
        operation.browseReply(reinterpret_cast<DNSServiceRef>(&operation), kDNSServiceFlagsAdd, 0,
            kDNSServiceErr_NoError, nullptr, "_nebu-synth._tcp.", nullptr, operation.context);
    });
    deliver();
    EXPECT_EQ(browser->getNumServices(), 0u);
    EXPECT_EQ(delegate.log.snapshot(), Events({ "willSearch" }));
}

// The owner lets go of the browse from inside its own reply: the operation
// must outlive that reply (the fake fails the test otherwise).
TEST_F(ServiceBrowserTest, BrowseStoppedFromItsOwnReplyIsDestroyedAfterTheReply)
{
    struct StoppingDelegate : RecordingBrowserDelegate {
        void didFindService(Bonjour::ServiceBrowser* owner, Bonjour::Service* service, bool moreComing) override
        {
            RecordingBrowserDelegate::didFindService(owner, service, moreComing);
            // Stopping here, inside the first found callback, must end the search before the reply
            // queued behind this one is handled.
            owner->stop();
        }
    } stopping;
    browser->setDelegate(&stopping);

    fake.add(browse, "Trigger");
    // Queued in the same delivery as Trigger; after the stop it must never reach the delegate.
    fake.add(browse, "Never seen");
    deliver();
    EXPECT_TRUE(waitUntil([&] { return fake.isDeallocated(browse); }, 5000ms));
    // The log starts at found because this replacement delegate never saw willSearch.
    EXPECT_EQ(stopping.log.snapshot(), Events({ "found:Trigger", "didStopSearch" }));
    // Detaches the local delegate before it goes out of scope, since the browser lives on until
    // TearDown.
    browser->setDelegate(nullptr);
}

} // namespace
} // namespace DiscoveryTest
