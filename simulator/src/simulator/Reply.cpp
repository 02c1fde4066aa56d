#include "simulator/Reply.h"

#include <google/protobuf/message_lite.h>

namespace Pelmora::Simulator {

Reply Reply::response(const google::protobuf::MessageLite& message)
{
    return responseBytes(message.SerializeAsString());
}

Reply Reply::responseBytes(std::string payload)
{
    Reply reply;
    reply.replyKind = Kind::Response;
    reply.body = std::move(payload);
    return reply;
}

Reply Reply::applicationError(std::int32_t code, std::string text)
{
    Reply reply;
    reply.replyKind = Kind::ApplicationError;
    reply.code = code;
    reply.text = std::move(text);
    return reply;
}

Reply Reply::none()
{
    return Reply();
}

Reply& Reply::delayedBy(std::chrono::milliseconds delay)
{
    replyDelay = delay;
    return *this;
}

} // namespace Pelmora::Simulator
