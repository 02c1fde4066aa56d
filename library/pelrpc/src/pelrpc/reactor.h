#ifndef PELRPC_REACTOR_H
#define PELRPC_REACTOR_H

#include <zmq.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace pelrpc {

class closure;

// The poll loop of one thread: runs a closure for each socket with input and
// closures filed for a time (clock_ms scale) once that time has come. Owns
// every socket and closure given to it and deletes each closure itself, so
// none may delete itself (make them with new_permanent_callback).
class reactor {
public:
    reactor();
    ~reactor();
    reactor(const reactor&) = delete;
    reactor& operator=(const reactor&) = delete;

    // The handler runs once per readiness of the socket.
    void add_socket(std::unique_ptr<zmq::socket_t> socket, std::unique_ptr<closure> handler);

    // Closes the socket and deletes its closure. Must not be called from the
    // closure of the socket being removed.
    void remove_socket(zmq::socket_t* socket);

    // The task runs once, at the first pass from that time on, and is then deleted.
    void run_closure_at(std::uint64_t time_ms, std::unique_ptr<closure> task);

    // Deletes a closure filed by run_closure_at without running it; returns
    // false when it is not (or no longer) waiting.
    bool cancel_closure_at(std::uint64_t time_ms, const closure* task);

    void set_should_quit() { should_quit_ = true; }

    // Returns 0 once told to quit, -1 when the context was terminated.
    int loop();

private:
    struct registered_socket {
        std::unique_ptr<zmq::socket_t> socket;
        std::unique_ptr<closure> handler;
    };

    void rebuild_poll_items();
    long run_due_closures();

    bool should_quit_ = false;
    bool is_dirty_ = false;
    std::vector<registered_socket> sockets_; // removed entries stay empty until the next rebuild
    std::vector<zmq_pollitem_t> poll_items_;
    std::map<std::uint64_t, std::vector<std::unique_ptr<closure>>> timed_closures_;
};

} // namespace pelrpc

#endif
