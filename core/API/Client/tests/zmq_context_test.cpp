#include "API/Client/DeletedAtShutdown.h"
#include "API/Client/ZmqContext.h"

#include <gtest/gtest.h>

#include <zmq.hpp>

#include <cerrno>
#include <string>

namespace {

using Pelmora::DeletedAtShutdown;
using Pelmora::API::ZmqContext;

// Stands for the client: registered after the context and holding sockets
// on it, so it must be deleted before the context is terminated.
class SocketOwner : public DeletedAtShutdown {
public:
    SocketOwner()
        : server(ZmqContext::getContext(), zmq::socket_type::pair)
        , client(ZmqContext::getContext(), zmq::socket_type::pair)
    {
        server.set(zmq::sockopt::linger, 0);
        client.set(zmq::sockopt::linger, 0);
        // A lost message fails the test instead of hanging it.
        server.set(zmq::sockopt::rcvtimeo, 20000);
        server.bind("tcp://127.0.0.1:*");
        client.connect(server.get(zmq::sockopt::last_endpoint));
    }

    zmq::socket_t server;
    zmq::socket_t client;
};

// The context exists once per run, so its whole life is one story.
TEST(SharedZmqContext, OneContextSharedUntilShutdownThenGone)
{
    zmq::context_t& first = ZmqContext::getContext();
    zmq::context_t& second = ZmqContext::getContext();
    ASSERT_EQ(&first, &second);
    EXPECT_EQ(zmq_ctx_get(first.handle(), ZMQ_IO_THREADS), 1);
    EXPECT_EQ(zmq_ctx_get(first.handle(), ZMQ_MAX_SOCKETS), 1023);

    SocketOwner* owner = new SocketOwner;
    owner->client.send(zmq::str_buffer("ping"), zmq::send_flags::none);
    zmq::message_t received;
    ASSERT_TRUE(owner->server.recv(received, zmq::recv_flags::none));
    EXPECT_EQ(received.to_string(), "ping");

    // Terminating the context would block on open sockets: returning at all
    // shows the owner went first.
    DeletedAtShutdown::deleteAll();

    try {
        ZmqContext::getContext();
        FAIL() << "the context was made a second time";
    } catch (const zmq::error_t& error) {
        EXPECT_EQ(error.num(), ETERM);
    }
}

} // namespace
