/*
 * Exercises Bonjour::Service resolving and publishing through FakeDnsSd. A test calls
 * resolveWithTimeout, resolveAndWait, publish or stop, then waits for the fake to record the
 * resolve or registration operation and checks the arguments it started with. It then queues
 * replies and compares the service's fields and the delegate's event log. Resolve cases cover
 * replies, the no-restart rule, error replies, the time limit both unanswered and answered,
 * blocking waits and stop. Publish cases run over host, TXT record and flags, checking the
 * registration arguments and a success-then-conflict reply.
 */
#include "Bonjour/Service.h"
#include "DiscoveryTesting.h"
#include "FakeDnsSd.h"
#include "RecordingDelegates.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>

namespace DiscoveryTest {
namespace {

using Kind = FakeOperation::Kind;
using Events = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Passed to resolveWithTimeout for a resolve with no time limit.
constexpr int noLimit = -1;

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { service.setDelegate(&delegate); }
    // Ends any operation still open while the fake and delegate it reports to still exist.
    void TearDown() override { service.stop(); }

    FakeDnsSd fake;
    RecordingServiceDelegate delegate;
    Bonjour::Service service { "local.", "_nebu-synth._tcp.", "Nebu marivelle R" };
};

TEST_F(ServiceTest, ResolveReplyFillsHostPortAndTxtRecord)
{
    service.resolveWithTimeout(noLimit);
    FakeOperation* resolve = fake.waitForOperation(Kind::resolve);
    ASSERT_NE(resolve, nullptr);
    EXPECT_EQ(resolve->name, "Nebu marivelle R");
    EXPECT_EQ(resolve->type, "_nebu-synth._tcp.");
    EXPECT_EQ(resolve->domain, "local.");
    EXPECT_EQ(resolve->flags, 0u);
    EXPECT_EQ(resolve->interfaceIndex, 0u);
    EXPECT_FALSE(service.isResolved());
    EXPECT_TRUE(service.isAwaitingResolve());

    // TXT data is one length-prefixed string: length 3, then the bytes a=b.
    fake.resolveReply(resolve, "nebu-sim-2.local.", 50000, Bytes { 3, 'a', '=', 'b' });
    // The reply is already queued, so this wait returns true once it is delivered, with no second
    // resolve started.
    EXPECT_TRUE(service.resolveAndWait(5000));
    EXPECT_EQ(service.getHost(), "nebu-sim-2.local.");
    EXPECT_EQ(service.getPort(), 50000);
    EXPECT_EQ(service.getTxtRecord(), (Bytes { 3, 'a', '=', 'b' }));
    EXPECT_FALSE(service.isAwaitingResolve());
    // The resolved event opens just before the notification.
    ASSERT_TRUE(fake.waitUntilDelivered());
    EXPECT_EQ(delegate.log.snapshot(), Events({ "didResolveAddress:Nebu marivelle R" }));
}

TEST_F(ServiceTest, RunningOrFinishedResolveIsNotStartedAgain)
{
    service.resolveWithTimeout(noLimit);
    // The second call finds the resolve running and starts nothing.
    service.resolveWithTimeout(noLimit);
    FakeOperation* resolve = fake.waitForOperation(Kind::resolve);
    ASSERT_NE(resolve, nullptr);
    fake.resolveReply(resolve, "host.local.", 1);
    ASSERT_TRUE(fake.waitUntilDelivered());

    // With the resolve already answered, a zero wait returns true at once and still starts no
    // second operation.
    EXPECT_TRUE(service.resolveAndWait(0));
    EXPECT_EQ(fake.countOperations(Kind::resolve), 1);
}

TEST_F(ServiceTest, ErrorReplyWithoutNamesReportsAndPrintsAndKeepsResolving)
{
    service.resolveWithTimeout(noLimit);
    FakeOperation* resolve = fake.waitForOperation(Kind::resolve);
    ASSERT_NE(resolve, nullptr);

    ::testing::internal::CaptureStdout();
    fake.resolveError(resolve, kDNSServiceErr_Unknown);
    ASSERT_TRUE(fake.waitUntilDelivered());
    // An error with no names is printed to standard output as a decimal code, -65537 being
    // kDNSServiceErr_Unknown.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "DNSServiceResolve Error #-65537\n");
    // The error leaves the resolve running, so a later good reply on the same operation still
    // resolves.
    EXPECT_TRUE(service.isAwaitingResolve());

    fake.resolveReply(resolve, "late.local.", 7);
    EXPECT_TRUE(service.resolveAndWait(5000));
    ASSERT_TRUE(fake.waitUntilDelivered());
    EXPECT_EQ(delegate.log.snapshot(),
        Events({ "didNotResolve:Nebu marivelle R", "didResolveAddress:Nebu marivelle R" }));
}

TEST_F(ServiceTest, UnansweredResolveEndsAtItsLimit)
{
    const auto started = std::chrono::steady_clock::now();
    // A 300 ms limit with no reply: the service must report didNotResolve, clear both flags and
    // release the operation.
    service.resolveWithTimeout(300);
    FakeOperation* resolve = fake.waitForOperation(Kind::resolve);
    ASSERT_NE(resolve, nullptr);

    ASSERT_TRUE(waitUntil([&] { return delegate.log.count("didNotResolve:Nebu marivelle R") == 1; }, 10000ms));
    // The failure must not arrive before the limit has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_FALSE(service.isResolved());
    EXPECT_FALSE(service.isAwaitingResolve());
    EXPECT_TRUE(waitUntil([&] { return fake.isDeallocated(resolve); }, 5000ms));

    // A later resolve starts afresh.
    service.resolveWithTimeout(noLimit);
    // The released operation does not block a new one; a fresh resolve operation appears.
    FakeOperation* again = fake.waitForOperation(Kind::resolve);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(service.isAwaitingResolve());
}

TEST_F(ServiceTest, AnsweredResolveOutlivesItsLimit)
{
    service.resolveWithTimeout(200);
    FakeOperation* resolve = fake.waitForOperation(Kind::resolve);
    ASSERT_NE(resolve, nullptr);
    // Answered well before the 200 ms limit.
    fake.resolveReply(resolve, "first.local.", 1);
    ASSERT_TRUE(service.resolveAndWait(5000));

    // Waits past the limit, then checks that the operation is still open and still takes replies.
    pumpMessagesFor(500ms);
    EXPECT_FALSE(fake.isDeallocated(resolve));
    fake.resolveReply(resolve, "second.local.", 2);
    ASSERT_TRUE(fake.waitUntilDelivered());
    // A second reply overwrites the host from the first.
    EXPECT_EQ(service.getHost(), "second.local.");
    EXPECT_EQ(delegate.log.count("didNotResolve:Nebu marivelle R"), 0);
}

TEST_F(ServiceTest, ResolveAndWaitGivesUpAfterItsTimeOut)
{
    // With no resolve running, resolveAndWait starts one itself; nothing answers, so it returns
    // false and exactly one operation exists.
    EXPECT_FALSE(service.resolveAndWait(200));
    EXPECT_EQ(fake.countOperations(Kind::resolve), 1);
}

// A successful reply that nobody waited for leaves the resolved event open; a
// later wait on a fresh resolve must not take that for its own answer.
TEST_F(ServiceTest, ResolveAndWaitIsNotEndedByAnEarlierResolvesAnswer)
{
    service.resolveWithTimeout(noLimit);
    FakeOperation* first = fake.waitForOperation(Kind::resolve);
    ASSERT_NE(first, nullptr);
    fake.resolveReply(first, "earlier.local.", 1);
    ASSERT_TRUE(fake.waitUntilDelivered());
    // Stopping and restarting puts isResolved back to false.
    service.stop();
    service.resolveWithTimeout(noLimit);
    ASSERT_FALSE(service.isResolved());

    const auto started = std::chrono::steady_clock::now();
    // Must wait out the full 300 ms rather than returning at once on the earlier answer.
    EXPECT_FALSE(service.resolveAndWait(300));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

TEST_F(ServiceTest, StopEndsResolveAndNotifiesOnlyWhenSomethingRan)
{
    // Stop with nothing running notifies nothing.
    service.stop();
    EXPECT_TRUE(delegate.log.snapshot().empty());

    service.resolveWithTimeout(noLimit);
    FakeOperation* resolve = fake.waitForOperation(Kind::resolve);
    ASSERT_NE(resolve, nullptr);
    service.stop();
    EXPECT_EQ(delegate.log.snapshot(), Events({ "didStop:Nebu marivelle R" }));
    EXPECT_TRUE(waitUntil([&] { return fake.isDeallocated(resolve); }, 5000ms));
}

// One publish configuration. An empty host must reach the registration as no host, and an empty
// txt as a null TXT pointer; label names the instantiated test.
struct PublishCase {
    const char* label;
    std::string host;
    Bytes txt;
    DNSServiceFlags flags;
};

class PublishTest : public ::testing::TestWithParam<PublishCase> {
protected:
    FakeDnsSd fake;
};

TEST_P(PublishTest, RegistersWhatTheServiceHolds)
{
    const PublishCase& current = GetParam();
    RecordingServiceDelegate delegate;
    Bonjour::Service service("local.", "_nebu-synth._tcp", "Nebu marivelle P", 50000);
    service.setDelegate(&delegate);
    service.setHost(current.host);
    service.setTxtRecord(current.txt);

    service.publish(current.flags);
    // Publishing twice starts one registration only.
    service.publish(current.flags);
    FakeOperation* registration = fake.waitForOperation(Kind::registration);
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(fake.countOperations(Kind::registration), 1);
    EXPECT_EQ(registration->flags, current.flags);
    EXPECT_EQ(registration->interfaceIndex, 0u);
    EXPECT_EQ(registration->name, "Nebu marivelle P");
    EXPECT_EQ(registration->type, "_nebu-synth._tcp");
    EXPECT_EQ(registration->domain, "local.");
    EXPECT_EQ(registration->hostGiven, !current.host.empty());
    EXPECT_EQ(registration->host, current.host);
    // The port is handed over in network byte order.
    EXPECT_EQ(registration->portNetworkOrder, htons(50000));
    EXPECT_EQ(registration->txtPointerNull, current.txt.empty());
    EXPECT_EQ(registration->txt, current.txt);

    // A success then a name conflict on the same registration give didPublish then didNotPublish.
    fake.registerReply(registration, kDNSServiceErr_NoError);
    fake.registerReply(registration, kDNSServiceErr_NameConflict);
    ASSERT_TRUE(fake.waitUntilDelivered());
    service.stop();
    EXPECT_EQ(delegate.log.snapshot(),
        Events({ "willPublish:Nebu marivelle P", "didPublish:Nebu marivelle P", "didNotPublish:Nebu marivelle P",
            "didStop:Nebu marivelle P" }));
    EXPECT_TRUE(waitUntil([&] { return fake.isDeallocated(registration); }, 5000ms));
}

// Three runs: no host and no TXT record; a named host with a single TXT string; and a named host
// with the flag that forbids automatic renaming on conflict.
INSTANTIATE_TEST_SUITE_P(Registrations, PublishTest,
    ::testing::Values(PublishCase { "OwnHostNoTxt", "", {}, 0 },
        PublishCase { "NamedHostWithTxt", "nebu-sim-2.local", { 5, 'v', '=', '1', '.', '0' }, 0 },
        PublishCase { "NoRename", "nebu-sim-3.local", {}, kDNSServiceFlagsNoAutoRename }),
    [](const ::testing::TestParamInfo<PublishCase>& info) { return std::string(info.param.label); });

} // namespace
} // namespace DiscoveryTest
