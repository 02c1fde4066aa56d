#ifndef PELRPC_TESTS_ROUTER_PEER_H
#define PELRPC_TESTS_ROUTER_PEER_H

#include "TestSupport/BoundedWait.h"

#include <zmq.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace pelrpc_testing {

constexpr auto kPatience = Pelmora::Testing::generousWait;

using frames = std::vector<std::string>;

// The far side of the runtime in tests: a plain cppzmq ROUTER on an OS-picked
// port of 127.0.0.1, sharing no code with the runtime.
class router_peer {
public:
    router_peer() : socket_(context_, zmq::socket_type::router)
    {
        socket_.set(zmq::sockopt::linger, 0);
        socket_.bind("tcp://127.0.0.1:*");
        endpoint_ = socket_.get(zmq::sockopt::last_endpoint);
    }

    const std::string& endpoint() const { return endpoint_; }
    zmq::context_t& context() { return context_; }
    zmq::socket_t& socket() { return socket_; }

    // One whole message, identity frame first; nothing when none came in time.
    std::optional<frames> receive(std::chrono::milliseconds timeout = kPatience)
    {
        zmq::pollitem_t item{socket_.handle(), 0, ZMQ_POLLIN, 0};
        if (zmq::poll(&item, 1, timeout) <= 0)
            return std::nullopt;
        frames message;
        for (;;) {
            zmq::message_t frame;
            (void)socket_.recv(frame);
            message.push_back(frame.to_string());
            if (!frame.more())
                break;
        }
        return message;
    }

    void send(const frames& message)
    {
        for (std::size_t i = 0; i < message.size(); ++i) {
            const auto flags = i + 1 < message.size() ? zmq::send_flags::sndmore : zmq::send_flags::none;
            socket_.send(zmq::buffer(message[i]), flags);
        }
    }

private:
    zmq::context_t context_;
    zmq::socket_t socket_;
    std::string endpoint_;
};

inline std::uint64_t event_id_of(const std::string& frame)
{
    std::uint64_t id = 0;
    std::memcpy(&id, frame.data(), std::min(frame.size(), sizeof id));
    return id;
}

} // namespace pelrpc_testing

#endif
