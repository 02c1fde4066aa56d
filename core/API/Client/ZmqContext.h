#pragma once

#include "API/Client/DeletedAtShutdown.h"

#include <zmq.hpp>

namespace Pelmora {
namespace API {

// Holder of the one ZeroMQ context of the process, shared by the client's
// sockets and its RPC application. Deleted, and so terminated, by
// DeletedAtShutdown::deleteAll after the objects registered later (the
// client) have closed their sockets.
class ZmqContext : public DeletedAtShutdown {
public:
    static constexpr int ioThreads = 1;
    static constexpr int maxSockets = 1023;

    ~ZmqContext() override;

    // Creates the context on the first call. Throws zmq::error_t when it
    // cannot be created, and ETERM once it has been terminated: the context
    // is made only once per run.
    static zmq::context_t& getContext();

private:
    ZmqContext();

    zmq::context_t context;
};

} // namespace API
} // namespace Pelmora
