// Published messages handed to the listeners of their object id on the
// client thread, and registrations changed while a dispatch runs.
#include "SessionFixture.h"

#include "API/Client/ClientThread.h"
#include "API/Client/ServerMessageListener.h"
#include "API/Message/ServerMessages.pb.h"

#include "simulator/Publications.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace SessionTest {
namespace {

using NebuProtocolMessage::ServerPublishMessage;

// Records the cases it receives and runs an optional action on each.
class RecordingListener : public Pelmora::ServerMessageListener {
public:
    // The record is made under the mutex, but the action runs outside it. Actions call back into
    // the client to add or remove listeners, and the test thread reads the records at the same
    // time.
    void handleServerMessage(const ServerPublishMessage& message) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            cases.push_back(message.server_message_type_case());
            threads.push_back(std::this_thread::get_id());
        }
        if (action)
            action();
    }

    // Returns a copy, so the caller can examine it while dispatch goes on.
    std::vector<int> received() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cases;
    }

    std::thread::id lastThread() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A default thread id stands for "nothing received" and compares unequal to any running
        // thread.
        return threads.empty() ? std::thread::id() : threads.back();
    }

    // Set before the listener is registered, then invoked on the client thread for every message.
    std::function<void()> action;

private:
    mutable std::mutex mutex;
    std::vector<int> cases;
    std::vector<std::thread::id> threads;
};

// Builds a publication for objectId with the enablement-changed case set. It serves as the generic
// message, and also as the marker.
ServerPublishMessage enablementChanged(std::int64_t objectId)
{
    ServerPublishMessage message;
    message.set_object_id(objectId);
    message.mutable_object_enablement_changed()->set_enabled(true);
    return message;
}

class ClientDispatchTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        connectAndSubscribe(*client);
        // The marker listens on kMarkerId, 999, which no test uses for anything else.
        client->addServerMessageListener(kMarkerId, &marker);
    }

    // Publications reach the client in order: once the marker that follows
    // them has been dispatched, so have they.
    void publishAndSettle(const std::vector<ServerPublishMessage>& messages)
    {
        for (const auto& message : messages)
            instrument.publish(message);
        // The count is taken before publishing, so a marker from an earlier call is not taken as
        // this one's.
        std::size_t seen = marker.received().size();
        instrument.publish(enablementChanged(kMarkerId));
        ASSERT_TRUE(waitUntil([&] { return marker.received().size() > seen; }));
    }

    static constexpr std::int64_t kMarkerId = 999;
    RecordingListener marker;
};

// first is registered twice under 5 but must be called once. The listener under 6 must not be
// called. The call must come on a thread other than the test's.
TEST_F(ClientDispatchTest, ListenersOfTheIdGetTheMessageOnTheClientThread)
{
    RecordingListener first;
    RecordingListener second;
    RecordingListener other;
    client->addServerMessageListener(5, &first);
    client->addServerMessageListener(5, &second);
    client->addServerMessageListener(5, &first);
    client->addServerMessageListener(6, &other);

    publishAndSettle({enablementChanged(5)});

    EXPECT_EQ(first.received(), std::vector<int>{ServerPublishMessage::kObjectEnablementChanged});
    EXPECT_EQ(second.received().size(), 1u);
    EXPECT_TRUE(other.received().empty());
    EXPECT_NE(first.lastThread(), std::this_thread::get_id());
    client->removeServerMessageListener(5, &first);
    client->removeServerMessageListener(5, &second);
    client->removeServerMessageListener(6, &other);
}

// Registered under (1<<32)+5 = 4294967301, the listener hears both 5 and (7<<32)+5 = 30064771077;
// all three have 5 as their low 32 bits. Removal under plain 5 then stops further calls.
TEST_F(ClientDispatchTest, IdsThatDifferOnlyInTheirHighBitsShareOneEntry)
{
    RecordingListener listener;
    client->addServerMessageListener((std::int64_t(1) << 32) + 5, &listener);
    publishAndSettle({enablementChanged(5), enablementChanged((std::int64_t(7) << 32) + 5)});
    EXPECT_EQ(listener.received().size(), 2u);
    client->removeServerMessageListener(5, &listener);
    publishAndSettle({enablementChanged(5)});
    EXPECT_EQ(listener.received().size(), 2u);
}

// Of the three messages published with the listener on id 0, only the empty envelope reaches it,
// with no case set.
TEST_F(ClientDispatchTest, SessionNoticesAreNotDispatchedButEmptyEnvelopesAre)
{
    RecordingListener listener;
    client->addServerMessageListener(0, &listener);
    ServerPublishMessage empty;
    publishAndSettle({Pelmora::Simulator::Publications::serverPing(),
                      Pelmora::Simulator::Publications::checkpointReached(3), empty});
    EXPECT_EQ(listener.received(), std::vector<int>{ServerPublishMessage::SERVER_MESSAGE_TYPE_NOT_SET});
    client->removeServerMessageListener(0, &listener);
}

// leaving removes itself during its first call. It gets one message and staying gets both, so a
// removal during a dispatch does not skip the next listener.
TEST_F(ClientDispatchTest, ListenerRemovingItselfDuringTheDispatchLeavesTheOthersCalled)
{
    RecordingListener leaving;
    RecordingListener staying;
    leaving.action = [&] { client->removeServerMessageListener(5, &leaving); };
    client->addServerMessageListener(5, &leaving);
    client->addServerMessageListener(5, &staying);

    publishAndSettle({enablementChanged(5), enablementChanged(5)});

    EXPECT_EQ(leaving.received().size(), 1u);
    EXPECT_EQ(staying.received().size(), 2u);
    client->removeServerMessageListener(5, &staying);
}

// remover runs first and removes later within the same dispatch, so later is never called.
TEST_F(ClientDispatchTest, ListenerRemovingALaterOneSkipsItInThatDispatch)
{
    RecordingListener later;
    RecordingListener remover;
    remover.action = [&] { client->removeServerMessageListener(5, &later); };
    client->addServerMessageListener(5, &remover);
    client->addServerMessageListener(5, &later);

    publishAndSettle({enablementChanged(5)});

    EXPECT_TRUE(later.received().empty());
    client->removeServerMessageListener(5, &remover);
}

// A listener added during a dispatch misses the message being dispatched and hears the next one.
TEST_F(ClientDispatchTest, ListenerAddedDuringADispatchHearsFromTheNextMessageOn)
{
    RecordingListener added;
    RecordingListener adder;
    adder.action = [&] { client->addServerMessageListener(5, &added); };
    client->addServerMessageListener(5, &adder);

    publishAndSettle({enablementChanged(5)});
    EXPECT_TRUE(added.received().empty());
    publishAndSettle({enablementChanged(5)});
    EXPECT_EQ(added.received().size(), 1u);
    client->removeServerMessageListener(5, &adder);
    client->removeServerMessageListener(5, &added);
}

// The action blocks until the test thread starts removing, then sleeps 50 ms. finished must
// already be true when removal returns, so removal has waited for the running call.
TEST_F(ClientDispatchTest, RemovalOnAnotherThreadWaitsForTheRunningCall)
{
    // The listener is destroyed right after its removal, as proxies are on
    // any thread: the call running on the client thread must be over by then.
    auto listener = std::make_unique<RecordingListener>();
    std::atomic<bool> entered{false};
    std::atomic<bool> removing{false};
    std::atomic<bool> finished{false};
    listener->action = [&] {
        entered = true;
        waitUntil([&] { return removing.load(); });
        // Long enough for a removal that does not wait to return meanwhile.
        std::this_thread::sleep_for(50ms);
        finished = true;
    };
    client->addServerMessageListener(5, listener.get());
    instrument.publish(enablementChanged(5));
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }));

    removing = true;
    client->removeServerMessageListener(5, listener.get());
    EXPECT_TRUE(finished);
    listener.reset();
    // The listener is destroyed, and a later publication to id 5 must still settle without
    // touching it.
    publishAndSettle({enablementChanged(5)});
}

// Queued while the client thread is busy, they are taken from the queue
// many at a time: none is lost or reordered where one step ends and the next
// begins, and a quit notice among them ends the session before what follows.
TEST_F(ClientDispatchTest, AQueuedBurstIsDispatchedWholeAndInOrderUntilAQuitNotice)
{
    class NameListener : public Pelmora::ServerMessageListener {
    public:
        explicit NameListener(std::shared_future<void> gate)
            : released(std::move(gate))
        {
        }

        // Records each name. The first call then blocks the client thread for up to 20 s, until
        // the gate opens, so that the rest of the burst piles up in the queue.
        void handleServerMessage(const ServerPublishMessage& message) override
        {
            bool first = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                names.push_back(message.object_renamed().name());
                first = names.size() == 1;
            }
            // Holds the client thread until the rest are queued.
            if (first)
                released.wait_for(std::chrono::seconds(20));
        }

        std::vector<std::string> received() const
        {
            std::lock_guard<std::mutex> lock(mutex);
            return names;
        }

    private:
        std::shared_future<void> released;
        mutable std::mutex mutex;
        std::vector<std::string> names;
    };
    constexpr std::int64_t kRenamedId = 7;
    // Within the instrument's send queue of 1000, which drops what exceeds it.
    constexpr int kBurst = 900;
    // The gate opens once the first name has been recorded, by which time all 910 publications and
    // the quit notice have been handed to the instrument.
    std::promise<void> queued;
    NameListener listener(queued.get_future().share());
    client->addServerMessageListener(kRenamedId, &listener);
    auto renamed = [&](int index) {
        ServerPublishMessage message;
        message.set_object_id(kRenamedId);
        message.mutable_object_renamed()->set_name(std::to_string(index));
        return message;
    };

    std::vector<std::string> expected;
    for (int i = 0; i < kBurst; ++i) {
        instrument.publish(renamed(i));
        expected.push_back(std::to_string(i));
    }
    // The quit notice follows the 900 renames, and 10 more renames follow it. Only names 0 to 899
    // are expected, so the trailing 10 must never be dispatched.
    instrument.quit();
    for (int i = kBurst; i < kBurst + 10; ++i)
        instrument.publish(renamed(i));
    ASSERT_TRUE(waitUntil([&] { return !listener.received().empty(); }));
    queued.set_value();

    // The session's end shows as isConnected turning false, after the queued messages before the
    // notice have been dispatched.
    ASSERT_TRUE(waitUntil([&] { return !client->isConnected(); }));
    EXPECT_EQ(listener.received(), expected);
    client->removeServerMessageListener(kRenamedId, &listener);
}

// A listener registered on a client with no session is not kept. The subscription wait ensures the
// new client is live before publishing. Messages arrive in order, so once the marker is heard, id
// 5 would have been too.
TEST_F(ClientDispatchTest, RegistrationsOutsideASessionDoNothing)
{
    RecordingListener early;
    RecordingListener otherMarker;
    VendorClient other;
    other.addServerMessageListener(5, &early);
    auto before = instrument.subscriptionCount();
    ASSERT_EQ(connect(other), 0);
    ASSERT_TRUE(instrument.waitForSubscriptions(before + 1, kGenerousWait));
    other.addServerMessageListener(kMarkerId, &otherMarker);

    instrument.publish(enablementChanged(5));
    instrument.publish(enablementChanged(kMarkerId));
    ASSERT_TRUE(waitUntil([&] { return !otherMarker.received().empty(); }));
    EXPECT_TRUE(early.received().empty());
    other.disconnect();

    // The registry went with the session: a new one starts empty.
    RecordingListener registered;
    // This registration belongs to the session that the next line ends. The marker is registered
    // again after reconnecting, because the new registry starts empty.
    client->addServerMessageListener(6, &registered);
    client->disconnect();
    connectAndSubscribe(*client);
    client->addServerMessageListener(kMarkerId, &marker);
    publishAndSettle({enablementChanged(6)});
    EXPECT_TRUE(registered.received().empty());
}

TEST(PublicationParsingTest, SizesTheProtocolLibraryCannotTakeAreRefusedNotCut)
{
    const std::string ping = Pelmora::Simulator::Publications::serverPing().SerializeAsString();
    ServerPublishMessage message;
    // A complete serialized ping parses and keeps its case.
    EXPECT_TRUE(Pelmora::parsePublication(ping.data(), ping.size(), message));
    EXPECT_EQ(message.server_message_type_case(), ServerPublishMessage::kServerPing);

    // Cut to int, this size would be the ping's own: nothing past it is read.
    const std::size_t huge = (std::size_t(1) << 32) + ping.size();
    EXPECT_FALSE(Pelmora::parsePublication(ping.data(), huge, message));
}

} // namespace
} // namespace SessionTest
