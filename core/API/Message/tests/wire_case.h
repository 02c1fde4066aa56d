#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wire {

using Bytes = std::vector<std::uint8_t>;
using MessagePtr = std::unique_ptr<google::protobuf::Message>;

inline std::string toString(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline std::string hex(const std::string& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : data) {
        if (!text.empty())
            text += ' ';
        text += digits[c >> 4];
        text += digits[c & 0xF];
    }
    return text;
}

// One message with the exact bytes it must produce; the bytes must also parse
// back into an equal message, so both directions of the wire form are held.
struct EncodingCase {
    const char* name;
    std::function<MessagePtr()> make;
    Bytes wire;
};

inline void checkEncoding(const EncodingCase& c)
{
    SCOPED_TRACE(c.name);
    const MessagePtr message = c.make();
    std::string written;
    ASSERT_TRUE(message->SerializeToString(&written));
    EXPECT_EQ(hex(written), hex(toString(c.wire)));

    MessagePtr parsed(message->New());
    ASSERT_TRUE(parsed->ParseFromString(toString(c.wire)));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*parsed, *message))
        << parsed->DebugString() << "\nexpected\n" << message->DebugString();
}

// Bytes that a reader must accept as the given message (another form than the
// one the writer chooses, or a form whose meaning the protocol fixes).
struct ParseCase {
    const char* name;
    std::function<MessagePtr()> expected;
    Bytes wire;
};

inline void checkParse(const ParseCase& c)
{
    SCOPED_TRACE(c.name);
    const MessagePtr expected = c.expected();
    MessagePtr parsed(expected->New());
    ASSERT_TRUE(parsed->ParseFromString(toString(c.wire)));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*parsed, *expected))
        << parsed->DebugString() << "\nexpected\n" << expected->DebugString();
}

template <typename T>
MessagePtr make(const std::function<void(T&)>& fill)
{
    auto message = std::make_unique<T>();
    fill(*message);
    return message;
}

}  // namespace wire
