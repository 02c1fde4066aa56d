#ifndef PELRPC_RPC_CHANNEL_IMPL_H
#define PELRPC_RPC_CHANNEL_IMPL_H

#include "pelrpc/connection_manager.h"
#include "pelrpc/rpc_channel.h"

#include <atomic>

namespace pelrpc {

// What the response handler of one call carries; owns none of it.
struct rpc_response_context {
    rpc* call = nullptr;
    google::protobuf::Message* response_message = nullptr;
    std::string* response_bytes = nullptr;
    closure* done = nullptr;
};

class rpc_channel_impl : public rpc_channel {
public:
    explicit rpc_channel_impl(const connection_handle& connection) : connection_(connection) {}
    ~rpc_channel_impl() override;

    void close() override;
    void end_synchronous_calls() override;

    void call_method(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                     const google::protobuf::Message& request, google::protobuf::Message* response, rpc* rpc_,
                     closure* done) override;
    void call_method_raw(const std::string& service_name, const std::string& method_name, const std::string& request,
                         std::string* response, rpc* rpc_, closure* done) override;

    // Sends the call and completes it on this thread once the broker hands
    // over its outcome; rpc_ is complete on return.
    void call_and_wait(const std::string& service_name, const std::string& method_name,
                       const google::protobuf::Message& request, google::protobuf::Message* response, rpc* rpc_);

    // Completes one call (on a worker thread, or on the caller's once the
    // channel or its manager is closed). It needs nothing of the channel, so
    // a channel may go while its calls are still in flight.
    static void handle_client_response(const rpc_response_context& context, connection_manager::status outcome,
                                       message_list& reply);

private:
    // The request's two frames; marks the record active.
    static message_list prepare(const std::string& service_name, const std::string& method_name,
                                const google::protobuf::Message* request, const std::string& request_bytes,
                                rpc* rpc_);
    void call_method_full(const std::string& service_name, const std::string& method_name,
                          const google::protobuf::Message* request, const std::string& request_bytes,
                          google::protobuf::Message* response, std::string* response_bytes, rpc* rpc_,
                          closure* done);

    connection_handle connection_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> synchronous_calls_ended_{false};
};

} // namespace pelrpc

#endif
