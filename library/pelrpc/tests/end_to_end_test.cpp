/*
 * Runs one synchronous Add through a real channel against a ROUTER test peer that plays the server
 * on its own thread. That thread checks the request has five frames and parses frame 4. It replies
 * with the identity, an empty frame, the request's event id, a default response header and the
 * sum, so the caller must see 2 + 40 = 42.
 */
#include "router_peer.h"

#include "pelrpc/application.h"
#include "pelrpc/rpc.h"
#include "pelrpc/rpc_channel.h"
#include "pelrpc_test/Calculator.pelrpc.h"
#include "proto/pelrpc.pb.h"

#include <gtest/gtest.h>

#include <thread>

using namespace pelrpc_testing;

TEST(EndToEnd, SynchronousAddGetsTheSum)
{
    router_peer peer;
    pelrpc::application app(pelrpc::application::options{});
    pelrpc_test::ClientService_Stub stub(app.create_rpc_channel(peer.endpoint()));

    std::thread server([&] {
        auto request = peer.receive();
        ASSERT_TRUE(request);
        ASSERT_EQ(request->size(), 5u);
        pelrpc_test::AddRequest add;
        ASSERT_TRUE(add.ParseFromString((*request)[4]));
        pelrpc_test::AddResponse sum;
        sum.set_sum(add.a() + add.b());
        pelrpc::rpc_response_header header;
        // Sending frame 2 back unchanged is what matches this reply to the pending call.
        peer.send({(*request)[0], "", (*request)[2], header.SerializeAsString(), sum.SerializeAsString()});
    });

    pelrpc_test::AddRequest request;
    request.set_a(2);
    request.set_b(40);
    pelrpc_test::AddResponse response;
    stub.Add(request, &response, 20000);
    // ASSERT failures inside the server lambda only return from it, so the join comes before the
    // sum is checked.
    server.join();
    EXPECT_EQ(response.sum(), 42);
}
