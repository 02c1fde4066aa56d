#ifndef PELRPC_RPC_CHANNEL_H
#define PELRPC_RPC_CHANNEL_H

#include <cstdint>
#include <memory>
#include <string>

namespace google::protobuf {
class Message;
class MethodDescriptor;
} // namespace google::protobuf

namespace pelrpc {

class closure;
class rpc;
struct connection_handle;

// The caller's end of one connection to one server endpoint. Calls return at
// once; the outcome arrives in the call record, whose status must still be
// INACTIVE, and then in the completion closure when one is given.
class rpc_channel {
public:
    // A channel over the connection; destroying it closes the connection.
    static std::unique_ptr<rpc_channel> create(const connection_handle& connection);

    // Closes the connection before the channel goes: calls pending on it end
    // TERMINATED, and later calls end TERMINATED at once on the caller's
    // thread. The channel itself stays valid. Never throws.
    virtual void close() = 0;

    // Ends the synchronous calls (call_and_wait) pending on the channel with
    // TERMINATED. A later one without a deadline, which nothing else would
    // end, ends so at once on the caller's thread without being sent; one
    // with a deadline is sent as before, and so are asynchronous calls.
    // Never throws.
    virtual void end_synchronous_calls() = 0;

    virtual void call_method(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                             const google::protobuf::Message& request, google::protobuf::Message* response,
                             rpc* rpc_, closure* done) = 0;

    // The same for callers that hold serialized bytes; the reply payload is
    // copied into the text unparsed.
    virtual void call_method_raw(const std::string& service_name, const std::string& method_name,
                                 const std::string& request, std::string* response, rpc* rpc_, closure* done) = 0;

    virtual ~rpc_channel() = default;
};

// The synchronous form of a call: sends it with the given deadline (-1: none)
// and blocks until it has ended. Throws rpc_error unless it ended OK, and
// invalid_message_error when the request cannot be serialized.
void call_and_wait(rpc_channel& channel, const std::string& service_name,
                   const google::protobuf::MethodDescriptor* method, const google::protobuf::Message& request,
                   google::protobuf::Message* response, std::int32_t deadline_ms);

} // namespace pelrpc

#endif
