// Sessions that the server ends (silence, quit notice) and their races with
// a disconnect asked for by the application.
#include "SessionFixture.h"

#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "API/Client/ServerMessageListener.h"
#include "API/Message/ClientMessages.pelrpc.h"
#include "API/Message/EventMessages.pelrpc.h"
#include "API/Message/FileSystemMessages.pelrpc.h"
#include "API/Message/ObjectMessages.pelrpc.h"
#include "API/Message/ParameterDescriptorMessages.pelrpc.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pelrpc.h"
#include "API/Message/UndoMessages.pelrpc.h"
#include "pelrpc/rpc.h"

#include "simulator/Publications.h"

#include <algorithm>
#include <functional>
#include <future>

namespace SessionTest {
namespace {

namespace Publications = Pelmora::Simulator::Publications;

using ClientSessionEndTest = SessionFixture;

void expectEndedByTheServer(const RecordingConnectionListener& listener, Pelmora::Client& client)
{
    EXPECT_EQ(listener.names(), (std::vector<std::string>{"connected", "aboutToDisconnect", "disconnected"}));
    auto notices = listener.notices();
    ASSERT_EQ(notices.size(), 3u);
    // Told on the client thread, not on the thread that connected.
    EXPECT_NE(notices[1].thread, notices[0].thread);
    EXPECT_EQ(notices[2].thread, notices[1].thread);
    EXPECT_EQ(client.getSessionId(), -1);
    EXPECT_FALSE(client.isConnected());
}

TEST_F(ClientSessionEndTest, SilenceEndsTheSessionAfterThreePollsWithoutRemove)
{
    client->addConnectionListener(&listener);
    connectAndSubscribe(*client);

    auto start = std::chrono::steady_clock::now();
    instrument.setSilent(true);
    ASSERT_TRUE(listener.waitFor("disconnected"));
    auto elapsed = std::chrono::steady_clock::now() - start;

    // Three polls of a second each, the first of them partly spent already.
    EXPECT_GE(elapsed, 1900ms);
    expectEndedByTheServer(listener, *client);
    EXPECT_EQ(count("Remove"), 0u);
    client->disconnect();
    EXPECT_EQ(count("Remove"), 0u);
}

TEST_F(ClientSessionEndTest, PublicationAfterTwoSilentPollsStartsTheCountAgain)
{
    client->addConnectionListener(&listener);
    connectAndSubscribe(*client);

    // The last heartbeat came at most 250 ms ago: the ping falls between the
    // second and the third silent poll.
    instrument.setSilent(true);
    const auto pingAt = std::chrono::steady_clock::now() + 2200ms;
    instrument.publishAfter(2200ms, Publications::serverPing());
    ASSERT_TRUE(listener.waitFor("disconnected"));

    // Three whole polls after the ping, not the one that was left.
    EXPECT_GE(std::chrono::steady_clock::now() - pingAt, 2500ms);
    expectEndedByTheServer(listener, *client);
}

TEST_F(ClientSessionEndTest, QuitNoticeEndsTheSessionWithoutRemove)
{
    client->addConnectionListener(&listener);
    connectAndSubscribe(*client);

    instrument.quit();
    ASSERT_TRUE(listener.waitFor("disconnected"));
    expectEndedByTheServer(listener, *client);
    EXPECT_EQ(count("Remove"), 0u);
}

TEST_F(ClientSessionEndTest, ServerQuitCommandIsFollowedByTheSessionEnd)
{
    client->addConnectionListener(&listener);
    connectAndSubscribe(*client);

    client->serverQuit();
    EXPECT_EQ(count("Quit"), 1u);
    ASSERT_TRUE(listener.waitFor("disconnected"));
    EXPECT_EQ(count("Remove"), 0u);
}

// Counts mixer publications; the marker of the garbage test.
class MixerMarker : public Pelmora::RemotePerformanceMixerFeedback::Listener {
public:
    void performanceMixerFeedbackChanged(const std::vector<std::int64_t>&) override { ++calls; }
    std::atomic<int> calls{0};
};

TEST_F(ClientSessionEndTest, GarbageOnTheStreamIsASignOfLifeAndIsDropped)
{
    client->addConnectionListener(&listener);
    connectAndSubscribe(*client);
    MixerMarker marker;
    client->getMixerFeedback()->addListener(&marker);

    // No heartbeat, only undecodable frames every 400 ms for more than three
    // poll periods, then one real publication.
    instrument.setSilent(true);
    for (int step = 0; step < 12; ++step)
        instrument.schedule(std::chrono::milliseconds(400 * step),
                            [this] { instrument.publishRaw(std::string("\xff\xff\xff\xff", 4)); });
    instrument.publishAfter(4800ms, Publications::performanceMixerFeedback({9}));

    ASSERT_TRUE(waitUntil([&] { return marker.calls > 0 || !client->isConnected(); }));
    EXPECT_EQ(marker.calls.load(), 1);
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(listener.names() == std::vector<std::string>{"connected"});
    client->getMixerFeedback()->removeListener(&marker);
}

TEST_F(ClientSessionEndTest, DisconnectRacingTheQuitNoticeEndsTheSessionOnce)
{
    client->addConnectionListener(&listener);
    constexpr int kRounds = 15;
    for (int round = 0; round < kRounds; ++round) {
        connectAndSubscribe(*client);
        instrument.quit();
        if (round % 3 == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(round));
        client->disconnect();
        EXPECT_FALSE(client->isConnected());
        // A loaded instrument may not have sent this round's notice yet; sent
        // later it would end the next round's session. Its actions run in
        // order, so once this marker has run the notice is out.
        auto noticeSent = std::make_shared<std::promise<void>>();
        instrument.schedule(0ms, [noticeSent] { noticeSent->set_value(); });
        ASSERT_EQ(noticeSent->get_future().wait_for(kGenerousWait), std::future_status::ready);
    }
    std::size_t ends = 0;
    for (const auto& name : listener.names())
        ends += name == "disconnected" ? 1 : 0;
    EXPECT_EQ(ends, static_cast<std::size_t>(kRounds));
    auto names = listener.names();
    for (std::size_t i = 0; i + 2 < names.size(); i += 3) {
        EXPECT_EQ(names[i], "connected");
        EXPECT_EQ(names[i + 1], "aboutToDisconnect");
        EXPECT_EQ(names[i + 2], "disconnected");
    }
    EXPECT_LE(count("Remove"), static_cast<std::size_t>(kRounds));
}

TEST_F(ClientSessionEndTest, QuitNoticeWhileTheProxiesAreMadeLeavesNoProxyBehind)
{
    client->addConnectionListener(&listener);
    // The sound-library proxy's first call is held back, so the quit notice
    // is handled while connect is still making the per-session proxies.
    instrument.setReplyDelay("SoundLibraryService", "GetAllCollectionInfo", 2000ms);
    auto before = instrument.subscriptionCount();
    auto connecting = std::async(std::launch::async, [this] { return connect(*client); });
    ASSERT_TRUE(instrument.waitForRequests("SoundLibraryService", "GetAllCollectionInfo", 1, kGenerousWait));
    ASSERT_TRUE(instrument.waitForSubscriptions(before + 1, kGenerousWait));
    instrument.quit();
    ASSERT_TRUE(listener.waitFor("disconnected"));
    ASSERT_EQ(connecting.wait_for(kGenerousWait), std::future_status::ready);
    EXPECT_EQ(connecting.get(), 0);

    EXPECT_EQ(client->getSoundLibrary(), nullptr);
    EXPECT_EQ(client->getMixerFeedback(), nullptr);
    // A start is never told after its end.
    auto names = listener.names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "disconnected");
    EXPECT_FALSE(client->isConnected());
}

// One call through a stub held from the session it was made in, without a
// deadline; it answers the status it ended with.
struct HeldCall {
    const char* service;
    const char* method;
    std::function<pelrpc::status()> call;
};

template <class Stub, class Request, class Response>
HeldCall heldCall(const char* service, const char* method, Pelmora::StubHandle<Stub> stub,
                  void (Stub::*operation)(const Request&, Response*, std::int32_t))
{
    return {service, method, [stub, operation] {
                Response response;
                try {
                    ((*stub).*operation)(Request(), &response, -1);
                } catch (const pelrpc::rpc_error& error) {
                    return error.get_status();
                }
                return pelrpc::status::OK;
            }};
}

// A call without a deadline lasts as long as its session: when it ends, by
// the silence of a lost instrument or by disconnect, every call still
// waiting on any of its stubs fails, and a later call without a deadline
// through them fails at once without reaching the instrument.
TEST_F(ClientSessionEndTest, CallsWaitingOnAnyStubFailWhenTheSessionEnds)
{
    using namespace NebuProtocolMessage;
    client->addConnectionListener(&listener);
    const struct {
        const char* end;
        std::function<void()> endSession;
    } ends[] = {
        {"silence", [this] { instrument.setSilent(true); }},
        {"disconnect", [this] { client->disconnect(); }},
    };
    std::size_t sessions = 0;
    for (const auto& end : ends) {
        SCOPED_TRACE(end.end);
        instrument.setSilent(false);
        connectAndSubscribe(*client);
        ++sessions;
        std::vector<HeldCall> calls = {
            heldCall("ClientService", "SetDateTime", client->getClientService(), &ClientService_Stub::SetDateTime),
            heldCall("ObjectService", "GetID", client->getObjectService(), &ObjectService_Stub::GetID),
            heldCall("ParameterDescriptorService", "GetDigest", client->getParameterDescriptorService(),
                     &ParameterDescriptorService_Stub::GetDigest),
            heldCall("UndoService", "GetStatus", client->getUndoService(), &UndoService_Stub::GetStatus),
            heldCall("EventService", "NoteOn", client->getEventService(), &EventService_Stub::NoteOn),
            heldCall("SoundLibraryService", "CreateView", client->getSoundLibraryService(),
                     &SoundLibraryService_Stub::CreateView),
            heldCall("FileSystemService", "GetFileList", client->getFileSystemService(),
                     &FileSystemService_Stub::GetFileList),
        };
        std::vector<std::future<pelrpc::status>> waiting;
        for (const HeldCall& held : calls) {
            instrument.setNoReply(held.service, held.method, true);
            // The copy lets go of its stub once the call has ended.
            waiting.push_back(std::async(std::launch::async, [call = held.call]() mutable {
                const pelrpc::status status = call();
                call = nullptr;
                return status;
            }));
        }
        for (const HeldCall& held : calls)
            ASSERT_TRUE(instrument.waitForRequests(held.service, held.method, sessions, kGenerousWait)) << held.method;

        end.endSession();
        ASSERT_TRUE(listener.waitFor("disconnected", sessions));
        const auto bound = std::chrono::steady_clock::now() + kGenerousWait;
        const bool allEnded = std::all_of(waiting.begin(), waiting.end(), [&](const auto& call) {
            return call.wait_until(bound) == std::future_status::ready;
        });
        if (!allEnded) {
            // The client's end frees the calls once no handle is held.
            calls.clear();
            client.reset();
        }
        ASSERT_TRUE(allEnded);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(waiting[i].get(), pelrpc::status::TERMINATED) << calls[i].method;
            EXPECT_EQ(calls[i].call(), pelrpc::status::TERMINATED) << calls[i].method;
            EXPECT_EQ(instrument.requestCount(calls[i].service, calls[i].method), sessions) << calls[i].method;
        }
    }
}

// Ends the session from within a listener call on the client thread.
class DisconnectingListener : public Pelmora::ServerMessageListener {
public:
    explicit DisconnectingListener(Pelmora::Client& owner) : client(owner) {}
    void handleServerMessage(const NebuProtocolMessage::ServerPublishMessage&) override { client.disconnect(); }

private:
    Pelmora::Client& client;
};

TEST_F(ClientSessionEndTest, DisconnectFromAListenerEndsTheSessionAfterTheCall)
{
    client->addConnectionListener(&listener);
    connectAndSubscribe(*client);
    DisconnectingListener disconnecting(*client);
    client->addServerMessageListener(77, &disconnecting);

    NebuProtocolMessage::ServerPublishMessage message;
    message.set_object_id(77);
    message.mutable_object_deleted();
    instrument.publish(message);

    ASSERT_TRUE(listener.waitFor("disconnected"));
    ASSERT_TRUE(instrument.waitForRequests("ClientService", "Remove", 1, kGenerousWait));
    EXPECT_EQ(count("Remove"), 1u);
    EXPECT_EQ(listener.names(), (std::vector<std::string>{"connected", "aboutToDisconnect", "disconnected"}));
}

} // namespace
} // namespace SessionTest
