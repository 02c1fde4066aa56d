#ifndef PELRPC_CONNECTION_MANAGER_H
#define PELRPC_CONNECTION_MANAGER_H

#include "pelrpc/message.h"
#include "pelrpc/sync_event.h"

#include <zmq.hpp>

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelrpc {

class closure;
class connection_manager;
struct direct_completion;
class thread_socket_registry;
struct client_connection;
struct connection_handle;

// Owns the ZeroMQ plumbing: one broker thread, the only one touching network
// sockets, and N worker threads that complete calls and run closures. Every
// other thread talks to the broker through an in-process socket of its own.
//
// Every request and closure handed over is completed exactly once. At
// destruction the calls still pending end with CLOSED, and the broker stops
// only once its workers have run every completion and closure handed to it;
// requests and closures handed over after the destruction has begun are
// completed or run at once on the caller's thread.
class connection_manager {
public:
    // What a response handler is told.
    enum status {
        DONE = 2,              // a reply arrived
        DEADLINE_EXCEEDED = 3, // the deadline passed first
        CLOSED = 4,            // the connection or the manager went away first
    };

    // Runs once per request, on a worker (or, once the manager is going, on
    // the caller's thread), with the reply's frames after its event id when
    // the outcome is DONE.
    using response_handler = std::function<void(status, message_list&)>;
    using server_handler = std::function<void(const client_connection&, message_iterator&)>;

    // Returns once the broker and every worker are ready. worker_count >= 1.
    connection_manager(zmq::context_t& context, int worker_count);
    // Never throws: it needs no new socket, and a terminated context has
    // already ended the threads.
    virtual ~connection_manager();
    connection_manager(const connection_manager&) = delete;
    connection_manager& operator=(const connection_manager&) = delete;

    // Opens a DEALER connection to the endpoint; ZeroMQ makes (and re-makes)
    // the TCP connection in the background. Throws zmq::error_t (ETERM once
    // the manager is going).
    virtual connection_handle connect(const std::string& endpoint);

    // Binds a ROUTER; each request arriving there runs the handler on a worker.
    // Returns the endpoint actually bound (with the port the OS picked for "*").
    virtual std::string bind(const std::string& endpoint, server_handler handler);

    // Runs the closure on a worker thread (on this thread once the manager
    // is going). The closure deletes itself when it is a one-shot one.
    virtual void add(closure* task);

    virtual void run();
    virtual void terminate();

    const std::string& frontend_endpoint() const { return frontend_endpoint_; }

private:
    friend struct connection_handle;
    friend struct client_connection;

    zmq::socket_t& thread_socket();
    void send_request(std::uint64_t connection_index, message_list& frames, std::int64_t deadline_ms,
                      response_handler handler, direct_completion* direct);
    void close_connection(std::uint64_t connection_index);
    void end_synchronous_calls(std::uint64_t connection_index);
    void send_server_reply(std::uint64_t socket_index, message_list& frames);

    zmq::context_t& context_;
    std::thread broker_thread_;
    std::vector<std::thread> worker_threads_;
    std::shared_ptr<thread_socket_registry> thread_sockets_;
    std::string frontend_endpoint_;
    sync_event is_terminating_;

    // Callers hold it shared while they hand a command to the broker; the
    // destructor takes it exclusively to close the manager, and then knows
    // how many commands the broker still has to receive.
    std::shared_mutex gate_;
    bool closed_ = false;                      // guarded by gate_
    std::atomic<std::uint64_t> commands_sent_{0}; // grows under gate_ held shared

    // A socket to the broker made with the manager, for the commands that
    // must not fail for want of a new socket (closing a connection, shutting
    // down) on threads that never talked to the broker.
    std::mutex control_mutex_;
    std::unique_ptr<zmq::socket_t> control_socket_; // guarded by control_mutex_
};

using response_handler = connection_manager::response_handler;
using server_handler = connection_manager::server_handler;

// One connection of a manager, as a channel holds it.
struct connection_handle {
    connection_manager* manager = nullptr;
    std::uint64_t connection_index = 0;
    // Tells whether the manager is gone, so a late close does no harm.
    std::shared_ptr<thread_socket_registry> manager_sockets;

    // Hands one request (header and payload frames) to the broker and returns
    // at once; the handler later runs on a worker with the reply or the expiry.
    void send_request(message_list& frames, std::int64_t deadline_ms, response_handler handler) const;

    // The same for a caller that blocks until the call ends: the broker puts
    // the outcome into `direct` instead of waking a worker to run a handler.
    void send_request(message_list& frames, std::int64_t deadline_ms, direct_completion& direct) const;

    // Closes the connection's socket; calls still pending on it complete at
    // once with connection_manager::CLOSED. Does nothing once the manager is
    // going or gone. Never throws.
    void close() const;

    // The calls that callers block for (sent with a direct_completion) end
    // at once with connection_manager::CLOSED, if they were sent before this
    // (sent_before_synchronous_end); later ones and calls with a handler go
    // on. Never throws.
    void end_synchronous_calls() const;
};

// The outcome of a call as the broker hands it to a caller waiting for it
// (or as the caller finds it itself once the manager is going): the reply's
// frames after its event id when the outcome is DONE.
struct direct_completion {
    sync_event ready;
    connection_manager::status outcome = connection_manager::CLOSED; // written before ready is signalled
    message_list frames;                                             // likewise
    // Set by the caller before sending: the call ends with the connection's
    // end of synchronous calls when it was sent before that end.
    bool sent_before_synchronous_end = true;
};

// The origin of a request that arrived on a bound socket.
struct client_connection {
    connection_manager* manager = nullptr;
    std::uint64_t socket_index = 0;
    std::string sender;
    std::string event_id;

    // Sends [sender][empty][event id] and then the frames back to the caller.
    void send_reply(message_list& frames) const;
};

namespace internal {

// Event ids run through the powers of two modulo this prime-like bound.
constexpr std::uint64_t kEventIdModulus = 9223372036854775643ULL; // 2^63 - 165

std::uint64_t next_event_id(std::uint64_t state);

// Seed of a broker: the low 32 bits of an address of the broker's state in
// the high half, the process id in the low half.
std::uint64_t event_id_seed(const void* address, std::uint32_t process_id);

} // namespace internal

} // namespace pelrpc

#endif
