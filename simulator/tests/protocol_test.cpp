// The simulated instrument against a raw cppzmq peer: request framing,
// dispatch by name, knobs and publications.
#include "SimulatorTesting.h"
#include "simulator/DefaultServices.h"
#include "simulator/Instrument.h"
#include "simulator/Publications.h"
#include "simulator/SimulatedClientService.h"

#include "API/Message/ClientMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "proto/pelrpc.pb.h"

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Pelmora::Simulator;
using namespace std::chrono_literals;
using NebuProtocolMessage::ServerPublishMessage;
using Testing::kGenerousWait;
using Testing::RawPeer;
using Testing::sendFrames;

// Fixture for the protocol tests. The tests rely on its base, Testing::InstrumentTest, for
// `instrument`, `peer` and `service<T>()`. clientService reaches the same service object that
// answers on the wire, so a test can set its knobs and read its session state directly.
class SimulatorProtocolTest : public Testing::InstrumentTest {
protected:
    SimulatedClientService& clientService() { return service<SimulatedClientService>(); }
};

TEST_F(SimulatorProtocolTest, BindsAdjacentPortsOnLoopback)
{
    int port = instrument.rpcPort();
    EXPECT_EQ(instrument.rpcEndpoint(), "tcp://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(instrument.publishEndpoint(), "tcp://127.0.0.1:" + std::to_string(port + 1));
}

TEST_F(SimulatorProtocolTest, IdentifiesAsTheInstrumentAndRecordsTheRequest)
{
    // The call uses event id 41 and decodes the reply into the response type. Every field checked
    // below comes from the default services installed for the fixture.
    auto response = peer->call<NebuProtocolMessage::ClientIdentifyServerResponse>(
        41, "ClientService", "IdentifyServer", NebuProtocolMessage::ClientIdentifyServerRequest());
    EXPECT_EQ(response.result(), NebuProtocolMessage::RESULT_OK);
    EXPECT_EQ(response.api_name(), "Pelmora Development");
    EXPECT_EQ(response.api_version(), 1);
    EXPECT_EQ(response.product_name_code(), "x27400");
    EXPECT_FALSE(response.product_version().empty());

    // The request log should hold exactly this one entry. describe() prints service.method
    // followed by the body, which is {} for a default-constructed request.
    auto records = instrument.requests();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].service, "ClientService");
    EXPECT_EQ(records[0].method, "IdentifyServer");
    EXPECT_EQ(records[0].describe(), "ClientService.IdentifyServer {}");
}

TEST_F(SimulatorProtocolTest, AnswersEveryUnimplementedMethodWithApplicationErrorMinusFive)
{
    // The three cases cover an unknown method on a known service, an unknown service, and a third
    // service. The expected text names only the method, never the service.
    struct Case {
        const char* service;
        const char* method;
        const char* text;
    } cases[] = {
        {"ClientService", "Frobnicate", "Method Frobnicate() not implemented."},
        {"NoSuchService", "Quit", "Method Quit() not implemented."},
        {"ObjectService", "Teleport", "Method Teleport() not implemented."},
    };
    // Pre-incrementing gives the cases ids 101, 102 and 103. Each reply must echo the id of the
    // request it answers.
    std::uint64_t eventId = 100;
    for (const auto& c : cases) {
        peer->send(++eventId, c.service, c.method);
        auto reply = peer->receive();
        // Streaming service.method into the assertion names the case that failed.
        ASSERT_TRUE(reply) << c.service << "." << c.method;
        EXPECT_EQ(reply->eventId, eventId);
        EXPECT_EQ(reply->header.status(), pelrpc::rpc_response_header::APPLICATION_ERROR);
        EXPECT_EQ(reply->header.application_error(), -5);
        EXPECT_EQ(reply->header.error(), c.text);
    }
}

TEST_F(SimulatorProtocolTest, SessionsAreAddedAndRemovedByTheirIds)
{
    // The same request is sent twice, to show that each Add opens its own session.
    NebuProtocolMessage::ClientAddRequest add;
    add.set_name("tester");
    auto first = peer->call<NebuProtocolMessage::ClientAddResponse>(1, "ClientService", "Add", add);
    auto second = peer->call<NebuProtocolMessage::ClientAddResponse>(2, "ClientService", "Add", add);
    // A refused Add answers with id 0 (see the refused-Add test), so a granted session must have a
    // nonzero id.
    EXPECT_NE(first.client_id(), 0);
    EXPECT_NE(first.client_id(), second.client_id());

    NebuProtocolMessage::ClientRemoveRequest remove;
    remove.set_client_id(first.client_id());
    auto removed = peer->call<NebuProtocolMessage::ClientRemoveResponse>(3, "ClientService", "Remove", remove);
    EXPECT_EQ(removed.result(), NebuProtocolMessage::RESULT_OK);
    // Once the first session is removed, only the second remains, so removal is keyed by the id it
    // was given.
    EXPECT_EQ(clientService().activeSessions(), std::set<std::int32_t>{second.client_id()});
    // The recorded body decodes back with as<T>(). Index 0 is the first Add, whose name was set
    // before sending.
    EXPECT_EQ(instrument.requests("ClientService", "Add")[0].as<NebuProtocolMessage::ClientAddRequest>().name(),
              "tester");
}

TEST_F(SimulatorProtocolTest, RefusedAddAnswersAFailureWithoutASession)
{
    // This knob overrides the result of Add. The failure is passed through as-is, and no session
    // is opened.
    clientService().setAddResult(NebuProtocolMessage::RESULT_GENERIC_FAILURE);
    auto response = peer->call<NebuProtocolMessage::ClientAddResponse>(
        1, "ClientService", "Add", NebuProtocolMessage::ClientAddRequest());
    EXPECT_EQ(response.result(), NebuProtocolMessage::RESULT_GENERIC_FAILURE);
    EXPECT_EQ(response.client_id(), 0);
    EXPECT_TRUE(clientService().activeSessions().empty());
}

TEST_F(SimulatorProtocolTest, NoReplyKnobSwallowsTheRequestButRecordsIt)
{
    // The knob applies only to ClientService.Remove. Other methods keep replying normally.
    instrument.setNoReply("ClientService", "Remove", true);
    peer->send(7, "ClientService", "Remove");
    peer->send(8, "ClientService", "IdentifyServer");
    // Replies leave in the order of the requests, so the first one to come
    // back shows whether the swallowed request was answered.
    auto reply = peer->receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->eventId, 8u);
    // The swallowed request still counts as received.
    EXPECT_EQ(instrument.requestCount("ClientService", "Remove"), 1u);
}

TEST_F(SimulatorProtocolTest, DelayedReplyComesAfterTheDelayAndDoesNotHoldOthersBack)
{
    // The delay is set on IdentifyServer alone. SetDateTime, sent right after it, is answered at
    // once, so a pending delayed reply does not block the serving loop.
    instrument.setReplyDelay("ClientService", "IdentifyServer", 300ms);
    auto start = std::chrono::steady_clock::now();
    peer->send(1, "ClientService", "IdentifyServer");
    peer->send(2, "ClientService", "SetDateTime");
    auto first = peer->receive();
    auto second = peer->receive();
    ASSERT_TRUE(first && second);
    // The replies come back in the opposite order from the requests: 2 first, then 1 once 300 ms
    // have passed.
    EXPECT_EQ(first->eventId, 2u);
    EXPECT_EQ(second->eventId, 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(SimulatorProtocolTest, QuitIsAnsweredThenFollowedByServerQuitting)
{
    // Quit is answered with RESULT_OK first. The ServerQuitting publication comes after the
    // answer, and the service records that a quit was requested.
    auto response = peer->call<NebuProtocolMessage::ServerQuitResponse>(
        1, "ClientService", "Quit", NebuProtocolMessage::ServerQuitRequest());
    EXPECT_EQ(response.result(), NebuProtocolMessage::RESULT_OK);
    auto publication = peer->nextPublication();
    ASSERT_TRUE(publication);
    ServerPublishMessage message;
    ASSERT_TRUE(message.ParseFromString(*publication));
    EXPECT_EQ(message.server_message_type_case(), ServerPublishMessage::kServerQuitting);
    EXPECT_TRUE(clientService().quitRequested());
}

TEST_F(SimulatorProtocolTest, CheckpointPublishesTheIdItAnswered)
{
    auto response = peer->call<NebuProtocolMessage::CheckpointResponse>(
        1, "ClientService", "Checkpoint", NebuProtocolMessage::CheckpointRequest());
    // A zero checkpoint id would make the later comparison with the published id meaningless.
    ASSERT_NE(response.checkpoint_id(), 0u);
    auto publication = peer->nextPublication();
    ASSERT_TRUE(publication);
    ServerPublishMessage message;
    ASSERT_TRUE(message.ParseFromString(*publication));
    ASSERT_EQ(message.server_message_type_case(), ServerPublishMessage::kCheckpoint);
    EXPECT_EQ(message.checkpoint().checkpoint_id(), response.checkpoint_id());
}

TEST_F(SimulatorProtocolTest, HeartbeatFlowsUntilSilencedAndGarbageGoesOutAsIs)
{
    // Before the instrument is silenced, publications are heartbeats. Each one matches the
    // serialized serverPing byte for byte.
    auto ping = peer->nextPublication(false);
    ASSERT_TRUE(ping);
    EXPECT_EQ(*ping, Publications::serverPing().SerializeAsString());

    // setSilent stops the heartbeat, and publishRaw sends bytes without parsing them.
    instrument.setSilent(true);
    // The length argument makes each marker exactly these two bytes.
    const std::string firstMarker("\xff\x01", 2);
    const std::string secondMarker("\xff\x02", 2);
    instrument.publishRaw(firstMarker);
    // Pings queued before the silence are drained until the first marker arrives. Everything after
    // the marker was sent while silent.
    while (true) {
        auto next = peer->nextPublication(false);
        ASSERT_TRUE(next);
        if (*next == firstMarker)
            break;
    }
    // More than two heartbeat intervals pass between the markers.
    instrument.publishAfter(700ms, ServerPublishMessage());
    instrument.publishRaw(secondMarker);
    auto garbage = peer->nextPublication(false);
    ASSERT_TRUE(garbage);
    EXPECT_EQ(*garbage, secondMarker);
    auto afterSilence = peer->nextPublication(false);
    ASSERT_TRUE(afterSilence);
    EXPECT_EQ(*afterSilence, ServerPublishMessage().SerializeAsString());
}

TEST_F(SimulatorProtocolTest, MalformedRequestsAreDroppedOrAnsweredButNeverStopTheServer)
{
    // No empty delimiter frame: not a request of this protocol.
    sendFrames(peer->dealer, {"x", "y", "z"});
    // A header that does not parse is answered with application error -1.
    std::uint64_t eventId = 5;
    // The frames are an empty delimiter, the event id copied raw as eight bytes in host order,
    // header bytes that fail to parse, and an empty body.
    std::vector<std::string> frames{std::string(), std::string(reinterpret_cast<const char*>(&eventId), 8),
                                    std::string("\xff\xff\xff", 3), std::string()};
    sendFrames(peer->dealer, frames);
    auto reply = peer->receive();
    ASSERT_TRUE(reply);
    // The id is still echoed, even though the header could not be parsed.
    EXPECT_EQ(reply->eventId, 5u);
    EXPECT_EQ(reply->header.application_error(), -1);

    // A normal call after both malformed inputs shows that the server is still serving.
    auto response = peer->call<NebuProtocolMessage::ClientIdentifyServerResponse>(
        6, "ClientService", "IdentifyServer", NebuProtocolMessage::ClientIdentifyServerRequest());
    EXPECT_EQ(response.api_version(), 1);
}

TEST_F(SimulatorProtocolTest, ThrowingActionsAndObserversLeaveTheInstrumentServing)
{
    // The observer throws on every request, and the action scheduled at 0 ms throws too. The call
    // is still answered, and the request is still recorded.
    instrument.setRequestObserver([](const auto&) { throw std::runtime_error("observer fault"); });
    instrument.schedule(0ms, [] { throw std::runtime_error("action fault"); });
    auto response = peer->call<NebuProtocolMessage::ClientIdentifyServerResponse>(
        7, "ClientService", "IdentifyServer", NebuProtocolMessage::ClientIdentifyServerRequest());
    EXPECT_EQ(response.api_version(), 1);
    EXPECT_EQ(instrument.requestCount("ClientService", "IdentifyServer"), 1u);
}

TEST(SimulatorLifecycleTest, RestartsOnTheSameEndpointsAndCountsNewSubscribers)
{
    // This instrument owns its context. startOnLoopback chooses the endpoints, which are saved so
    // the restart can bind the same addresses after stop().
    Instrument instrument;
    installDefaultServices(instrument);
    instrument.startOnLoopback();
    std::string rpc = instrument.rpcEndpoint();
    std::string pub = instrument.publishEndpoint();
    instrument.stop();
    EXPECT_FALSE(instrument.isRunning());

    instrument.start(rpc, pub);
    RawPeer peer(instrument);
    // The wait lets the peer's subscription reach the publisher before the test relies on
    // publications.
    EXPECT_TRUE(instrument.waitForSubscriptions(1, kGenerousWait));
    auto response = peer.call<NebuProtocolMessage::ClientIdentifyServerResponse>(
        1, "ClientService", "IdentifyServer", NebuProtocolMessage::ClientIdentifyServerRequest());
    EXPECT_EQ(response.api_name(), "Pelmora Development");
}

TEST(SimulatorLifecycleTest, ServesPeersOnASharedContextAndClosesItsSockets)
{
    // The context outlives the instrument's scope. The inner block destroys the instrument and the
    // peer before close() is called.
    zmq::context_t context;
    {
        Instrument instrument(context);
        installDefaultServices(instrument);
#if defined(__SANITIZE_THREAD__)
        // Over inproc the peer reads the very buffer the serving thread
        // wrote, ordered inside libzmq, which is built without the thread
        // sanitizer: it would report a race. The shared context is tested
        // over TCP there.
        instrument.startOnLoopback();
#else
        // rpcEndpoint() must report the inproc address exactly as it was given.
        instrument.start("inproc://simulator-test", "inproc://simulator-test-publications");
        EXPECT_EQ(instrument.rpcEndpoint(), "inproc://simulator-test");
#endif

        // The peer is built on the same context, which inproc endpoints need in order to connect.
        RawPeer peer(context, instrument);
        EXPECT_TRUE(instrument.waitForSubscriptions(1, kGenerousWait));
        auto response = peer.call<NebuProtocolMessage::ClientIdentifyServerResponse>(
            1, "ClientService", "IdentifyServer", NebuProtocolMessage::ClientIdentifyServerRequest());
        EXPECT_EQ(response.api_name(), "Pelmora Development");
        // Publications reach a peer that shares the instrument's context.
        EXPECT_TRUE(peer.nextPublication(false));
    }
    // Terminating waits for every socket of the context: an instrument that
    // left one open would hang here.
    context.close();
}

} // namespace
