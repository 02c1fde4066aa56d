#ifndef PELRPC_SERVICE_H
#define PELRPC_SERVICE_H

#include <cstdint>
#include <memory>
#include <string>

namespace google::protobuf {
class Message;
class MethodDescriptor;
class ServiceDescriptor;
} // namespace google::protobuf

namespace pelrpc {

// The server's end of one call. It answers once, with a response or with an
// application error code and text.
class reply_channel {
public:
    virtual ~reply_channel() = default;
    virtual void send_response(const google::protobuf::Message& response) = 0;
    virtual void send_error(std::int32_t application_error, const std::string& text) = 0;
};

// The reply handle a service handler gets for one call with a response of
// type Response; the channel is deleted once the call is answered.
template <class Response>
class reply {
public:
    explicit reply(std::unique_ptr<reply_channel> channel) : channel_(std::move(channel)) {}

    void send(const Response& response)
    {
        if (!channel_)
            return;
        channel_->send_response(response);
        channel_.reset();
    }

    void fail(std::int32_t application_error, const std::string& text)
    {
        if (!channel_)
            return;
        channel_->send_error(application_error, text);
        channel_.reset();
    }

    bool answered() const { return !channel_; }

private:
    std::unique_ptr<reply_channel> channel_;
};

// Base of the generated server halves.
class service {
public:
    virtual ~service() = default;
    virtual const google::protobuf::ServiceDescriptor* GetDescriptor() = 0;
    virtual const google::protobuf::Message& GetRequestPrototype(const google::protobuf::MethodDescriptor* method) const = 0;
    virtual const google::protobuf::Message& GetResponsePrototype(const google::protobuf::MethodDescriptor* method) const = 0;
    virtual void call_method(const google::protobuf::MethodDescriptor* method, const google::protobuf::Message& request,
                             std::unique_ptr<reply_channel> reply) = 0;
};

} // namespace pelrpc

#endif
