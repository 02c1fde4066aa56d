/*
 * Builds Reply values through static factories: a response carries serialized message bytes, an
 * application error carries a code and text, and none keeps the default kind None. delayedBy
 * changes the reply in place and returns it, so it can be chained onto a factory call.
 */
#include "simulator/Reply.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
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

Reply Reply::result(std::int32_t result)
{
    // The tag is the field number shifted left three bits, joined with wire type 0 (varint), which
    // gives 8.
    constexpr std::uint32_t kResultTag = (1 << 3) | 0; // field 1, varint
    std::string payload;
    // proto3 leaves a zero field out, as the generated code does.
    if (result != 0) {
        google::protobuf::io::StringOutputStream stream(&payload);
        google::protobuf::io::CodedOutputStream output(&stream);
        output.WriteTag(kResultTag);
        // Sign extension writes a negative result as ten bytes, as protobuf encodes a negative
        // int32. For example, a result of 3 gives the bytes 08 03.
        output.WriteVarint32SignExtended(result);
    }
    return responseBytes(std::move(payload));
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
