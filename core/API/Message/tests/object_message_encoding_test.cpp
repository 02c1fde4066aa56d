/*
 * Tests the object, value and digest messages against exact protobuf bytes, both as encodings and
 * as other accepted input forms. Requests are built through forObject, which fills the object path
 * id before the case's own fields. Encoding cases go to wire::checkEncoding. Parse cases go to
 * wire::checkParse with alternate byte forms such as unpacked repeated fields or reordered fields.
 * A last test shows that an empty response reads its missing nested messages as zero defaults.
 */
#include "API/Message/ObjectMessages.pb.h"
#include "wire_case.h"

#include <gtest/gtest.h>

namespace {

using namespace NebuProtocolMessage;
using wire::make;

// Sets the object path id before calling fill, so every request case starts with the same path
// submessage.
template <typename T>
wire::MessagePtr forObject(std::int64_t id, const std::function<void(T&)>& fill)
{
    return make<T>([&](T& m) {
        m.mutable_object_path()->set_id(id);
        fill(m);
    });
}

TEST(ObjectMessageEncoding, RequestsEncodeAsTheServerExpects)
{
    // The id 300 needs two varint bytes, 0xAC 0x02, so the path submessage has length 3. An id of
    // 0 is still written, so presence alone decides whether the id is encoded.
    const wire::EncodingCase cases[] = {
        {"has defaults for 300",
         [] { return forObject<HasDefaultSettingsRequest>(300, [](auto&) {}); }, {0x0A, 0x03, 0x08, 0xAC, 0x02}},
        {"has defaults for 0 still writes the id",
         [] { return forObject<HasDefaultSettingsRequest>(0, [](auto&) {}); }, {0x0A, 0x02, 0x08, 0x00}},
        {"undoable recall",
         [] {
             // false is a default and is left out, so only the undoable cases gain the trailing
             // flag byte.
             return forObject<RecallDefaultSettingsRequest>(5, [](auto& m) { m.set_should_be_undoable(true); });
         },
         {0x0A, 0x02, 0x08, 0x05, 0x10, 0x01}},
        {"recall", [] { return forObject<RecallDefaultSettingsRequest>(5, [](auto&) {}); }, {0x0A, 0x02, 0x08, 0x05}},
        {"read from buffer",
         [] { return forObject<ReadFromBufferRequest>(5, [](auto& m) { m.set_buffer("abc"); }); },
         {0x0A, 0x02, 0x08, 0x05, 0x12, 0x03, 0x61, 0x62, 0x63}},
        {"read from buffer undoable",
         [] {
             return forObject<ReadFromBufferRequest>(5, [](auto& m) {
                 m.set_buffer("abc");
                 m.set_should_be_undoable(true);
             });
         },
         {0x0A, 0x02, 0x08, 0x05, 0x12, 0x03, 0x61, 0x62, 0x63, 0x18, 0x01}},
        {"rearrange internally",
         [] {
             // The indexes are packed into one length-prefixed field of three single-byte varints,
             // not written as three tagged entries.
             return forObject<RearrangeChildRequest>(5, [](auto& m) {
                 m.add_index(2);
                 m.add_index(0);
                 m.add_index(1);
                 m.set_change_type(OBJECT_CHANGED_INTERNALLY);
             });
         },
         {0x0A, 0x02, 0x08, 0x05, 0x12, 0x03, 0x02, 0x00, 0x01, 0x18, 0x01}},
        {"rearrange nothing", [] { return forObject<RearrangeChildRequest>(5, [](auto&) {}); }, {0x0A, 0x02, 0x08, 0x05}},
        {"create children internally",
         [] {
             return forObject<CreateChildRequest>(5, [](auto& m) {
                 m.set_start_index(1);
                 m.set_num_objects(2);
                 m.set_change_type(OBJECT_CHANGED_INTERNALLY);
             });
         },
         {0x0A, 0x02, 0x08, 0x05, 0x10, 0x01, 0x18, 0x01, 0x20, 0x02}},
        {"delete children by the user",
         [] {
             return forObject<DeleteChildRequest>(5, [](auto& m) { m.set_num_objects(2); });
         },
         {0x0A, 0x02, 0x08, 0x05, 0x18, 0x02}},
        {"copy from database",
         [] {
             return forObject<CopyFromDatabaseRequest>(5, [](auto& m) {
                 m.set_database_row_id(12);
                 m.set_change_type(OBJECT_CHANGED_INTERNALLY);
             });
         },
         {0x0A, 0x02, 0x08, 0x05, 0x10, 0x0C, 0x18, 0x01}},
        {"can create type",
         [] { return forObject<CanCreateTypeRequest>(5, [](auto& m) { m.set_storage_type_name("abc"); }); },
         {0x0A, 0x02, 0x08, 0x05, 0x12, 0x03, 0x61, 0x62, 0x63}},
        {"relative steps down, coarse, internally",
         [] {
             // A negative int step is sign-extended to 64 bits, so -1 takes ten varint bytes.
             return forObject<SetValueByRelativeStepsRequest>(7, [](auto& m) {
                 m.set_step(-1);
                 m.set_coarse_change(true);
                 m.set_change_type(OBJECT_CHANGED_INTERNALLY);
             });
         },
         {0x0A, 0x02, 0x08, 0x07, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x18, 0x01, 0x20,
          0x01}},
        {"relative steps up",
         [] { return forObject<SetValueByRelativeStepsRequest>(7, [](auto& m) { m.set_step(2); }); },
         {0x0A, 0x02, 0x08, 0x07, 0x10, 0x02}},
        {"set value 5 internally",
         [] {
             // The int value 5 is written as 0x0A, which is 10, the zigzag encoding of 5, so the
             // Value int field is a signed zigzag type.
             return forObject<SetValueRequest>(7, [](auto& m) {
                 m.mutable_value()->set_int_value(5);
                 m.set_change_type(OBJECT_CHANGED_INTERNALLY);
             });
         },
         {0x0A, 0x02, 0x08, 0x07, 0x12, 0x02, 0x10, 0x0A, 0x18, 0x01}},
        {"program from pool", [] { return make<GetProgramFromPoolRequest>([](auto& m) { m.set_pool_id(300); }); },
         {0x08, 0xAC, 0x02}},
        {"get id by path", [] { return make<GetIDRequest>([](auto& m) { m.set_object_path("|"); }); },
         {0x0A, 0x01, '|'}},
    };
    for (const auto& c : cases)
        wire::checkEncoding(c);
}

TEST(ObjectMessageEncoding, ResponsesEncodeAsTheServerSendsThem)
{
    const wire::EncodingCase cases[] = {
        {"created children are packed",
         [] {
             return make<CreateChildResponse>([](CreateChildResponse& m) {
                 m.set_start_index(3);
                 m.add_child_object_id(300);
                 m.add_child_object_id(7);
             });
         },
         {0x10, 0x03, 0x1A, 0x03, 0xAC, 0x02, 0x07}},
        {"row written", [] { return make<WriteToDatabaseResponse>([](auto& m) { m.set_database_row_id(12); }); },
         {0x10, 0x0C}},
        {"no object, no value", [] { return make<GetValueResponse>([](auto& m) { m.set_result(RESULT_NO_OBJECT); }); },
         {0x10, 0x01}},
        {"value alone", [] { return make<GetValueResponse>([](auto& m) { m.mutable_value()->set_int_value(5); }); },
         {0x0A, 0x02, 0x10, 0x0A}},
        {"value goes before result",
         [] {
             // Fields are written in field-number order, not in the order they were set, so the
             // value (field 1) comes before the result (field 2).
             return make<GetValueResponse>([](auto& m) {
                 m.set_result(RESULT_NO_OBJECT);
                 m.mutable_value()->set_int_value(5);
             });
         },
         {0x0A, 0x02, 0x10, 0x0A, 0x10, 0x01}},
        {"master progress is a float",
         [] {
             // A float is four little-endian bytes after the fixed-width tag 0x2D, so 50.0 appears
             // as 00 00 48 42.
             return make<GetPatchStepSequenceLaneStatusResponse>(
                 [](auto& m) { m.set_master_duration_percent_complete(50.0f); });
         },
         {0x2D, 0x00, 0x00, 0x48, 0x42}},
        {"lane status",
         [] {
             return make<GetPatchStepSequenceLaneStatusResponse_LaneStatus>([](auto& m) {
                 m.set_num_steps(16);
                 m.set_current_step(3);
             });
         },
         {0x08, 0x10, 0x10, 0x03}},
        {"debug text", [] { return make<DebugStringResponse>([](auto& m) { m.set_debug_string("abc"); }); },
         {0x12, 0x03, 0x61, 0x62, 0x63}},
        {"two empty digests",
         [] {
             // An empty nested message in a repeated field is still written as its tag and a zero
             // length.
             return make<CollectModulationTargetsResponse>([](auto& m) {
                 m.add_digest();
                 m.add_digest();
             });
         },
         {0x12, 0x00, 0x12, 0x00}},
        {"digest children packed",
         [] {
             return make<GetDigestResponse>([](auto& m) {
                 m.add_child_id(5);
                 m.add_child_id(7);
             });
         },
         {0x4A, 0x02, 0x05, 0x07}},
        {"digest database types and ancestors packed",
         [] {
             // Field 15 fits a one-byte tag, 15 * 8 + 2 = 122 = 0x7A. Field 18 gives 146, which
             // needs two varint bytes, 0x92 0x01.
             return make<GetDigestResponse>([](auto& m) {
                 m.add_database_type(4);
                 m.add_parent_id(1);
             });
         },
         {0x7A, 0x01, 0x04, 0x92, 0x01, 0x01, 0x01}},
        {"result -1 takes ten bytes",
         [] { return make<WriteAsDefaultsResponse>([](auto& m) { m.set_result(static_cast<QueryResult>(-1)); }); },
         {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const auto& c : cases)
        wire::checkEncoding(c);
}

TEST(ObjectMessageEncoding, ReaderAcceptsOtherFormsOfTheSameMessage)
{
    // Each byte form here differs from what the encoder writes, yet it must parse to the same
    // message.
    const wire::ParseCase cases[] = {
        {"unpacked created children",
         [] {
             return make<CreateChildResponse>([](CreateChildResponse& m) {
                 m.set_start_index(3);
                 m.add_child_object_id(300);
                 m.add_child_object_id(7);
             });
         },
         {0x10, 0x03, 0x18, 0xAC, 0x02, 0x18, 0x07}},
        {"unpacked digest children",
         [] {
             return make<GetDigestResponse>([](auto& m) {
                 m.add_child_id(5);
                 m.add_child_id(7);
             });
         },
         {0x48, 0x05, 0x48, 0x07}},
        {"result before value",
         [] {
             return make<GetValueResponse>([](auto& m) {
                 m.set_result(RESULT_NO_OBJECT);
                 m.mutable_value()->set_int_value(5);
             });
         },
         {0x10, 0x01, 0x0A, 0x02, 0x10, 0x0A}},
        {"change type outside the enumeration survives",
         [] {
             // The value 2 is outside the enumeration but is kept in the field after parsing, as
             // the IsValid check below confirms.
             return make<DeleteChildRequest>(
                 [](auto& m) { m.set_change_type(static_cast<ObjectChangeType>(2)); });
         },
         {0x20, 0x02}},
        {"performance from pool", [] { return make<GetPerformanceFromPoolResponse>([](auto& m) { m.set_object_id(42); }); },
         {0x10, 0x2A}},
    };
    for (const auto& c : cases)
        wire::checkParse(c);
    EXPECT_FALSE(ObjectChangeType_IsValid(2));
}

TEST(ObjectMessageEncoding, AbsentLanesReadAsZero)
{
    // Empty input is a valid message; reading a missing nested message returns a default instance
    // whose numbers are all zero.
    GetPatchStepSequenceLaneStatusResponse response;
    ASSERT_TRUE(response.ParseFromString(""));
    EXPECT_EQ(response.value_lane_status_size(), 0);
    EXPECT_FALSE(response.has_master_lane_status());
    EXPECT_EQ(response.master_lane_status().num_steps(), 0);
    EXPECT_EQ(response.timing_lane_status().loop_end_step(), 0);
}

}  // namespace
