#ifndef PELRPC_APPLICATION_H
#define PELRPC_APPLICATION_H

#include <memory>
#include <string>

namespace zmq {
class context_t;
}

namespace pelrpc {

class connection_manager;
class rpc_channel;

// Entry object of the runtime: holds the ZeroMQ context (given or its own),
// owns the connection manager and makes channels to endpoints.
class application {
public:
    struct options {
        int connection_manager_threads = 3;
        zmq::context_t* context = nullptr; // null: the application makes its own
        int io_threads = 1;                // of a context the application makes
    };

    explicit application(const options& settings);
    virtual ~application();
    application(const application&) = delete;
    application& operator=(const application&) = delete;

    // A channel over a new connection to the endpoint ("tcp://host:port").
    // Returns once the broker has opened the socket, not the TCP connection.
    virtual std::unique_ptr<rpc_channel> create_rpc_channel(const std::string& endpoint);

    virtual void run();
    virtual void terminate();

    zmq::context_t& get_context() { return *context_; }
    connection_manager& get_connection_manager() { return *connection_manager_; }

private:
    std::unique_ptr<zmq::context_t> owned_context_;
    zmq::context_t* context_;
    std::unique_ptr<connection_manager> connection_manager_;
};

} // namespace pelrpc

#endif
