#pragma once

#include <zmq.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace PelmoraFuzz {

using Frames = std::vector<std::string>;

// The 8 bytes of an event id on the wire, least significant first.
inline std::string eventIdBytes(std::uint64_t id)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(id >> (8 * i));
    return bytes;
}

// Sends one frame; a signal (libFuzzer's timer among them) that cuts the
// send short leaves the frame unsent, so it is sent again.
inline void sendFrame(zmq::socket_t& socket, const std::string& frame, zmq::send_flags flags)
{
    for (;;) {
        try {
            socket.send(zmq::buffer(frame), flags);
            return;
        } catch (const zmq::error_t& error) {
            if (error.num() != EINTR)
                throw;
        }
    }
}

inline void sendFrames(zmq::socket_t& socket, const Frames& frames)
{
    for (std::size_t i = 0; i < frames.size(); ++i)
        sendFrame(socket, frames[i], i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

// One whole message; false when none came in time.
inline bool receiveFrames(zmq::socket_t& socket, Frames& frames, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        try {
            if (zmq::poll(&item, 1, std::max(left, std::chrono::milliseconds(0))) > 0)
                break;
            return false;
        } catch (const zmq::error_t& error) {
            // A signal (libFuzzer's timer among them) cut the wait short:
            // wait out the rest.
            if (error.num() != EINTR)
                throw;
        }
    }
    frames.clear();
    for (;;) {
        zmq::message_t frame;
        (void)socket.recv(frame);
        frames.push_back(frame.to_string());
        if (!frame.more())
            return true;
    }
}

} // namespace PelmoraFuzz
