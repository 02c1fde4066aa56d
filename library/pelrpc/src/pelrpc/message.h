#ifndef PELRPC_MESSAGE_H
#define PELRPC_MESSAGE_H

#include <zmq.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace google::protobuf {
class MessageLite;
} // namespace google::protobuf

namespace pelrpc {

// Reads the frames of one received multipart message. Whatever the reader
// leaves unread is discarded on destruction, so the next message starts clean.
class message_iterator {
public:
    explicit message_iterator(zmq::socket_t& socket) : socket_(socket) {}
    ~message_iterator();
    message_iterator(const message_iterator&) = delete;
    message_iterator& operator=(const message_iterator&) = delete;

    // Receives the next frame of the message; past the last one it gives an
    // empty frame. The frame may be moved out; the next call replaces it anyway.
    zmq::message_t& next();
    bool has_more() const { return has_more_ != 0; }

private:
    zmq::socket_t& socket_;
    zmq::message_t frame_;
    int has_more_ = 1;
};

// An owned list of frames, sent in order.
using message_list = std::vector<zmq::message_t>;

// Each sends one frame with the given flags (0 or ZMQ_SNDMORE, possibly with
// ZMQ_DONTWAIT) and returns false when ZeroMQ reports EAGAIN. EINTR is retried;
// other failures raise zmq::error_t.
bool send_frame(zmq::socket_t& socket, zmq::message_t& frame, int flags);
bool send_empty_frame(zmq::socket_t& socket, int flags);
bool send_string_frame(zmq::socket_t& socket, const std::string& text, int flags);
bool send_uint64_frame(zmq::socket_t& socket, std::uint64_t value, int flags);
bool send_pointer_frame(zmq::socket_t& socket, const void* pointer, int flags);
bool send_char_frame(zmq::socket_t& socket, char value, int flags);

// Sends a heap copy of an in-process object; the frame refers to the copy
// without copying it again, and releasing the frame (on whichever thread
// receives it) destroys the copy.
template <class T>
bool send_object_frame(zmq::socket_t& socket, T object, int flags)
{
    auto copy = std::make_unique<T>(std::move(object));
    zmq::message_t frame(copy.get(), sizeof(T), [](void* data, void*) { delete static_cast<T*>(data); }, nullptr);
    copy.release();
    return send_frame(socket, frame, flags);
}

// The object held by a frame made by send_object_frame; it lives as long as the frame.
template <class T>
T& frame_object(zmq::message_t& frame)
{
    return *static_cast<T*>(frame.data());
}

// A frame's bytes as the value of an 8-byte or pointer frame; 0 when the
// frame is too short.
std::uint64_t frame_to_uint64(const zmq::message_t& frame);
void* frame_to_pointer(const zmq::message_t& frame);

// Sends every frame, all but the last with ZMQ_SNDMORE added. A frame refused
// with EAGAIN is skipped. Returns false when any frame was skipped.
bool send_message_list(zmq::socket_t& socket, message_list& frames, int flags);

// Moves the iterator's remaining frames onto the socket, keeping the
// boundaries. When the first frame is refused with EAGAIN, the rest of the
// message is discarded instead of sent, so the peer never sees half a message.
bool forward_remaining_frames(message_iterator& iterator, zmq::socket_t& socket, int flags = 0);

// Parses a frame from a peer into the message; false when it does not parse
// or is too large for the protocol library (its sizes are int).
bool parse_frame(const zmq::message_t& frame, google::protobuf::MessageLite& message);

std::string frame_to_string(const zmq::message_t& frame);
zmq::message_t string_to_frame(const std::string& text);

} // namespace pelrpc

#endif
