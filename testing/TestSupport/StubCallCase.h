/*
 * Checks that generated stub methods serialize their request, send it to the right service and
 * method, and turn a not-implemented reply into an rpc_error. NotImplementedPeer binds a ROUTER
 * socket to a free loopback port and answers one request on a server thread. Meanwhile the test
 * thread makes the call through a channel to that endpoint. The checks then compare what the peer
 * received with what the stub serialized. callOf builds the call for one stub method, so a table
 * of StubCallCase entries can cover many methods with one checker.
 */
#pragma once

#include "TestSupport/BoundedWait.h"
#include "pelrpc/application.h"
#include "pelrpc/rpc.h"
#include "pelrpc/rpc_channel.h"
#include "proto/pelrpc.pb.h"

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace stubcall {

constexpr auto kPatience = Pelmora::Testing::generousWait;
// The deadline each stub call is given, in milliseconds, matching the 20 s the peer waits.
constexpr std::int32_t kDeadlineMs = 20000;
// The application error code the peer replies with; the caller must see it unchanged in the
// rpc_error.
constexpr std::int32_t kMethodNotImplemented = -5;

// What the far side saw of one request.
struct ReceivedRequest {
    pelrpc::rpc_request_header header;
    std::string payload;
};

// The instrument's side in these tests: a plain cppzmq ROUTER on a port the
// OS picks, answering one request the way a server without the method does.
class NotImplementedPeer {
public:
    NotImplementedPeer() : socket(context, zmq::socket_type::router)
    {
        // Linger 0 lets the socket close at destruction without waiting on unsent frames.
        socket.set(zmq::sockopt::linger, 0);
        // The port "*" lets ZeroMQ choose a free port; last_endpoint then gives the actual address
        // clients connect to.
        socket.bind("tcp://127.0.0.1:*");
        boundEndpoint = socket.get(zmq::sockopt::last_endpoint);
    }

    const std::string& endpoint() const { return boundEndpoint; }

    std::optional<ReceivedRequest> answerOne(const std::string& text)
    {
        zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
        // If no request arrives within kPatience, the result is nullopt, so the caller's check on
        // received fails instead of hanging.
        if (zmq::poll(&item, 1, kPatience) <= 0)
            return std::nullopt;
        std::vector<zmq::message_t> frames;
        // Reads every frame of one multipart message; more() is true while further frames follow.
        do {
            frames.emplace_back();
            (void)socket.recv(frames.back());
        } while (frames.back().more());
        // [identity][empty][event id][request header][request]
        if (frames.size() != 5)
            return std::nullopt;

        ReceivedRequest received;
        if (!received.header.ParseFromString(frames[3].to_string()))
            return std::nullopt;
        received.payload = frames[4].to_string();

        pelrpc::rpc_response_header reply;
        reply.set_status(pelrpc::rpc_response_header::APPLICATION_ERROR);
        reply.set_application_error(kMethodNotImplemented);
        reply.set_error(text);
        // Reusing the identity frame lets the ROUTER route the reply back to the caller; the event
        // id is echoed and the response payload frame is empty.
        send({frames[0].to_string(), "", frames[2].to_string(), reply.SerializeAsString(), ""});
        return received;
    }

private:
    void send(const std::vector<std::string>& frames)
    {
        for (std::size_t i = 0; i < frames.size(); ++i)
            socket.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    }

    zmq::context_t context;
    zmq::socket_t socket;
    std::string boundEndpoint;
};

// One synchronous call through a generated stub that owns the given channel;
// it notes the serialized request before sending it.
using StubCall = std::function<void(pelrpc::rpc_channel* channel, std::string* sentRequest)>;

struct StubCallCase {
    const char* service;
    const char* method;
    StubCall call;
};

inline void checkNotImplementedCall(const StubCallCase& c)
{
    SCOPED_TRACE(std::string(c.service) + "." + c.method);
    const std::string text = std::string("Method ") + c.method + "() not implemented.";
    NotImplementedPeer peer;
    pelrpc::application application(pelrpc::application::options{});

    std::optional<ReceivedRequest> received;
    std::thread server([&] { received = peer.answerOne(text); });

    std::string sent;
    bool threw = false;
    try {
        // release() gives up this side's ownership, since the stub built by callOf takes the
        // channel.
        c.call(application.create_rpc_channel(peer.endpoint()).release(), &sent);
    } catch (const pelrpc::rpc_error& error) {
        threw = true;
        EXPECT_EQ(error.get_status(), pelrpc::status::APPLICATION_ERROR);
        EXPECT_EQ(error.get_application_error_code(), kMethodNotImplemented);
        EXPECT_EQ(error.get_error_message(), text);
    }
    // Joined before the checks, so the server thread has finished writing received by the time it
    // is read.
    server.join();

    EXPECT_TRUE(threw);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->header.service(), c.service);
    EXPECT_EQ(received->header.method(), c.method);
    EXPECT_EQ(received->payload, sent);
}

// Builds the call of one stub method on a request made by fill.
template <typename Stub, typename Request, typename Response>
StubCall callOf(void (Stub::*method)(const Request&, Response*, std::int32_t),
                std::function<void(Request&)> fill = [](Request&) {})
{
    return [method, fill](pelrpc::rpc_channel* channel, std::string* sentRequest) {
        Stub stub(channel, true);
        Request request;
        fill(request);
        *sentRequest = request.SerializeAsString();
        Response response;
        (stub.*method)(request, &response, kDeadlineMs);
    };
}

}  // namespace stubcall
