/*
 * Turns stub calls into two-frame requests, a header naming service and method followed by the
 * payload, and hands them to the channel's connection. Asynchronous calls go through call_method
 * or call_method_raw into call_method_full, which registers a handler that the manager runs later.
 * Blocking calls go through call_and_wait with a direct_completion that the broker fills instead.
 * Both paths end in handle_client_response, which maps the manager's outcome and the reply frames
 * onto the rpc record, signals it and then runs the caller's closure. Atomic flags let close and
 * end_synchronous_calls reach the connection only once.
 */
#include "pelrpc/rpc_channel.h"

#include "pelrpc/closure.h"
#include "pelrpc/rpc.h"
#include "pelrpc/rpc_channel_impl.h"
#include "proto/pelrpc.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <climits>

namespace pelrpc {

namespace {

constexpr std::int32_t kInvalidMessage = rpc_response_header::INVALID_MESSAGE;

} // namespace

std::unique_ptr<rpc_channel> rpc_channel::create(const connection_handle& connection)
{
    return std::make_unique<rpc_channel_impl>(connection);
}

rpc_channel_impl::~rpc_channel_impl()
{
    // Each connect opens a socket in a context of bounded size: a channel
    // that kept its connection after it went would exhaust it over time.
    close();
}

void rpc_channel_impl::close()
{
    // exchange lets only the first call, whether from the user or the destructor, close the
    // connection.
    if (!closed_.exchange(true))
        connection_.close();
}

void rpc_channel_impl::end_synchronous_calls()
{
    if (!synchronous_calls_ended_.exchange(true))
        connection_.end_synchronous_calls();
}

void rpc_channel_impl::call_method(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                                   const google::protobuf::Message& request, google::protobuf::Message* response,
                                   rpc* rpc_, closure* done)
{
    // prepare serializes the message object, so the byte string stays empty here.
    call_method_full(service_name, method->name(), &request, std::string(), response, nullptr, rpc_, done);
}

void rpc_channel_impl::call_method_raw(const std::string& service_name, const std::string& method_name,
                                       const std::string& request, std::string* response, rpc* rpc_, closure* done)
{
    // Without a message object, the caller's bytes go out unchanged as the payload and the reply's
    // payload is copied into response.
    call_method_full(service_name, method_name, nullptr, request, nullptr, response, rpc_, done);
}

message_list rpc_channel_impl::prepare(const std::string& service_name, const std::string& method_name,
                                       const google::protobuf::Message* request, const std::string& request_bytes,
                                       rpc* rpc_)
{
    // Each record serves exactly one call; reusing one aborts here.
    GOOGLE_CHECK_EQ(rpc_->get_status(), status::INACTIVE);

    rpc_request_header generic_request;
    generic_request.set_service(service_name);
    generic_request.set_method(method_name);
    // The header's size is taken first so that its frame can be allocated and filled in place.
    const int msg_size = static_cast<int>(generic_request.ByteSizeLong());
    message_list frames;
    frames.reserve(2);
    frames.emplace_back(msg_size);
    GOOGLE_CHECK(generic_request.SerializeToArray(frames[0].data(), msg_size));
    if (request) {
        const std::size_t payload_size = request->ByteSizeLong();
        // Checked before allocating, because SerializeToArray takes an int size.
        if (payload_size > static_cast<std::size_t>(INT_MAX))
            throw invalid_message_error("Request serialization failed.");
        zmq::message_t payload(payload_size);
        if (!request->SerializeToArray(payload.data(), static_cast<int>(payload_size)))
            throw invalid_message_error("Request serialization failed.");
        frames.push_back(std::move(payload));
    } else {
        frames.push_back(string_to_frame(request_bytes));
    }
    // ACTIVE is set only once both frames exist, so a serialization failure leaves the record
    // INACTIVE and nothing is sent.
    rpc_->set_status(status::ACTIVE);
    return frames;
}

void rpc_channel_impl::call_method_full(const std::string& service_name, const std::string& method_name,
                                        const google::protobuf::Message* request, const std::string& request_bytes,
                                        google::protobuf::Message* response, std::string* response_bytes, rpc* rpc_,
                                        closure* done)
{
    message_list frames = prepare(service_name, method_name, request, request_bytes, rpc_);
    // The handler holds a copy of these pointers, which belong to the caller and must stay valid
    // until the call completes.
    const rpc_response_context context{rpc_, response, response_bytes, done};
    // On a closed channel the call ends as TERMINATED on this thread, and its closure runs before
    // this method returns.
    if (closed_) {
        message_list nothing;
        handle_client_response(context, connection_manager::CLOSED, nothing);
        return;
    }
    connection_.send_request(frames, rpc_->get_deadline_ms(),
                             [context](connection_manager::status outcome, message_list& reply) {
                                 handle_client_response(context, outcome, reply);
                             });
}

void rpc_channel_impl::call_and_wait(const std::string& service_name, const std::string& method_name,
                                     const google::protobuf::Message& request, google::protobuf::Message* response,
                                     rpc* rpc_)
{
    message_list frames = prepare(service_name, method_name, &request, std::string(), rpc_);
    direct_completion direct;
    // After the end, only a call without a deadline would wait for ever.
    const bool ended = synchronous_calls_ended_;
    // Records whether the broker's end of synchronous calls applies to this call.
    direct.sent_before_synchronous_end = !ended;
    // When the send is skipped, direct keeps its defaults (CLOSED, no frames), which end the call
    // as TERMINATED.
    if (!closed_ && !(ended && rpc_->get_deadline_ms() == -1)) {
        connection_.send_request(frames, rpc_->get_deadline_ms(), direct);
        // direct lives on this thread's stack, so the thread must block until the broker has
        // signalled it.
        direct.ready.wait();
    }
    // No closure is passed, because this thread is the caller and reads the status next.
    handle_client_response(rpc_response_context{rpc_, response, nullptr, nullptr}, direct.outcome, direct.frames);
}

void rpc_channel_impl::handle_client_response(const rpc_response_context& context,
                                              connection_manager::status outcome, message_list& reply)
{
    rpc* const call = context.call;
    switch (outcome) {
    case connection_manager::DONE: {
        // A good reply is [header][payload]; a reply with no frames, a header that does not parse,
        // or a missing payload all become INVALID_MESSAGE with no message text.
        if (reply.empty()) {
            call->set_failed(kInvalidMessage, std::string());
            break;
        }
        rpc_response_header header;
        if (!parse_frame(reply[0], header)) {
            call->set_failed(kInvalidMessage, std::string());
            break;
        }
        // Any status other than OK is recorded as APPLICATION_ERROR with the server's code and
        // text, whatever that status was.
        if (header.status() != rpc_response_header::OK) {
            call->set_failed(header.application_error(), header.error());
            break;
        }
        if (reply.size() < 2) {
            call->set_failed(kInvalidMessage, std::string());
            break;
        }
        const zmq::message_t& payload = reply[1];
        if (context.response_message) {
            if (!parse_frame(payload, *context.response_message)) {
                call->set_failed(kInvalidMessage, std::string());
                break;
            }
        } else if (context.response_bytes) {
            // Raw calls get the payload bytes as they are; when there is neither target, the
            // payload is dropped and the call still ends OK.
            context.response_bytes->assign(static_cast<const char*>(payload.data()), payload.size());
        }
        call->set_status(status::OK);
        break;
    }
    case connection_manager::DEADLINE_EXCEEDED:
        call->set_status(status::DEADLINE_EXCEEDED);
        break;
    case connection_manager::CLOSED:
        // CLOSED, meaning the connection or the manager went away, reaches the caller as
        // TERMINATED.
        call->set_status(status::TERMINATED);
        break;
    default:
        GOOGLE_CHECK(false) << "Unexpected status: " << static_cast<int>(outcome);
        break;
    }
    // The caller may resume and destroy the record at the signal; the
    // closure is the asynchronous caller's and runs after it.
    closure* const done = context.done;
    call->signal();
    if (done)
        done->run();
}

void call_and_wait(rpc_channel& channel, const std::string& service_name,
                   const google::protobuf::MethodDescriptor* method, const google::protobuf::Message& request,
                   google::protobuf::Message* response, std::int32_t deadline_ms)
{
    rpc call;
    call.set_deadline_ms(deadline_ms);
    // The concrete channel takes the blocking path with no worker hand-off. Any other channel
    // makes an asynchronous call with no closure and then waits on the record.
    if (auto* impl = dynamic_cast<rpc_channel_impl*>(&channel)) {
        impl->call_and_wait(service_name, method->name(), request, response, &call);
    } else {
        channel.call_method(service_name, method, request, response, &call, nullptr);
        call.wait();
    }
    // The record lives on this stack, so the exception copies its outcome before the record goes
    // out of scope.
    if (call.get_status() != status::OK)
        throw rpc_error(call);
}

} // namespace pelrpc
