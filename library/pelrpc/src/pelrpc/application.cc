/*
 * Wraps a connection manager around a ZeroMQ context, making and owning a context only when the
 * options supply none. Channel creation, run and terminate are all passed on to the manager.
 */
#include "pelrpc/application.h"

#include "pelrpc/connection_manager.h"
#include "pelrpc/rpc_channel.h"

#include <zmq.hpp>

namespace pelrpc {

namespace {

constexpr int kMaxSockets = 1023;

} // namespace

application::application(const options& settings) : context_(settings.context)
{
    if (!context_) {
        // A context made here gets the configured number of I/O threads and kMaxSockets as its
        // socket limit. A context passed in through the options stays the caller's to keep alive
        // and end.
        owned_context_ = std::make_unique<zmq::context_t>(settings.io_threads, kMaxSockets);
        context_ = owned_context_.get();
    }
    connection_manager_ = std::make_unique<connection_manager>(*context_, settings.connection_manager_threads);
}

application::~application()
{
    // The manager's threads must end before an owned context is terminated.
    connection_manager_.reset();
    owned_context_.reset();
}

std::unique_ptr<rpc_channel> application::create_rpc_channel(const std::string& endpoint)
{
    // The manager sends a connect command to its broker and blocks for the new connection's index.
    // The channel is built on the handle that comes back.
    return rpc_channel::create(connection_manager_->connect(endpoint));
}

void application::run()
{
    connection_manager_->run();
}

void application::terminate()
{
    connection_manager_->terminate();
}

} // namespace pelrpc
