/*
 * Pins how oneof groups in the generated protocol messages behave: which member a reader keeps
 * when the input holds several, that setting one member clears another, and that input with no
 * member leaves the case unset. Parse cases pair the message a lambda builds with input bytes and
 * go to wire::checkParse, while the other two tests use the generated accessors directly.
 */
#include "API/Message/ObjectPath.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "Parameter/Value.pb.h"
#include "wire_case.h"

#include <gtest/gtest.h>

namespace {

using namespace NebuProtocolMessage;
using wire::make;

// When a sender puts several members of a oneof on the wire, readers keep the
// last one; a repeated occurrence of the same message member merges.
TEST(Oneof, LastMemberOnTheWireWins)
{
    // In "text then null" the last record carries a zero, yet it still selects null_value, because
    // a oneof member is kept even at its default value; in the same way an empty uuid wins over
    // row id 5.
    const wire::ParseCase cases[] = {
        {"deleted then value changed",
         [] { return make<ServerPublishMessage>([](auto& m) { m.mutable_object_value_changed(); }); },
         {0xA2, 0x01, 0x00, 0xCA, 0x02, 0x00}},
        {"path then id", [] { return make<ObjectPath>([](auto& m) { m.set_id(5); }); },
         {0x12, 0x01, '|', 0x08, 0x05}},
        {"id then path", [] { return make<ObjectPath>([](auto& m) { m.set_path("|"); }); },
         {0x08, 0x05, 0x12, 0x01, '|'}},
        {"integer then text", [] { return make<Value>([](auto& m) { m.set_string_value("a"); }); },
         {0x10, 0x02, 0x2A, 0x01, 'a'}},
        {"text then null", [] { return make<Value>([](auto& m) { m.set_null_value(0); }); },
         {0x2A, 0x01, 'a', 0x08, 0x00}},
        {"row id then empty uuid", [] { return make<ReadRecordRequest>([](auto& m) { m.set_uuid(""); }); },
         {0x08, 0x05, 0x12, 0x00}},
        {"uuid then row id", [] { return make<ReadRecordRequest>([](auto& m) { m.set_row_id(5); }); },
         {0x12, 0x01, 0x01, 0x08, 0x05}},
        {"the same member twice merges",
         [] {
             // The first record sets start_index 1 and the second adds child 7, and the reader
             // merges them into one member holding both, unlike two different members, where the
             // later replaces the earlier.
             return make<ServerPublishMessage>([](auto& m) {
                 m.mutable_object_child_added()->set_start_index(1);
                 m.mutable_object_child_added()->add_child_object_id(7);
             });
         },
         {0xEA, 0x03, 0x02, 0x08, 0x01, 0xEA, 0x03, 0x03, 0x12, 0x01, 0x07}},
    };
    for (const auto& c : cases)
        wire::checkParse(c);
}

TEST(Oneof, SettingAMemberDropsTheOther)
{
    ServerPublishMessage envelope;
    envelope.mutable_object_renamed()->set_name("old");
    envelope.mutable_checkpoint()->set_checkpoint_id(7);
    EXPECT_EQ(envelope.server_message_type_case(), ServerPublishMessage::kCheckpoint);
    EXPECT_FALSE(envelope.has_object_renamed());
    // The cleared member reads back as a default instance, so its name is empty rather than "old".
    EXPECT_EQ(envelope.object_renamed().name(), "");

    Value value;
    value.set_uuid_value(std::string(16, '\x01'));
    value.set_int_64_value(-2);
    EXPECT_EQ(value.value_type_case(), Value::kInt64Value);
    // Only the int64 member is written: -2 zig-zags to 3, and the sixteen uuid bytes do not
    // appear.
    EXPECT_EQ(wire::hex(value.SerializeAsString()), "18 03");
}

TEST(Oneof, AnEmptyValueReadsAsNoMember)
{
    Value value;
    ASSERT_TRUE(value.ParseFromString(""));
    EXPECT_EQ(value.value_type_case(), Value::VALUE_TYPE_NOT_SET);
    ServerPublishMessage envelope;
    // The only record here is object_id, a field outside the oneof, so parsing succeeds but
    // selects no member.
    ASSERT_TRUE(envelope.ParseFromString(wire::toString({0x08, 0x05})));
    EXPECT_EQ(envelope.server_message_type_case(), ServerPublishMessage::SERVER_MESSAGE_TYPE_NOT_SET);
}

}  // namespace
