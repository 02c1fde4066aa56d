#pragma once

#include "simulator/DefaultServices.h"
#include "simulator/Instrument.h"

#include "proto/pelrpc.pb.h"

#include "TestSupport/BoundedWait.h"

#include <google/protobuf/message_lite.h>
#include <gtest/gtest.h>
#include <zmq.hpp>

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace NebuProtocolMessage {
class ServerPublishMessage;
}

namespace Pelmora::Simulator::Testing {

constexpr auto kGenerousWait = Pelmora::Testing::generousWait;

struct RawReply {
    std::uint64_t eventId = 0;
    pelrpc::rpc_response_header header;
    std::string payload;
};

void sendFrames(zmq::socket_t& socket, const std::vector<std::string>& frames);

// A peer that speaks the wire protocol by hand: one DEALER for requests and
// one SUB for publications. It shares no code with the client library.
class RawPeer {
public:
    explicit RawPeer(const Instrument& instrument);
    // A peer of an instrument in another process.
    RawPeer(const std::string& rpcEndpoint, const std::string& publishEndpoint);
    // A peer on the instrument's own context, which inproc endpoints need.
    RawPeer(zmq::context_t& sharedContext, const Instrument& instrument);

    void send(std::uint64_t eventId, const std::string& service, const std::string& method,
              const std::string& payload = std::string());
    std::optional<RawReply> receive(std::chrono::milliseconds timeout = kGenerousWait);

    // One request under a fresh event id; the reply that carries it back.
    std::optional<RawReply> exchange(const std::string& service, const std::string& method,
                                     const std::string& payload);

    template <class Response>
    Response call(std::uint64_t eventId, const std::string& service, const std::string& method,
                  const google::protobuf::MessageLite& request)
    {
        send(eventId, service, method, request.SerializeAsString());
        return parseReply<Response>(receive(), eventId);
    }

    // As call(), under a fresh event id.
    template <class Response>
    Response call(const std::string& service, const std::string& method, const google::protobuf::MessageLite& request)
    {
        const std::uint64_t eventId = ++lastEventId;
        return call<Response>(eventId, service, method, request);
    }

    // The next publication that is not a heartbeat, as raw bytes.
    std::optional<std::string> nextPublication(bool skipPings = true);
    // The next publication that is not a heartbeat, parsed; a failed test
    // assertion and an empty message when none comes.
    NebuProtocolMessage::ServerPublishMessage nextMessage();
    // Publishes a marker through the instrument and reads up to it: true when
    // no other publication came before it.
    bool nothingPublishedBefore(Instrument& instrument);

    std::unique_ptr<zmq::context_t> ownContext; // empty on a shared context
    zmq::context_t& context;
    zmq::socket_t dealer;
    zmq::socket_t subscriber;

private:
    void connect(const std::string& rpcEndpoint, const std::string& publishEndpoint);

    template <class Response>
    static Response parseReply(const std::optional<RawReply>& reply, std::uint64_t eventId)
    {
        EXPECT_TRUE(reply);
        Response response;
        if (reply) {
            EXPECT_EQ(reply->eventId, eventId);
            EXPECT_EQ(reply->header.status(), pelrpc::rpc_response_header::OK);
            EXPECT_TRUE(response.ParseFromString(reply->payload));
        }
        return response;
    }

    std::uint64_t lastEventId = 1u << 20;
};

// A check of an answer, given its payload.
using PayloadCheck = std::function<void(const std::string&)>;

// A check of a response of the given type, read from the payload.
template <class Response>
PayloadCheck answer(std::function<void(const Response&)> check)
{
    return [check](const std::string& payload) {
        Response response;
        ASSERT_TRUE(response.ParseFromString(payload));
        check(response);
    };
}

// One request of a table of cases and what its answer must be.
struct AnswerCase {
    const char* what;
    const char* method;
    std::string request;
    int result;
    PayloadCheck check;
};

// An instrument with every default service on a free loopback port pair,
// and a raw peer whose subscription is live.
class InstrumentTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Sends each case's request to the service and checks its answer.
    void expectAnswers(const std::string& service, const std::vector<AnswerCase>& cases);

    template <class Service>
    Service& service()
    {
        return *instrument.findService<Service>();
    }

    Instrument instrument;
    std::unique_ptr<RawPeer> peer;
};

// The MD5 of the bytes as 32 lowercase hexadecimal digits (OpenSSL's, as the
// simulated instrument checks updates with it).
std::string md5Hex(const std::string& bytes);

// Whether a TCP connect to a "tcp://IPv4:PORT" endpoint completes.
bool takesConnections(const std::string& endpoint);

// The result of any response that carries it as field 1, as every response
// but GetValueResponse does; -1000 when the payload does not parse.
int resultOf(const std::string& payload);

} // namespace Pelmora::Simulator::Testing
