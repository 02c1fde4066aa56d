/*
 * Tests the reactor loop and message_iterator directly, without a channel. They cover the order in
 * which timed closures run and the cancellation of a filed closure. They check that a quit
 * requested inside one socket handler still lets the other ready socket be served in the same
 * pass, and that shutting down the ZeroMQ context makes loop() return -1. They also check that an
 * iterator destroyed part-way through discards the rest of its multipart message.
 */
#include "pelrpc/closure.h"
#include "pelrpc/message.h"
#include "pelrpc/reactor.h"
#include "pelrpc/rpc.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

namespace {

void note(std::vector<int>* order, int value)
{
    order->push_back(value);
}

void quit(pelrpc::reactor* loop)
{
    loop->set_should_quit();
}

// The reactor deletes what it is given, so its closures are permanent ones.
template <class... Arguments>
std::unique_ptr<pelrpc::closure> task(Arguments&&... arguments)
{
    return std::unique_ptr<pelrpc::closure>(pelrpc::new_permanent_callback(std::forward<Arguments>(arguments)...));
}

TEST(Reactor, DueClosuresRunInTimeThenInsertionOrderBeforeThePoll)
{
    pelrpc::reactor loop;
    std::vector<int> order;
    // Five milliseconds in the past makes every closure due on the first pass.
    const std::uint64_t past = pelrpc::clock_ms() - 5;
    loop.run_closure_at(past, task(&note, &order, 2));
    loop.run_closure_at(past, task(&note, &order, 3));
    // Filed last but timed one millisecond earlier, this closure runs first. Equal times keep
    // their filing order, which gives 1, 2, 3.
    loop.run_closure_at(past - 1, task(&note, &order, 1));
    // The quit is timed after all the notes, so it runs last and the loop ends with 0.
    loop.run_closure_at(past + 1, task(&quit, &loop));
    auto filed = task(&note, &order, 99);
    const pelrpc::closure* cancelled = filed.get();
    loop.run_closure_at(past, std::move(filed));
    // Cancellation looks a closure up by its time and pointer. The second attempt finds nothing
    // because the first already removed it, and 99 never runs.
    EXPECT_TRUE(loop.cancel_closure_at(past, cancelled));
    EXPECT_FALSE(loop.cancel_closure_at(past, cancelled));

    EXPECT_EQ(loop.loop(), 0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

struct readiness {
    pelrpc::reactor* loop;
    std::vector<int>* served;
    void serve(zmq::socket_t* socket, int id)
    {
        pelrpc::message_iterator iter(*socket);
        // Reading the frame empties the socket so it is not reported ready again.
        iter.next();
        served->push_back(id);
        // Both handlers ask to quit, yet both ids are expected, so the quit flag only takes effect
        // after the whole pass.
        loop->set_should_quit();
    }
};

TEST(Reactor, QuitInsideAHandlerStillServesTheRestOfThePass)
{
    zmq::context_t context;
    pelrpc::reactor loop;
    std::vector<int> served;
    readiness handler{&loop, &served};
    std::vector<std::unique_ptr<zmq::socket_t>> senders;
    for (int id = 0; id < 2; ++id) {
        const std::string endpoint = "inproc://reactor-pass-" + std::to_string(id);
        auto receiver = std::make_unique<zmq::socket_t>(context, zmq::socket_type::pair);
        receiver->bind(endpoint);
        senders.push_back(std::make_unique<zmq::socket_t>(context, zmq::socket_type::pair));
        senders.back()->connect(endpoint);
        senders.back()->send(zmq::str_buffer("ready"));
        // The raw pointer is taken before ownership moves into the reactor, which then keeps the
        // socket alive for the handler.
        zmq::socket_t* raw = receiver.get();
        loop.add_socket(std::move(receiver), task(&handler, &readiness::serve, raw, id));
    }
    // In-process messages wait in the receiver's pipe as soon as they are
    // sent, so both sockets are ready at the first poll.
    EXPECT_EQ(loop.loop(), 0);
    EXPECT_EQ(served, (std::vector<int>{0, 1}));
}

TEST(Reactor, EndsWhenTheContextIsShutDown)
{
    zmq::context_t context;
    int result = 0;
    std::promise<void> registered;
    std::thread runner([&] {
        pelrpc::reactor loop;
        auto socket = std::make_unique<zmq::socket_t>(context, zmq::socket_type::pair);
        // Zero linger keeps the socket's close from blocking the context shutdown.
        socket->set(zmq::sockopt::linger, 0);
        socket->bind("inproc://reactor-shutdown");
        loop.add_socket(std::move(socket), task(&quit, &loop));
        // The main thread waits for this promise so the shutdown cannot come before the socket is
        // registered.
        registered.set_value();
        result = loop.loop();
    });
    registered.get_future().wait();
    // Shutdown makes the reactor's blocked poll fail, which loop() reports as -1.
    context.shutdown();
    runner.join();
    EXPECT_EQ(result, -1);
}

TEST(MessageIterator, DiscardsWhatWasNotRead)
{
    zmq::context_t context;
    zmq::socket_t in(context, zmq::socket_type::pair);
    in.bind("inproc://iterator");
    zmq::socket_t out(context, zmq::socket_type::pair);
    out.connect("inproc://iterator");
    // Frames 1 to 4 are sent with sndmore and "5" ends the message, so "next" is a separate
    // message.
    for (const char* frame : {"1", "2", "3", "4"})
        out.send(zmq::buffer(std::string(frame)), zmq::send_flags::sndmore);
    out.send(zmq::str_buffer("5"));
    out.send(zmq::str_buffer("next"));
    {
        pelrpc::message_iterator iter(in);
        EXPECT_EQ(pelrpc::frame_to_string(iter.next()), "1");
        EXPECT_TRUE(iter.has_more());
    }
    // The second iterator sees "next" straight away, so destroying the first discarded frames 2 to
    // 5 unread.
    pelrpc::message_iterator iter(in);
    EXPECT_EQ(pelrpc::frame_to_string(iter.next()), "next");
    EXPECT_FALSE(iter.has_more());
    EXPECT_EQ(iter.next().size(), 0u); // past the end: nothing, and no wait for another message
}

} // namespace
