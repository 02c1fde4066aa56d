/*
 * Tests how channels, stubs and applications end, with router_peer, a raw router socket that
 * receives requests and sends replies by hand, acting as the server. The tests check that
 * destroying a stub closes its connection and releases its slot in the context, and that closing a
 * channel or destroying its application ends pending calls TERMINATED. They also check that
 * end_synchronous_calls frees blocked callers but leaves deadline-bound and asynchronous calls
 * running. Further cases cover borrowed channels, applications that share a context, and
 * application teardown while a calling thread is still alive.
 */
#include "test_support.h"

#include "pelrpc/connection_manager.h"

#include <gtest/gtest.h>

#include <future>

using namespace pelrpc_testing;

namespace {

// Watches a peer's socket for connections being accepted and dropped.
class connection_monitor {
public:
    // The endpoint name comes from this object's address, so monitors in one context never
    // collide.
    explicit connection_monitor(router_peer& peer) : pair_(peer.context(), zmq::socket_type::pair)
    {
        const std::string endpoint = "inproc://monitor-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
        if (zmq_socket_monitor(peer.socket().handle(), endpoint.c_str(), ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) != 0)
            throw zmq::error_t();
        pair_.connect(endpoint);
    }

    // True once the event is seen within the bound.
    bool saw(int wanted)
    {
        // Polls in 100 ms slices until kPatience runs out. Each monitor event arrives as two
        // frames, the event and an address; the event frame begins with the 16-bit event number.
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until) {
            zmq::pollitem_t item{pair_.handle(), 0, ZMQ_POLLIN, 0};
            if (zmq::poll(&item, 1, std::chrono::milliseconds(100)) <= 0)
                continue;
            zmq::message_t event;
            zmq::message_t address;
            (void)pair_.recv(event);
            (void)pair_.recv(address);
            // memcpy reads the number without assuming the frame's data is aligned.
            std::uint16_t number = 0;
            std::memcpy(&number, event.data(), sizeof number);
            // Events other than the wanted one are consumed and discarded.
            if (number == wanted)
                return true;
        }
        return false;
    }

private:
    zmq::socket_t pair_;
};

// A failed ASSERT here returns only from this helper, not from the calling test.
void answer_one(router_peer& peer, int sum)
{
    auto request = peer.receive();
    ASSERT_TRUE(request);
    peer.send(reply_to(*request, {ok_header(), sum_payload(sum)}));
}

// A synchronous Add through the stub that the peer answers with the given sum.
int answered_add(pelrpc_test::ClientService_Stub& stub, router_peer& peer, int sum)
{
    // The peer answers on another thread because the synchronous Add blocks this one; the 20000 ms
    // deadline keeps a lost reply from hanging the test.
    std::thread server(answer_one, std::ref(peer), sum);
    pelrpc_test::AddResponse response;
    try {
        stub.Add(add_request(sum, 0), &response, 20000);
    } catch (...) {
        // Joining before rethrowing keeps a joinable std::thread from being destroyed, which would
        // call std::terminate.
        server.join();
        throw;
    }
    server.join();
    return response.sum();
}

TEST(ChannelLifetime, DestroyingTheStubClosesItsConnection)
{
    router_peer peer;
    connection_monitor monitor(peer);
    pelrpc::application app(pelrpc::application::options{});
    auto stub = std::make_unique<pelrpc_test::ClientService_Stub>(app.create_rpc_channel(peer.endpoint()));
    EXPECT_EQ(answered_add(*stub, peer, 1), 1);
    // Seeing the accept first ties the later disconnect to this stub's destruction.
    ASSERT_TRUE(monitor.saw(ZMQ_EVENT_ACCEPTED));

    stub.reset();
    EXPECT_TRUE(monitor.saw(ZMQ_EVENT_DISCONNECTED));
}

TEST(ChannelLifetime, RepeatedConnectsDoNotExhaustTheContext)
{
    router_peer peer;
    pelrpc::application app(pelrpc::application::options{});
    // ZeroMQ frees a closed socket's slot in the background, so a burst may
    // briefly find the context full; without the closing it would stay full.
    for (int i = 0; i < 1500; ++i) {
        // 1500 channels are created and dropped, more than the 1023 sockets an owned context
        // allows, so a socket that was never closed would soon fill the context.
        const auto until = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            try {
                app.create_rpc_channel(peer.endpoint());
                break;
            } catch (const zmq::error_t& error) {
                // Only EMFILE, a full context, is retried, and only until kPatience has passed.
                ASSERT_EQ(error.num(), EMFILE);
                ASSERT_LT(std::chrono::steady_clock::now(), until) << "context stays full after " << i;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    // After the burst the context must still have room for a working channel.
    pelrpc_test::ClientService_Stub stub(app.create_rpc_channel(peer.endpoint()));
    EXPECT_EQ(answered_add(stub, peer, 5), 5);
}

TEST(ChannelLifetime, CallPendingOnAClosedChannelEndsAtOnce)
{
    router_peer peer;
    pelrpc::application app(pelrpc::application::options{});
    auto stub = std::make_unique<pelrpc_test::ClientService_Stub>(app.create_rpc_channel(peer.endpoint()));
    pelrpc::rpc call; // no deadline: only the closing can end it
    completion done(&call);
    pelrpc_test::AddResponse response;
    stub->Add(add_request(1, 1), &response, &call, &done);
    // Receiving the request proves the call is really pending at the peer, not still waiting to be
    // sent.
    ASSERT_TRUE(peer.receive());

    stub.reset();
    // Nothing else can end this call, so completion here comes from the channel's destruction.
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(call.get_status(), pelrpc::status::TERMINATED);
    EXPECT_EQ(call.to_string(), "status: TERMINATED");
}

TEST(ChannelLifetime, ClosedChannelEndsCallsAndKeepsItsStub)
{
    router_peer peer;
    pelrpc::application app(pelrpc::application::options{});
    pelrpc_test::ClientService_Stub stub(app.create_rpc_channel(peer.endpoint()));
    pelrpc::rpc pending; // no deadline: only the closing can end it
    completion pending_done(&pending);
    pelrpc_test::AddResponse response;
    stub.Add(add_request(1, 1), &response, &pending, &pending_done);
    ASSERT_TRUE(peer.receive());

    // close leaves the stub and channel valid, so they can still be called.
    stub.channel()->close();
    ASSERT_TRUE(pending_done.wait());
    EXPECT_EQ(pending.get_status(), pelrpc::status::TERMINATED);

    // Later calls end at once, on the caller's thread, and reach nobody.
    pelrpc::rpc later;
    completion later_done(&later);
    stub.Add(add_request(2, 2), &response, &later, &later_done);
    // One run, already finished when Add returns, on this thread: the call ended without being
    // sent.
    EXPECT_EQ(later_done.runs(), 1);
    EXPECT_EQ(later_done.thread(), std::this_thread::get_id());
    EXPECT_EQ(later.get_status(), pelrpc::status::TERMINATED);
    try {
        // Even with a deadline, a synchronous call fails TERMINATED after close, unlike after
        // end_synchronous_calls.
        stub.Add(add_request(3, 3), &response, 20000);
        ADD_FAILURE() << "a call on a closed channel ended well";
    } catch (const pelrpc::rpc_error& error) {
        EXPECT_EQ(error.get_status(), pelrpc::status::TERMINATED);
    }
    // 200 ms of silence shows that neither later call reached the peer.
    EXPECT_FALSE(peer.receive(std::chrono::milliseconds(200)));
}

// A caller blocked on a call is freed, and a later blocking call without a
// deadline fails at once; one with a deadline, and an asynchronous call, still
// get their answers.
TEST(ChannelLifetime, EndingSynchronousCallsLeavesAsynchronousOnesGoing)
{
    router_peer peer;
    pelrpc::application app(pelrpc::application::options{});
    pelrpc_test::ClientService_Stub stub(app.create_rpc_channel(peer.endpoint()));
    // This caller blocks with no deadline, so only the channel can free it; it reports the status
    // it ended with.
    auto blocked = std::async(std::launch::async, [&stub] {
        pelrpc_test::AddResponse response;
        try {
            stub.Add(add_request(1, 1), &response, -1);
        } catch (const pelrpc::rpc_error& error) {
            return error.get_status();
        }
        return pelrpc::status::OK;
    });
    // Receiving its request proves the blocked call was sent before the synchronous calls are
    // ended.
    auto blocked_request = peer.receive();
    ASSERT_TRUE(blocked_request);
    pelrpc::rpc pending;
    completion pending_done(&pending);
    pelrpc_test::AddResponse pending_response;
    stub.Add(add_request(2, 2), &pending_response, &pending, &pending_done);
    auto pending_request = peer.receive();
    ASSERT_TRUE(pending_request);

    stub.channel()->end_synchronous_calls();
    // If the caller is not freed within kPatience, the channel is closed so the test can end at
    // all.
    const bool freed = blocked.wait_for(kPatience) == std::future_status::ready;
    if (!freed)
        stub.channel()->close(); // frees the caller, so that the test can end
    ASSERT_TRUE(freed);
    EXPECT_EQ(blocked.get(), pelrpc::status::TERMINATED);
    pelrpc_test::AddResponse later;
    try {
        // A later synchronous call without a deadline fails at once, and the silence that follows
        // shows it was never sent.
        stub.Add(add_request(3, 3), &later, -1);
        ADD_FAILURE() << "a blocking call after the end was made";
    } catch (const pelrpc::rpc_error& error) {
        EXPECT_EQ(error.get_status(), pelrpc::status::TERMINATED);
    }
    EXPECT_FALSE(peer.receive(std::chrono::milliseconds(200)));
    // A synchronous call with a deadline is still sent and answered.
    EXPECT_EQ(answered_add(stub, peer, 6), 6);

    // The reply to the freed call arrives after that call has ended and must be dropped without
    // harm; the asynchronous call still receives its sum of 4.
    peer.send(reply_to(*blocked_request, {ok_header(), sum_payload(2)}));
    peer.send(reply_to(*pending_request, {ok_header(), sum_payload(4)}));
    ASSERT_TRUE(pending_done.wait());
    EXPECT_EQ(pending.get_status(), pelrpc::status::OK);
    EXPECT_EQ(pending_response.sum(), 4);
}

// A stub built with false leaves the channel alive when it goes, so a second stub can use the same
// channel.
TEST(ChannelLifetime, StubNotOwningItsChannelLeavesItUsable)
{
    router_peer peer;
    pelrpc::application app(pelrpc::application::options{});
    auto channel = app.create_rpc_channel(peer.endpoint());
    { pelrpc_test::ClientService_Stub borrowed(channel.get(), false); }

    pelrpc_test::ClientService_Stub stub(channel.get(), false);
    EXPECT_EQ(answered_add(stub, peer, 9), 9);
}

// The application goes first and the channel after it, on a context that outlives both; reaching
// the end without a crash is the check.
TEST(ChannelLifetime, ChannelOutlivingItsApplicationIsHarmless)
{
    router_peer peer;
    zmq::context_t context;
    pelrpc::application::options settings;
    settings.context = &context;
    auto app = std::make_unique<pelrpc::application>(settings);
    auto channel = app->create_rpc_channel(peer.endpoint());
    app.reset();
    channel.reset();
}

TEST(ApplicationLifetime, DestroyingItEndsPendingCalls)
{
    router_peer peer;
    auto app = std::make_unique<pelrpc::application>(pelrpc::application::options{});
    pelrpc_test::ClientService_Stub stub(app->create_rpc_channel(peer.endpoint()));
    pelrpc::rpc call;
    completion done(&call);
    pelrpc_test::AddResponse response;
    stub.Add(add_request(1, 1), &response, &call, &done);
    ASSERT_TRUE(peer.receive());

    // Destroying the application must end the pending call, which has no deadline, as TERMINATED.
    app.reset();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(call.get_status(), pelrpc::status::TERMINATED);
}

// An application never terminates a context it was given; binding a new socket afterwards proves
// the context still works.
TEST(ApplicationLifetime, GivenContextStaysUsable)
{
    zmq::context_t context;
    {
        pelrpc::application::options settings;
        settings.context = &context;
        pelrpc::application app(settings);
        EXPECT_EQ(&app.get_context(), &context);
    }
    zmq::socket_t socket(context, zmq::socket_type::router);
    EXPECT_NO_THROW(socket.bind("tcp://127.0.0.1:*"));
}

TEST(ApplicationLifetime, SuccessorsOnOneContextCallAtOnce)
{
    // A new application often lands at the address its predecessor had.
    zmq::context_t context;
    router_peer peer;
    pelrpc::application::options settings;
    settings.context = &context;
    for (int round = 0; round < 20; ++round) {
        auto app = std::make_unique<pelrpc::application>(settings);
        pelrpc_test::ClientService_Stub stub(app->create_rpc_channel(peer.endpoint()));
        EXPECT_EQ(answered_add(stub, peer, round), round);
    }
}

// An application that creates its own context gives it one I/O thread and a 1023-socket limit.
TEST(ApplicationLifetime, OwnContextHasOneIoThreadAndBoundedSockets)
{
    pelrpc::application app(pelrpc::application::options{});
    EXPECT_EQ(zmq_ctx_get(app.get_context().handle(), ZMQ_IO_THREADS), 1);
    EXPECT_EQ(zmq_ctx_get(app.get_context().handle(), ZMQ_MAX_SOCKETS), 1023);
}

TEST(ApplicationLifetime, EndsWhileAThreadThatCalledIsStillAlive)
{
    router_peer peer;
    auto app = std::make_unique<pelrpc::application>(pelrpc::application::options{});
    pelrpc_test::ClientService_Stub stub(app->create_rpc_channel(peer.endpoint()));
    std::promise<void> called;
    std::promise<void> app_gone;
    std::thread caller([&] {
        pelrpc::rpc call;
        // A deadline of 0 lets the call end without any reply from the peer, while the thread
        // lives on.
        call.set_deadline_ms(0);
        pelrpc_test::AddResponse response;
        stub.Add(add_request(1, 1), &response, &call, nullptr);
        call.wait();
        called.set_value();
        app_gone.get_future().wait();
    });
    called.get_future().wait();
    // The caller's socket to the broker is still open; an owned context can
    // only be terminated once it is closed.
    auto destroying = std::async(std::launch::async, [&] { app.reset(); });
    // Teardown must finish within kPatience even though the caller's thread has not exited.
    EXPECT_EQ(destroying.wait_for(kPatience), std::future_status::ready);
    app_gone.set_value();
    caller.join();
}

// A bad endpoint surfaces as zmq::error_t on the calling thread; a valid one does not throw.
TEST(ApplicationLifetime, BadEndpointReachesTheCaller)
{
    pelrpc::application app(pelrpc::application::options{});
    EXPECT_THROW(app.create_rpc_channel("tcp://no such endpoint"), zmq::error_t);
    EXPECT_THROW(app.create_rpc_channel("nonsense"), zmq::error_t);
    router_peer peer;
    EXPECT_NO_THROW(app.create_rpc_channel(peer.endpoint()));
}

} // namespace
