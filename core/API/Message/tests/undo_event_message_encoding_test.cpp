/*
 * Pins the wire bytes of undo and event requests through the shared wire tables. It also checks
 * how GetStatusResponse reads an absent status and a bare result number.
 */
#include "API/Message/EventMessages.pb.h"
#include "API/Message/UndoMessages.pb.h"
#include "wire_case.h"

#include <gtest/gtest.h>

namespace {

using namespace NebuProtocolMessage;
using wire::make;

TEST(UndoEventMessageEncoding, MessagesEncodeAsTheServerExpects)
{
    const wire::EncodingCase cases[] = {
        {"transaction for manager 0 without a name is empty",
         [] { return make<BeginNewTransactionRequest>([](auto&) {}); }, {}},
        {"transaction name with a zero byte is sent whole",
         [] {
             // The length-3 std::string constructor keeps the zero byte, so the name is written
             // whole with length prefix 0x03.
             return make<BeginNewTransactionRequest>([](auto& m) {
                 m.set_undo_manager_id(3);
                 m.set_action_name(std::string("a\0b", 3));
             });
         },
         {0x08, 0x03, 0x12, 0x03, 'a', 0x00, 'b'}},
        {"undo", [] { return make<UndoRequest>([](auto& m) { m.set_undo_manager_id(9); }); }, {0x08, 0x09}},
        {"redo", [] { return make<RedoRequest>([](auto& m) { m.set_undo_manager_id(9); }); }, {0x08, 0x09}},
        {"set dirty", [] { return make<SetDirtyRequest>([](auto& m) { m.set_undo_manager_id(9); }); }, {0x08, 0x09}},
        {"status",
         [] {
             // The status sits at field 2 (0x12) and holds can_undo at field 1 and
             // undo_description at field 3.
             return make<GetStatusResponse>([](auto& m) {
                 m.mutable_status()->set_can_undo(true);
                 m.mutable_status()->set_undo_description("x");
             });
         },
         {0x12, 0x05, 0x08, 0x01, 0x1A, 0x01, 'x'}},
        {"silent note on is empty", [] { return make<NoteOnRequest>([](auto&) {}); }, {}},
        {"note off with negative velocity",
         [] {
             // Note 60 appears as 0x3C. Velocity -1 is sign-extended into ten varint bytes under
             // field 3 (0x18).
             return make<NoteOffRequest>([](auto& m) {
                 m.set_channel(1);
                 m.set_note(60);
                 m.set_velocity(-1);
             });
         },
         {0x08, 0x01, 0x10, 0x3C, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"raw midi",
         [] { return make<RawMidiMessageRequest>([](auto& m) { m.set_midi_message(std::string("\x90\x3C\x7F", 3)); }); },
         {0x0A, 0x03, 0x90, 0x3C, 0x7F}},
        {"empty raw midi", [] { return make<RawMidiMessageRequest>([](auto&) {}); }, {}},
    };
    for (const auto& c : cases)
        wire::checkEncoding(c);
}

TEST(UndoEventMessageEncoding, StatusReadsAsReceived)
{
    // An empty payload parses successfully. has_status stays false, and status() still returns a
    // default sub-message with false flags and empty text.
    GetStatusResponse absent;
    ASSERT_TRUE(absent.ParseFromString(""));
    EXPECT_FALSE(absent.has_status());
    EXPECT_FALSE(absent.status().can_undo());
    EXPECT_FALSE(absent.status().is_dirty());
    EXPECT_EQ(absent.status().redo_description(), "");

    GetStatusResponse unnamed;
    // 0x08 0x09 puts 9 into field 1, which is result. The parse keeps that number and reads it
    // back as 9.
    ASSERT_TRUE(unnamed.ParseFromString(std::string("\x08\x09", 2)));
    EXPECT_EQ(static_cast<int>(unnamed.result()), 9);
}

}  // namespace
