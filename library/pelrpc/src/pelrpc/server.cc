/*
 * Turns each request arriving on a bound socket into a call on one service. serve returns a
 * handler that holds the service by reference; for each request, serve_request reads the header
 * frame, checks the service and method names against the service's descriptor, parses the payload
 * frame into a fresh message of the method's request type and passes it to the service along with
 * a reply channel. Every answer travels back through the originating client connection as two
 * frames: a serialized response header, then a payload. Requests that fail a check are answered at
 * once with an application error and an empty payload.
 */
#include "pelrpc/server.h"

#include "pelrpc/service.h"
#include "proto/pelrpc.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace pelrpc {

namespace {

// Keeps its own copy of the client connection, so it can still answer after serve_request has
// returned.
class client_reply_channel : public reply_channel {
public:
    explicit client_reply_channel(client_connection origin) : origin_(std::move(origin)) {}

    void send_response(const google::protobuf::Message& response) override
    {
        // On success the header's status keeps its default value; only the payload carries data.
        rpc_response_header header;
        send(header, response.SerializeAsString());
    }

    void send_error(std::int32_t application_error, const std::string& text) override
    {
        rpc_response_header header;
        header.set_status(rpc_response_header::APPLICATION_ERROR);
        header.set_application_error(application_error);
        header.set_error(text);
        send(header, std::string());
    }

private:
    void send(const rpc_response_header& header, const std::string& payload)
    {
        message_list frames;
        frames.push_back(string_to_frame(header.SerializeAsString()));
        frames.push_back(string_to_frame(payload));
        origin_.send_reply(frames);
    }

    client_connection origin_;
};

void serve_request(service& target, const client_connection& origin, message_iterator& iter)
{
    // This channel on the stack only sends the early error replies; on success the service
    // receives its own heap channel and owns it.
    client_reply_channel reply(origin);
    rpc_request_header header;
    // Frames are read in order, header first; a header that fails to parse stops the request
    // before its payload is read.
    if (!parse_frame(iter.next(), header)) {
        reply.send_error(rpc_response_header::INVALID_HEADER, "Invalid request header.");
        return;
    }
    const google::protobuf::ServiceDescriptor* descriptor = target.GetDescriptor();
    // Only the service whose descriptor name equals the header's service field is served; any
    // other name gets NO_SUCH_SERVICE.
    if (header.service() != descriptor->name()) {
        reply.send_error(rpc_response_header::NO_SUCH_SERVICE, "No such service: " + header.service());
        return;
    }
    const google::protobuf::MethodDescriptor* method = descriptor->FindMethodByName(header.method());
    if (!method) {
        reply.send_error(rpc_response_header::NO_SUCH_METHOD, "No such method: " + header.method());
        return;
    }
    // The request message is owned here and is destroyed when this function returns, so the
    // service must not keep a reference to it beyond call_method.
    std::unique_ptr<google::protobuf::Message> request(target.GetRequestPrototype(method).New());
    if (!parse_frame(iter.next(), *request)) {
        reply.send_error(rpc_response_header::INVALID_MESSAGE, "Invalid request.");
        return;
    }
    target.call_method(method, *request, std::make_unique<client_reply_channel>(origin));
}

} // namespace

connection_manager::server_handler serve(service& target)
{
    // Each invocation builds a new reply channel for its own request, so requests share nothing
    // but the service.
    return [&target](const client_connection& origin, message_iterator& iter) { serve_request(target, origin, iter); };
}

} // namespace pelrpc
