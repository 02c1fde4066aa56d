/*
 * Provides the frame-level layer that every other part uses on ZeroMQ sockets. message_iterator
 * reads one multipart message frame by frame and drains whatever is left when destroyed. The send
 * helpers each build a single frame and pass it through send_frame, which retries EINTR, reports
 * EAGAIN as false and throws on other errors. Every send goes through send_frame and every
 * successful receive through next, so the thread-sanitizer release and acquire hooks sit only
 * there.
 */
#include "pelrpc/message.h"

#include <google/protobuf/message_lite.h>

#include <cerrno>
#include <climits>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace pelrpc {

namespace {

// ZeroMQ orders a send before the matching receive, but it is built without
// the thread sanitizer, which therefore cannot see that order. Tell it: every
// send releases, every receive acquires.
#if defined(__SANITIZE_THREAD__)
char handoff_token;
// One address serves every socket, so each receive is ordered after every earlier send in the
// process, not only after the matching one.
void handoff_release() { __tsan_release(&handoff_token); }
void handoff_acquire() { __tsan_acquire(&handoff_token); }
#else
// Without the sanitizer both hooks are empty, so sends and receives do no extra work.
void handoff_release() {}
void handoff_acquire() {}
#endif

} // namespace

// Draining reads and discards each remaining frame through next(), so a reader that stops early
// still leaves the socket at a message boundary.
message_iterator::~message_iterator()
{
    try {
        while (has_more())
            next();
    } catch (const zmq::error_t&) {
        // The socket is going away (context terminated); nothing is left to drain.
    }
}

zmq::message_t& message_iterator::next()
{
    // rebuild() empties the frame first, which also resets a frame the caller moved out of.
    frame_.rebuild();
    // Past the last frame there is nothing to read; receiving would block on
    // the next message instead.
    if (!has_more())
        return frame_;
    for (;;) {
        // The receive blocks (flags 0); EAGAIN can still come back when the socket has a receive
        // timeout, and it then ends the message.
        if (zmq_msg_recv(frame_.handle(), socket_.handle(), 0) >= 0) {
            handoff_acquire();
            break;
        }
        const int error = zmq_errno();
        if (error == EINTR)
            continue;
        if (error == EAGAIN) {
            has_more_ = 0;
            return frame_;
        }
        // Any other error marks the message as finished, so the destructor's drain stops instead
        // of trying the failed socket again.
        has_more_ = 0;
        throw zmq::error_t();
    }
    // ZeroMQ's more flag on this frame tells whether another follows; a three-frame message gives
    // 1, 1, 0, so has_more() turns false after the third next().
    has_more_ = frame_.more() ? 1 : 0;
    return frame_;
}

bool send_frame(zmq::socket_t& socket, zmq::message_t& frame, int flags)
{
    // The release comes before the send, because once the send succeeds a receiver on another
    // thread may already be running.
    handoff_release();
    for (;;) {
        // On success ZeroMQ takes the frame's content and leaves the frame empty; on EAGAIN the
        // frame keeps its content.
        if (zmq_msg_send(frame.handle(), socket.handle(), flags) >= 0)
            return true;
        const int error = zmq_errno();
        if (error == EINTR)
            continue;
        if (error == EAGAIN)
            return false;
        throw zmq::error_t();
    }
}

bool send_empty_frame(zmq::socket_t& socket, int flags)
{
    zmq::message_t frame;
    return send_frame(socket, frame, flags);
}

bool send_string_frame(zmq::socket_t& socket, const std::string& text, int flags)
{
    zmq::message_t frame(text.data(), text.size());
    return send_frame(socket, frame, flags);
}

bool send_uint64_frame(zmq::socket_t& socket, std::uint64_t value, int flags)
{
    // Copies the 8 bytes in host byte order; frame_to_uint64 reads them back in the same order.
    zmq::message_t frame(&value, sizeof value);
    return send_frame(socket, frame, flags);
}

bool send_pointer_frame(zmq::socket_t& socket, const void* pointer, int flags)
{
    // The frame carries the pointer value itself, not the object it points to, so only a receiver
    // in the same process can use it.
    zmq::message_t frame(&pointer, sizeof pointer);
    return send_frame(socket, frame, flags);
}

bool send_char_frame(zmq::socket_t& socket, char value, int flags)
{
    zmq::message_t frame(&value, 1);
    return send_frame(socket, frame, flags);
}

std::uint64_t frame_to_uint64(const zmq::message_t& frame)
{
    // A short frame yields 0 instead of a read past its end; bytes beyond the eighth are ignored.
    std::uint64_t value = 0;
    if (frame.size() >= sizeof value)
        std::memcpy(&value, frame.data(), sizeof value);
    return value;
}

void* frame_to_pointer(const zmq::message_t& frame)
{
    void* pointer = nullptr;
    if (frame.size() >= sizeof pointer)
        std::memcpy(&pointer, frame.data(), sizeof pointer);
    return pointer;
}

bool send_message_list(zmq::socket_t& socket, message_list& frames, int flags)
{
    bool all_sent = true;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // For three frames the flags are flags|ZMQ_SNDMORE, flags|ZMQ_SNDMORE and then plain
        // flags.
        const int more = i + 1 < frames.size() ? ZMQ_SNDMORE : 0;
        if (!send_frame(socket, frames[i], flags | more))
            all_sent = false;
    }
    return all_sent;
}

bool forward_remaining_frames(message_iterator& iterator, zmq::socket_t& socket, int flags)
{
    bool first = true;
    while (iterator.has_more()) {
        zmq::message_t& frame = iterator.next();
        // has_more() is read after next(), so it tells whether a frame follows the one just
        // received.
        const int more = iterator.has_more() ? ZMQ_SNDMORE : 0;
        // Returning early leaves the unread frames in the iterator, whose destructor drains them.
        if (!send_frame(socket, frame, flags | more) && first)
            return false;
        first = false;
    }
    return true;
}

bool parse_frame(const zmq::message_t& frame, google::protobuf::MessageLite& message)
{
    // ParseFromArray takes an int size, so frames larger than INT_MAX are refused before the cast
    // could wrap.
    if (frame.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    return message.ParseFromArray(frame.data(), static_cast<int>(frame.size()));
}

std::string frame_to_string(const zmq::message_t& frame)
{
    // The size is passed explicitly, so zero bytes inside the frame are kept.
    return std::string(static_cast<const char*>(frame.data()), frame.size());
}

zmq::message_t string_to_frame(const std::string& text)
{
    return zmq::message_t(text.data(), text.size());
}

} // namespace pelrpc
