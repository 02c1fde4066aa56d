/*
 * Sends the client runtime replies a misbehaving peer might produce and checks that each call
 * still ends correctly. Malformed or misaddressed messages sent before the real reply are ignored.
 * An 80 MiB valid reply is delivered, while an 80 MiB unparseable payload fails with application
 * error -4. A vanished peer leaves the call to end at its deadline, and a second peer cannot
 * answer a call that was sent to the first.
 */
#include "test_support.h"

#include <gtest/gtest.h>

using namespace pelrpc_testing;

namespace {

TEST(HostilePeer, GarbageBeforeTheReplyChangesNothing)
{
    connected_stub runtime;
    add_in_flight add(runtime, 20000);
    ASSERT_TRUE(add.request);

    // Every message keeps the real identity so that it reaches the call's connection. The last one
    // even carries the real event id and a valid sum of 13, but its second frame is not empty, so
    // accepting it would show as 13 instead of 42.
    const frames garbage[] = {
        {add.request->at(0), std::string(1000, '\xff')},
        {add.request->at(0), "", "", "", "", ""},
        {add.request->at(0), "", std::string(8, '\0'), "\x08\x96\x01", "", "more", "and more"},
        {add.request->at(0), std::string("\0\0\0", 3), add.request->at(2), ok_header(), sum_payload(13)},
    };
    for (const auto& message : garbage)
        runtime.peer.send(message);
    runtime.peer.send(reply_to(*add.request, {ok_header(), sum_payload(42)}));
    add.call.wait();
    ASSERT_TRUE(add.call.ok()) << add.call.to_string();
    EXPECT_EQ(add.response.sum(), 42);
}

// Past the 64 MiB that protocol libraries used to refuse by default; more
// only costs time and memory, which the sanitizers multiply.
constexpr std::size_t kHuge = 80u << 20;

TEST(HostilePeer, HugeReplyIsDelivered)
{
    connected_stub runtime;
    pelrpc::rpc call;
    // The two-minute deadline leaves room to build, send and parse 80 MiB under sanitizers.
    call.set_deadline_ms(120000);
    pelrpc_test::AddResponse response;
    runtime.stub.Add(add_request(1, 1), &response, &call, nullptr);
    auto request = runtime.peer.receive();
    ASSERT_TRUE(request);
    {
        pelrpc_test::AddResponse huge;
        huge.set_sum(7);
        huge.mutable_blob()->assign(kHuge, 'x');
        runtime.peer.send(reply_to(*request, {ok_header(), huge.SerializeAsString()}));
    }
    call.wait();
    ASSERT_TRUE(call.ok()) << call.to_string();
    EXPECT_EQ(response.blob().size(), kHuge);
}

TEST(HostilePeer, HugeGarbageReplyFailsTheCall)
{
    connected_stub runtime;
    add_in_flight add(runtime, 120000);
    ASSERT_TRUE(add.request);
    runtime.peer.send(reply_to(*add.request, {ok_header(), std::string(kHuge, '\xff')}));
    add.call.wait();
    EXPECT_EQ(add.call.get_status(), pelrpc::status::APPLICATION_ERROR);
    // -4 is the code given when a reply's header or payload cannot be read; the reply outcome
    // tests name it kInvalidMessage.
    EXPECT_EQ(add.call.get_application_error_code(), -4);
}

TEST(HostilePeer, PeerVanishingMidCallEndsItAtItsDeadline)
{
    auto peer = std::make_unique<router_peer>();
    pelrpc::application app(pelrpc::application::options{});
    pelrpc_test::ClientService_Stub stub(app.create_rpc_channel(peer->endpoint()));
    pelrpc::rpc call;
    call.set_deadline_ms(300);
    pelrpc_test::AddResponse response;
    stub.Add(add_request(1, 1), &response, &call, nullptr);
    ASSERT_TRUE(peer->receive());
    // Destroying the peer closes its socket, so no reply can ever come and only the 300 ms
    // deadline can end the call.
    peer.reset();
    call.wait();
    EXPECT_EQ(call.get_status(), pelrpc::status::DEADLINE_EXCEEDED);
}

TEST(HostilePeer, CannotAnswerACallSentToAnotherPeer)
{
    router_peer honest;
    router_peer intruder;
    pelrpc::application app(pelrpc::application::options{});
    pelrpc_test::ClientService_Stub to_honest(app.create_rpc_channel(honest.endpoint()));
    pelrpc_test::ClientService_Stub to_intruder(app.create_rpc_channel(intruder.endpoint()));

    pelrpc::rpc probe;
    // A zero deadline ends the probe at once. Its only job is to connect the intruder channel and
    // capture the identity the intruder's ROUTER assigns to that connection.
    probe.set_deadline_ms(0);
    pelrpc_test::AddResponse ignored;
    to_intruder.Add(add_request(0, 0), &ignored, &probe, nullptr);
    auto intruder_request = intruder.receive();
    ASSERT_TRUE(intruder_request);
    probe.wait();

    pelrpc::rpc call;
    call.set_deadline_ms(20000);
    pelrpc_test::AddResponse response;
    to_honest.Add(add_request(1, 1), &response, &call, nullptr);
    auto request = honest.receive();
    ASSERT_TRUE(request);

    // The forged reply takes the honest call's event id and the intruder's own connection
    // identity, so it arrives at the runtime over the intruder's connection.
    intruder.send({intruder_request->at(0), "", request->at(2), ok_header(), sum_payload(13)});
    // The intruder's forged reply is processed before the honest one could be.
    auto ping = std::make_unique<pelrpc::rpc>();
    ping->set_deadline_ms(20000);
    to_intruder.Add(add_request(0, 0), &ignored, ping.get(), nullptr);
    auto intruder_second = intruder.receive();
    ASSERT_TRUE(intruder_second);
    intruder.send(reply_to(*intruder_second, {ok_header(), sum_payload(0)}));
    ping->wait();

    // Had the forged reply been taken, the call would already hold 13; it must still be pending
    // and take 42 from this reply.
    honest.send(reply_to(*request, {ok_header(), sum_payload(42)}));
    call.wait();
    ASSERT_TRUE(call.ok()) << call.to_string();
    EXPECT_EQ(response.sum(), 42);
}

} // namespace
