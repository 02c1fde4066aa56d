#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace google::protobuf {
class MessageLite;
}

namespace Pelmora::Simulator {

// What a method handler answers: a response message, an application error,
// or nothing at all. A reply may be held back for a while before it is sent.
class Reply {
public:
    enum class Kind { Response, ApplicationError, None };

    static Reply response(const google::protobuf::MessageLite& message);
    static Reply responseBytes(std::string payload);
    // A response that holds only this result: field 1 of every response of
    // the instrument's services, so it suits any method.
    static Reply result(std::int32_t result);
    static Reply applicationError(std::int32_t code, std::string text);
    // The request is swallowed; the caller only learns of it from its deadline.
    static Reply none();

    Reply& delayedBy(std::chrono::milliseconds delay);

    Kind kind() const { return replyKind; }
    const std::string& payload() const { return body; }
    std::int32_t errorCode() const { return code; }
    const std::string& errorText() const { return text; }
    std::chrono::milliseconds delay() const { return replyDelay; }

private:
    Kind replyKind = Kind::None;
    std::string body;
    std::int32_t code = 0;
    std::string text;
    std::chrono::milliseconds replyDelay{0};
};

} // namespace Pelmora::Simulator
