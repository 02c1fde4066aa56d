/*
 * Talks to a simulated instrument over its raw wire protocol for tests. A RawPeer holds a DEALER
 * for requests and a SUB for publications: send frames a request as an empty frame, an 8-byte
 * event id, a serialized request header and the payload, and receive accepts only a reply of that
 * same four-frame shape. exchange pairs the two under a fresh event id, and nextPublication reads
 * the subscription until a deadline. InstrumentTest starts the instrument and waits for the peer's
 * subscription before a test body runs.
 */
#include "SimulatorTesting.h"

#include "simulator/Instrument.h"
#include "simulator/TcpEndpoint.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/UndoMessages.pb.h"

#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq_addon.hpp>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace Pelmora::Simulator::Testing {

using NebuProtocolMessage::ServerPublishMessage;
using namespace std::chrono_literals;

void sendFrames(zmq::socket_t& socket, const std::vector<std::string>& frames)
{
    // Every frame but the last carries sndmore, so all of them leave as one multipart message.
    for (std::size_t i = 0; i < frames.size(); ++i)
        socket.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

RawPeer::RawPeer(const Instrument& instrument)
    : RawPeer(instrument.rpcEndpoint(), instrument.publishEndpoint())
{
}

RawPeer::RawPeer(const std::string& rpcEndpoint, const std::string& publishEndpoint)
    : ownContext(std::make_unique<zmq::context_t>())
    , context(*ownContext)
    , dealer(context, zmq::socket_type::dealer)
    , subscriber(context, zmq::socket_type::sub)
{
    connect(rpcEndpoint, publishEndpoint);
}

RawPeer::RawPeer(zmq::context_t& sharedContext, const Instrument& instrument)
    : context(sharedContext)
    , dealer(context, zmq::socket_type::dealer)
    , subscriber(context, zmq::socket_type::sub)
{
    connect(instrument.rpcEndpoint(), instrument.publishEndpoint());
}

void RawPeer::connect(const std::string& rpcEndpoint, const std::string& publishEndpoint)
{
    // Linger 0 lets the socket close at once, even with messages still unsent.
    dealer.set(zmq::sockopt::linger, 0);
    dealer.connect(rpcEndpoint);
    subscriber.set(zmq::sockopt::linger, 0);
    // An empty prefix subscribes to every publication.
    subscriber.set(zmq::sockopt::subscribe, "");
    subscriber.connect(publishEndpoint);
}

void RawPeer::send(std::uint64_t eventId, const std::string& service, const std::string& method,
                   const std::string& payload)
{
    pelrpc::rpc_request_header header;
    header.set_service(service);
    header.set_method(method);
    // The id travels as its 8 raw bytes in host order; receive copies them back the same way.
    std::string id(reinterpret_cast<const char*>(&eventId), sizeof eventId);
    sendFrames(dealer, {std::string(), id, header.SerializeAsString(), payload});
}

std::optional<RawReply> RawPeer::receive(std::chrono::milliseconds timeout)
{
    zmq::pollitem_t item{dealer.handle(), 0, ZMQ_POLLIN, 0};
    // Poll answers 0 when the timeout passes with nothing to read.
    if (zmq::poll(&item, 1, timeout) == 0)
        return std::nullopt;
    std::vector<zmq::message_t> frames;
    (void)zmq::recv_multipart(dealer, std::back_inserter(frames));
    // Any other shape, such as a missing empty first frame or an id not 8 bytes long, gives
    // nothing rather than a partial reply.
    if (frames.size() != 4 || frames[0].size() != 0 || frames[1].size() != 8)
        return std::nullopt;
    RawReply reply;
    std::memcpy(&reply.eventId, frames[1].data(), 8);
    reply.header.ParseFromArray(frames[2].data(), static_cast<int>(frames[2].size()));
    reply.payload = frames[3].to_string();
    return reply;
}

std::optional<RawReply> RawPeer::exchange(const std::string& service, const std::string& method,
                                          const std::string& payload)
{
    const std::uint64_t eventId = ++lastEventId;
    send(eventId, service, method, payload);
    auto reply = receive();
    // A reply carrying another event id, such as a late answer to an earlier request, is not taken
    // as this one's.
    if (reply && reply->eventId != eventId)
        return std::nullopt;
    return reply;
}

std::optional<std::string> RawPeer::nextPublication(bool skipPings)
{
    // One deadline bounds the whole wait; polling in 100 ms slices lets the loop notice it
    // passing.
    auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (std::chrono::steady_clock::now() < deadline) {
        zmq::pollitem_t item{subscriber.handle(), 0, ZMQ_POLLIN, 0};
        if (zmq::poll(&item, 1, 100ms) == 0)
            continue;
        zmq::message_t message;
        (void)subscriber.recv(message);
        ServerPublishMessage parsed;
        // Only bytes that parse as a publication of the ping case are skipped; anything else,
        // unparsable bytes included, is returned as it came.
        if (skipPings && parsed.ParseFromArray(message.data(), static_cast<int>(message.size())) &&
            parsed.server_message_type_case() == ServerPublishMessage::kServerPing)
            continue;
        return message.to_string();
    }
    return std::nullopt;
}

ServerPublishMessage RawPeer::nextMessage()
{
    ServerPublishMessage message;
    auto bytes = nextPublication();
    EXPECT_TRUE(bytes) << "no publication came";
    if (bytes) {
        EXPECT_TRUE(message.ParseFromString(*bytes));
    }
    return message;
}

bool RawPeer::nothingPublishedBefore(Instrument& instrument)
{
    // The explicit length 9 keeps every byte of the marker as written.
    const std::string marker("\xff\x7f marker", 9);
    instrument.publishRaw(marker);
    bool clean = true;
    for (;;) {
        auto next = nextPublication();
        // No marker before the deadline counts as failure.
        if (!next)
            return false;
        if (*next == marker)
            return clean;
        // Reading goes on up to the marker even after another publication, so the next read starts
        // past it.
        clean = false;
    }
}

void InstrumentTest::SetUp()
{
    installDefaultServices(instrument);
    instrument.startOnLoopback();
    peer = std::make_unique<RawPeer>(instrument);
    // Publications sent before the subscription is live would be lost to the peer, so the test
    // waits for it.
    ASSERT_TRUE(instrument.waitForSubscriptions(1, kGenerousWait));
}

void InstrumentTest::expectAnswers(const std::string& service, const std::vector<AnswerCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = peer->exchange(service, c.method, c.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(resultOf(reply->payload), c.result);
        if (c.check)
            c.check(reply->payload);
    }
}

int resultOf(const std::string& payload)
{
    NebuProtocolMessage::UndoResponse withResult;
    // -1000 stands apart from every result a response carries, so a bad payload fails any
    // comparison with an expected result.
    if (!withResult.ParseFromString(payload))
        return -1000;
    return withResult.result();
}

std::string md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // MD5 writes 16 bytes into digest, which become 32 hexadecimal digits below.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string text;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

bool takesConnections(const std::string& endpoint)
{
    const std::optional<sockaddr_in> address = tcpEndpointAddress(endpoint);
    if (!address)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connect blocks until it completes or fails; the socket is closed either way.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
    ::close(fd);
    return connected;
}

} // namespace Pelmora::Simulator::Testing
