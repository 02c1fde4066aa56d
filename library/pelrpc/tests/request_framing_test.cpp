/*
 * Checks what the client puts on the wire, as a ROUTER peer sees it: identity, empty frame, 8-byte
 * event id, request header and payload. The tests pin the exact header bytes for Add. They check
 * that the header names only the service and the short method name, with event id and deadline
 * left at zero. Further tests cover a stub given another service name, call_method_raw passing
 * bytes both ways unparsed, and two channels to one endpoint forming two connections that share
 * one event id sequence.
 */
#include "test_support.h"

#include "pelrpc/connection_manager.h"

#include <gtest/gtest.h>

using namespace pelrpc_testing;

namespace {

std::string bytes(std::initializer_list<unsigned char> values)
{
    // Building from unsigned char values lets bytes above 0x7F be listed without casts.
    return std::string(values.begin(), values.end());
}

TEST(RequestFraming, RequestIsEmptyEventIdHeaderPayload)
{
    connected_stub runtime;
    pelrpc::rpc call;
    // No reply is sent, so the wait below returns when this 100 ms deadline passes.
    call.set_deadline_ms(100);
    pelrpc_test::AddResponse response;
    runtime.stub.Add(add_request(2, 40), &response, &call, nullptr);

    auto request = runtime.peer.receive();
    ASSERT_TRUE(request);
    ASSERT_EQ(request->size(), 5u); // identity added by the ROUTER, then what the runtime sent
    EXPECT_EQ((*request)[1], "");
    EXPECT_EQ((*request)[2].size(), 8u);
    // The header's exact encoding is pinned, so any change to its fields or their order fails
    // here.
    EXPECT_EQ((*request)[3], bytes({0x1A, 0x0D, 'C', 'l', 'i', 'e', 'n', 't', 'S', 'e', 'r', 'v', 'i', 'c', 'e', 0x22,
                                    0x03, 'A', 'd', 'd'}));
    pelrpc_test::AddRequest sent;
    ASSERT_TRUE(sent.ParseFromString((*request)[4]));
    EXPECT_EQ(sent.a(), 2);
    EXPECT_EQ(sent.b(), 40);
    call.wait();
}

struct header_case {
    const char* method;
    std::function<void(pelrpc_test::ClientService_Stub&, pelrpc::rpc*)> call;
};

TEST(RequestFraming, HeaderNamesServiceAndShortMethodNameOnly)
{
    pelrpc_test::AddResponse add;
    pelrpc_test::QuitResponse quit;
    pelrpc_test::shared::Outer_Inner inner;
    const header_case cases[] = {
        {"Add", [&](auto& stub, auto* call) { stub.Add(add_request(1, 1), &add, call, nullptr); }},
        {"Quit", [&](auto& stub, auto* call) { stub.Quit(pelrpc_test::QuitRequest(), &quit, call, nullptr); }},
        {"Describe", [&](auto& stub, auto* call) { stub.Describe(pelrpc_test::shared::Outer(), &inner, call, nullptr); }},
    };
    connected_stub runtime;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        pelrpc::rpc call;
        // A zero deadline ends each call immediately, so the loop never waits for a reply that
        // will not come.
        call.set_deadline_ms(0);
        c.call(runtime.stub, &call);
        auto request = runtime.peer.receive();
        ASSERT_TRUE(request);
        pelrpc::rpc_request_header header;
        ASSERT_TRUE(header.ParseFromString(request->at(3)));
        EXPECT_EQ(header.service(), "ClientService");
        EXPECT_EQ(header.method(), c.method);
        EXPECT_EQ(header.event_id(), 0);
        // Event id and deadline stay zero inside the header; the event id travels in frame 2
        // instead.
        EXPECT_EQ(header.deadline(), 0);
        // The header frame holds exactly the encoded header, with nothing after it.
        EXPECT_EQ(request->at(3).size(), header.ByteSizeLong());
        call.wait();
    }
}

TEST(RequestFraming, StubWithAGivenServiceNameSendsThatName)
{
    router_peer peer;
    pelrpc::application app(pelrpc::application::options{});
    auto channel = app.create_rpc_channel(peer.endpoint());
    // The given name replaces the descriptor's service name in every request header.
    pelrpc_test::ClientService_Stub stub(channel.get(), "Elsewhere", false);
    pelrpc::rpc call;
    call.set_deadline_ms(0);
    pelrpc_test::AddResponse response;
    stub.Add(add_request(1, 1), &response, &call, nullptr);
    auto request = peer.receive();
    ASSERT_TRUE(request);
    pelrpc::rpc_request_header header;
    ASSERT_TRUE(header.ParseFromString(request->at(3)));
    EXPECT_EQ(header.service(), "Elsewhere");
    call.wait();
}

TEST(RequestFraming, RawCallSendsBytesAndReceivesThemUnparsed)
{
    router_peer peer;
    pelrpc::application app(pelrpc::application::options{});
    auto channel = app.create_rpc_channel(peer.endpoint());
    pelrpc::rpc call;
    call.set_deadline_ms(20000);
    std::string response;
    // The length is given explicitly because the payload has an embedded zero byte.
    channel->call_method_raw("Svc", "Op", std::string("\x00\xff raw", 6), &response, &call, nullptr);

    auto request = peer.receive();
    ASSERT_TRUE(request);
    pelrpc::rpc_request_header header;
    ASSERT_TRUE(header.ParseFromString(request->at(3)));
    EXPECT_EQ(header.method(), "Op");
    EXPECT_EQ(request->at(4), std::string("\x00\xff raw", 6));
    // The reply payload cannot parse as any message, yet the raw call stores it byte for byte and
    // succeeds.
    peer.send(reply_to(*request, {ok_header(), std::string("\xff\xfe not a message", 17)}));
    call.wait();
    EXPECT_TRUE(call.ok()) << call.to_string();
    EXPECT_EQ(response, std::string("\xff\xfe not a message", 17));
}

TEST(RequestFraming, TwoChannelsAreTwoConnectionsSharingOneEventIdSequence)
{
    router_peer peer;
    pelrpc::application app(pelrpc::application::options{});
    pelrpc_test::ClientService_Stub first(app.create_rpc_channel(peer.endpoint()));
    pelrpc_test::ClientService_Stub second(app.create_rpc_channel(peer.endpoint()));

    // The two calls may complete at the same time on different workers.
    pelrpc_test::AddResponse first_response;
    pelrpc_test::AddResponse second_response;
    pelrpc::rpc first_call;
    first_call.set_deadline_ms(20000);
    first.Add(add_request(1, 0), &first_response, &first_call, nullptr);
    auto first_request = peer.receive();
    ASSERT_TRUE(first_request);
    pelrpc::rpc second_call;
    second_call.set_deadline_ms(20000);
    second.Add(add_request(2, 0), &second_response, &second_call, nullptr);
    auto second_request = peer.receive();
    ASSERT_TRUE(second_request);

    // Different identities at the ROUTER show that each channel opened its own connection.
    EXPECT_NE(first_request->at(0), second_request->at(0));
    // The second call's id is the successor of the first one's, although it came through a
    // different channel.
    EXPECT_EQ(event_id_of(second_request->at(2)), pelrpc::internal::next_event_id(event_id_of(first_request->at(2))));

    // Each reply is routed back by its own identity, and each call must receive only its own sum.
    peer.send(reply_to(*first_request, {ok_header(), sum_payload(1)}));
    peer.send(reply_to(*second_request, {ok_header(), sum_payload(2)}));
    first_call.wait();
    second_call.wait();
    EXPECT_EQ(first_response.sum(), 1);
    EXPECT_EQ(second_response.sum(), 2);
}

} // namespace
