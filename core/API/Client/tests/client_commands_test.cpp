// Server commands of the session: date and time, checkpoints, quit, global
// settings, the remapping-list registry, and calls made before any connect.
#include "SessionFixture.h"

#include "API/Client/DateTimeRequest.h"
#include "API/Client/ParameterDescriptorRemapping.h"
#include "API/Client/ParameterDescriptorRemappingList.h"
#include "API/Client/RemoteEventManager.h"
#include "API/Client/RemoteFileSystem.h"
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "API/Client/ServerMessageListener.h"
#include "API/Client/AppClient.h"
#include "API/Message/ClientMessages.pb.h"
#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "API/Message/ServerMessages.pb.h"

#include "simulator/Publications.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <future>
#include <thread>

#include <zmq.hpp>
#include <zmq_addon.hpp>

namespace SessionTest {
namespace {

namespace Publications = Pelmora::Simulator::Publications;
using NebuProtocolMessage::SetDateTimeRequest;

using ClientCommandsTest = SessionFixture;

TEST(DateTimeRequestTest, CarriesTheFullYearAndTheMonthCountedFromZero)
{
    struct Case {
        std::time_t utc;
        std::uint32_t year, month, day, hour, minute, second;
    } cases[] = {
        {1798761598, 2026, 11, 31, 23, 59, 58}, // 31 December 2026, 23:59:58
        {1798761600, 2027, 0, 1, 0, 0, 0},      // 1 January 2027
        {951782400, 2000, 1, 29, 0, 0, 0},      // 29 February 2000
    };
    for (const auto& c : cases) {
        SetDateTimeRequest request;
        Pelmora::fillSetDateTimeRequest(c.utc, request);
        EXPECT_EQ(request.year(), c.year);
        EXPECT_EQ(request.month(), c.month);
        EXPECT_EQ(request.day(), c.day);
        EXPECT_EQ(request.hour(), c.hour);
        EXPECT_EQ(request.minute(), c.minute);
        EXPECT_EQ(request.second(), c.second);
    }
}

// The exact second sent cannot be known, so it is bracketed: times read just before and just after
// the call are converted the same way, and the fields that were sent must fall between them.
TEST_F(ClientCommandsTest, SetDateTimeSendsTheCurrentUtcTime)
{
    ASSERT_EQ(connect(*client), 0);
    std::time_t before = std::time(nullptr);
    client->setDateTime();
    std::time_t after = std::time(nullptr);

    // lastDateTime gives what the simulated client service received last; an empty result means no
    // request arrived, and the test stops there.
    auto sent = clientService().lastDateTime();
    ASSERT_TRUE(sent);
    SetDateTimeRequest earliest;
    SetDateTimeRequest latest;
    Pelmora::fillSetDateTimeRequest(before, earliest);
    Pelmora::fillSetDateTimeRequest(after, latest);
    // Folds the six fields into one number that keeps their order. It is an ordering key, not a
    // count of seconds, since every month is given 31 days. Because day runs from 1 to 31, the
    // last day of a month stays below the first of the next. For 31 December 2026 the year, month
    // and day part is (2026*12+11)*31+31 = 754044. For 1 January 2027 it is (2027*12+0)*31+1 =
    // 754045.
    auto stamp = [](std::uint32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h, std::uint32_t mi,
                    std::uint32_t s) {
        // Widening to 64 bits first avoids overflow: one year alone is 12*31*24*60*60 = 32140800
        // units, and 2026 of them exceed what 32 bits hold.
        return ((((std::uint64_t(y) * 12 + mo) * 31 + d) * 24 + h) * 60 + mi) * 60 + s;
    };
    auto sentStamp = stamp(sent->year, sent->month, sent->day, sent->hour, sent->minute, sent->second);
    EXPECT_GE(sentStamp, stamp(earliest.year(), earliest.month(), earliest.day(), earliest.hour(), earliest.minute(),
                               earliest.second()));
    EXPECT_LE(sentStamp, stamp(latest.year(), latest.month(), latest.day(), latest.hour(), latest.minute(),
                               latest.second()));
}

// The first checkpoint runs with the service's default timing. For the second, the reached
// notification comes 300 ms after the reply, well inside the 20000 ms time-out.
TEST_F(ClientCommandsTest, CheckpointIsReachedWhenTheNotificationComes)
{
    connectAndSubscribe(*client);
    EXPECT_TRUE(client->checkpoint(20000));

    // A notification that comes later than the reply is still waited for.
    clientService().setCheckpointDelay(300ms);
    EXPECT_TRUE(client->checkpoint(20000));
}

// Relays the instrument's publications, but only from the given delay on:
// until then a subscription made through it has not reached the instrument,
// as a subscription that has not yet joined has not.
class LateRelay {
public:
    // An XSUB connected to the publisher and an XPUB bound to a free loopback port form the relay.
    // The two pair sockets on one inproc address carry the stop command. Subscriptions that
    // clients send to the XPUB are only passed upstream once the proxy runs, which is after the
    // delay.
    LateRelay(const std::string& publisher, std::chrono::milliseconds delay)
    {
        upstream.connect(publisher);
        downstream.bind("tcp://127.0.0.1:*");
        controlIn.bind("inproc://late-relay");
        controlOut.connect("inproc://late-relay");
        relaying = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            // The proxy forwards publications downstream and subscriptions upstream until the
            // command read from controlIn stops it. The empty socket_ref means no capture socket.
            zmq::proxy_steerable(upstream, downstream, zmq::socket_ref(), controlIn);
        });
    }

    // If the delay has not passed yet, the command waits on the pair socket until the proxy
    // starts, so join can take up to the rest of the delay.
    ~LateRelay()
    {
        controlOut.send(zmq::str_buffer("TERMINATE"));
        relaying.join();
    }

    // The bind used port "*", so the concrete address is read back here for the client to connect
    // to.
    std::string endpoint() const { return downstream.get(zmq::sockopt::last_endpoint); }

private:
    // The context is declared before the sockets, so it is built before them and destroyed after
    // them.
    zmq::context_t context;
    zmq::socket_t upstream{context, zmq::socket_type::xsub};
    zmq::socket_t downstream{context, zmq::socket_type::xpub};
    zmq::socket_t controlIn{context, zmq::socket_type::pair};
    zmq::socket_t controlOut{context, zmq::socket_type::pair};
    std::thread relaying;
};

// Heartbeats come every 100 ms, but the relay holds the client's subscription back for 300 ms, so
// connect returns before the subscription reaches the instrument. The checkpoint is still expected
// to succeed within 3000 ms.
TEST_F(ClientCommandsTest, CheckpointRightAfterConnectFindsTheSubscriptionLive)
{
    instrument.setHeartbeatInterval(100ms);
    LateRelay relay(instrument.publishEndpoint(), 300ms);
    ASSERT_EQ(client->connect("session test", instrument.rpcEndpoint(), relay.endpoint(), ""), 0);
    EXPECT_TRUE(client->checkpoint(3000));
}

// The notification is never published. A 300 ms checkpoint must fail no earlier than its time-out,
// a zero time-out fails too, and neither ends the session.
TEST_F(ClientCommandsTest, CheckpointWithoutItsNotificationTimesOut)
{
    connectAndSubscribe(*client);
    clientService().setCheckpointPublished(false);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->checkpoint(300));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_FALSE(client->checkpoint(0));
    EXPECT_TRUE(client->isConnected());
}

// With the id fixed at 7, both checkpoint requests get the same id, so two waiters wait on one
// key. Publication stays off, so the test alone decides when the notice goes out.
TEST_F(ClientCommandsTest, TwoWaitersGivenTheSameIdAreBothWokenAndEachCleansUpItsOwn)
{
    connectAndSubscribe(*client);
    clientService().setFixedCheckpointId(7);
    clientService().setCheckpointPublished(false);

    auto first = std::async(std::launch::async, [&] { return client->checkpoint(20000); });
    auto second = std::async(std::launch::async, [&] { return client->checkpoint(20000); });
    // Both requests must have reached the instrument before the notice is published; otherwise a
    // waiter could miss it.
    ASSERT_TRUE(instrument.waitForRequests("ClientService", "Checkpoint", 2, kGenerousWait));
    // The waiters register just after their replies: repeat the notice until
    // both have returned.
    while (first.wait_for(50ms) != std::future_status::ready || second.wait_for(0ms) != std::future_status::ready)
        instrument.publish(Publications::checkpointReached(7));
    // Both waiters must report success from the single id they share.
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());

    // Neither waiter's cleanup took the other's: a later checkpoint works.
    clientService().setFixedCheckpointId(std::nullopt);
    clientService().setCheckpointPublished(true);
    // Both settings are restored. A checkpoint with a fresh id then still succeeds, which would
    // fail if one waiter's cleanup had removed state the other needed.
    EXPECT_TRUE(client->checkpoint(20000));
}

// The notice is never sent. A checkpoint with a 60 s time-out must return false soon after the
// instrument quits, and the session must be over.
TEST_F(ClientCommandsTest, SessionEndWakesAWaitingCheckpointWithoutItsEvent)
{
    connectAndSubscribe(*client);
    clientService().setCheckpointPublished(false);
    auto start = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [&] { return client->checkpoint(60000); });
    ASSERT_TRUE(instrument.waitForRequests("ClientService", "Checkpoint", 1, kGenerousWait));

    instrument.quit();

    ASSERT_EQ(waiting.wait_for(kGenerousWait), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    // Woken by the end, well before its own time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(client->isConnected());
}

// After disconnect, a 60 s checkpoint must return false in well under half of its time-out.
TEST_F(ClientCommandsTest, CheckpointAfterTheSessionEndedFailsWithoutWaitingOutItsTimeout)
{
    ASSERT_EQ(connect(*client), 0);
    client->disconnect();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->checkpoint(60000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// Waits for a checkpoint from within a listener, on the client thread.
class CheckpointingListener : public Pelmora::ServerMessageListener {
public:
    explicit CheckpointingListener(Pelmora::Client& owner) : client(owner) {}
    // Only an object-deleted publication triggers the nested checkpoint, so other messages for the
    // same id pass through untouched.
    void handleServerMessage(const NebuProtocolMessage::ServerPublishMessage& message) override
    {
        if (message.server_message_type_case() != NebuProtocolMessage::ServerPublishMessage::kObjectDeleted)
            return;
        reached = client.checkpoint(20000) ? 1 : 0;
    }
    // Stays at -1 until the nested checkpoint returns, then holds 1 for success or 0 for failure.
    // The test polls it from its own thread.
    std::atomic<int> reached{-1};

private:
    Pelmora::Client& client;
};

class Counter : public Pelmora::RemotePerformanceMixerFeedback::Listener {
public:
    void performanceMixerFeedbackChanged(const std::vector<std::int64_t>&) override { ++calls; }
    std::atomic<int> calls{0};
};

// The checkpoint runs inside a listener on the client thread, and its notice is delayed by 600 ms.
// The mixer publication sent at 200 ms must be delivered during that wait, and the nested
// checkpoint must still succeed.
TEST_F(ClientCommandsTest, CheckpointOnTheClientThreadPollsAndDispatchesMeanwhile)
{
    connectAndSubscribe(*client);
    CheckpointingListener checkpointing(*client);
    Counter mixerCalls;
    client->getMixerFeedback()->addListener(&mixerCalls);
    client->addServerMessageListener(40, &checkpointing);
    clientService().setCheckpointDelay(600ms);
    // Publications that come while the listener waits reach their listeners.
    instrument.publishAfter(200ms, Publications::performanceMixerFeedback({1}));

    // A bare object-deleted publication for id 40 is what sets off the listener's checkpoint.
    NebuProtocolMessage::ServerPublishMessage deleted;
    deleted.set_object_id(40);
    deleted.mutable_object_deleted();
    instrument.publish(deleted);

    ASSERT_TRUE(waitUntil([&] { return checkpointing.reached >= 0; }));
    EXPECT_EQ(checkpointing.reached.load(), 1);
    EXPECT_EQ(mixerCalls.calls.load(), 1);
    EXPECT_TRUE(client->isConnected());
    // The client was given the addresses of these locals, so they are removed before the locals go
    // out of scope.
    client->removeServerMessageListener(40, &checkpointing);
    client->getMixerFeedback()->removeListener(&mixerCalls);
}

// A client that never connected: every call must return, the ones with a result must report
// failure, and the instrument must have received no request at all.
TEST_F(ClientCommandsTest, CallsBeforeTheFirstConnectFailCleanly)
{
    VendorClient fresh;
    fresh.serverQuit();
    fresh.setDateTime();
    EXPECT_FALSE(fresh.checkpoint(100));
    EXPECT_FALSE(fresh.writeGlobalSettings());
    fresh.getEventManager()->noteOn(0, 60, 100);
    fresh.getEventManager()->rawMidiMessage(nullptr, 0);
    EXPECT_FALSE(fresh.getFileSystem()->synchronize());
    fresh.disconnect();
    EXPECT_TRUE(instrument.requests().empty());
}

// After a disconnect, writing global settings fails and no request is sent.
TEST_F(ClientCommandsTest, WriteGlobalSettingsNeedsASession)
{
    ASSERT_EQ(connect(*client), 0);
    client->disconnect();
    EXPECT_FALSE(client->writeGlobalSettings());
    EXPECT_EQ(instrument.requestCount("FileSystemService", "WriteGlobalSettings"), 0u);
}

// Only the source descriptor name is set. The registry test tells two remappings of the same name
// apart by pointer.
boost::shared_ptr<Pelmora::ParameterDescriptorRemapping> remappingOf(const std::string& name)
{
    NebuProtocolMessage::ParameterDescriptorRemapping message;
    message.set_remap_from_descriptor_name(name);
    return Pelmora::ParameterDescriptorRemapping::createFromMessage(message);
}

// The lists are registered as second, first, second. Both lists hold a Cutoff, and second's
// answers because it was registered first. A name in no list gives null. Once second is removed,
// first's Cutoff answers. Removing second again and then first leaves no Cutoff at all.
TEST(RemappingRegistryTest, FirstRegisteredListWithTheNameAnswers)
{
    VendorClient client;
    auto cutoff = remappingOf("Cutoff");
    auto otherCutoff = remappingOf("Cutoff");
    auto resonance = remappingOf("Resonance");
    auto first = boost::make_shared<Pelmora::ParameterDescriptorRemappingList>();
    auto second = boost::make_shared<Pelmora::ParameterDescriptorRemappingList>();
    first->add(resonance);
    second->add(otherCutoff);
    second->add(resonance);
    first->add(cutoff);

    client.addParameterDescriptorRemappingList(second);
    client.addParameterDescriptorRemappingList(first);
    client.addParameterDescriptorRemappingList(second);
    EXPECT_EQ(client.findParameterDescriptorRemapping("Cutoff"), otherCutoff);
    EXPECT_EQ(client.findParameterDescriptorRemapping("Drive"), nullptr);

    client.removeParameterDescriptorRemappingList(second);
    EXPECT_EQ(client.findParameterDescriptorRemapping("Cutoff"), cutoff);
    client.removeParameterDescriptorRemappingList(second);
    client.removeParameterDescriptorRemappingList(first);
    EXPECT_EQ(client.findParameterDescriptorRemapping("Cutoff"), nullptr);
}

} // namespace
} // namespace SessionTest
