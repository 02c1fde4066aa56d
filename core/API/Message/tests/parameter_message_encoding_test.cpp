/*
 * Checks the byte-level encoding of parameter and descriptor messages: exact output for given
 * field values, other input forms a reader must accept, the defaults seen when a field is missing,
 * and that non-UTF-8 text is still serialized. Encoding cases go to wire::checkEncoding and parse
 * cases to wire::checkParse, each case holding a name, a lambda that fills the message and the
 * bytes involved.
 */
#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "Parameter/ControlTaper.pb.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/Value.pb.h"
#include "wire_case.h"

#include <gtest/gtest.h>

namespace {

using namespace NebuProtocolMessage;
using wire::make;

TEST(ParameterMessageEncoding, MessagesEncodeAsTheServerExpects)
{
    // Worked numbers: zig-zag maps -1 to 1, so it fits one byte after the tag; 300 splits into its
    // low seven bits 0x2C plus the continuation bit, giving 0xAC, then 300 >> 7 = 2; a negative
    // enum result is sign-extended to 64 bits, so it needs nine 0xFF bytes and a final 0x01. A
    // message with nothing set encodes to no bytes at all, as the empty cases pin.
    const wire::EncodingCase cases[] = {
        {"value int -1 is zig-zag", [] { return make<Value>([](Value& m) { m.set_int_value(-1); }); },
         {0x10, 0x01}},
        {"is_valid false with RESULT_OK is empty",
         [] { return make<IsValidValueResponse>([](IsValidValueResponse&) {}); }, {}},
        {"is_valid true", [] { return make<IsValidValueResponse>([](IsValidValueResponse& m) { m.set_is_valid(true); }); },
         {0x10, 0x01}},
        {"result RESULT_WRONG_PARAMETER",
         [] { return make<IsValidValueResponse>([](IsValidValueResponse& m) { m.set_result(RESULT_WRONG_PARAMETER); }); },
         {0x08, 0x08}},
        {"result -1 takes ten bytes",
         [] {
             return make<GetValueGroupResponse>(
                 [](GetValueGroupResponse& m) { m.set_result(static_cast<QueryResult>(-1)); });
         },
         {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"value_group is packed",
         [] {
             return make<GetParameterDescriptorDigestResponse>([](GetParameterDescriptorDigestResponse& m) {
                 m.add_value_group(0);
                 m.add_value_group(2);
                 // Packed: one length-delimited record of three one-byte values, in the order they
                 // were added, rather than three tagged records.
                 m.add_value_group(1);
             });
         },
         {0x22, 0x03, 0x00, 0x02, 0x01}},
        {"multiple digests request ids are packed",
         [] {
             return make<GetParameterDescriptorMultipleDigestsRequest>(
                 [](GetParameterDescriptorMultipleDigestsRequest& m) {
                     m.add_value_descriptor_id(5);
                     m.add_value_descriptor_id(7);
                 });
         },
         {0x0A, 0x02, 0x05, 0x07}},
        {"multiple digests request without ids is empty",
         [] { return make<GetParameterDescriptorMultipleDigestsRequest>([](auto&) {}); }, {}},
        {"modulation source request",
         [] {
             return make<GetModulationSourceObjectRequest>([](GetModulationSourceObjectRequest& m) {
                 m.set_value_descriptor_id(3);
                 m.set_source_id(2);
             });
         },
         {0x08, 0x03, 0x10, 0x02}},
        {"digest request for 300",
         [] {
             return make<GetParameterDescriptorDigestRequest>(
                 [](GetParameterDescriptorDigestRequest& m) { m.set_value_descriptor_id(300); });
         },
         {0x08, 0xAC, 0x02}},
        {"value text",
         [] { return make<ConvertValueToTextResponse>([](ConvertValueToTextResponse& m) { m.set_text("abc"); }); },
         {0x12, 0x03, 0x61, 0x62, 0x63}},
        {"string list one record per entry",
         [] {
             // Strings are never packed, so each entry gets its own tag and length.
             return make<GetParameterDescriptorDigestResponse>([](GetParameterDescriptorDigestResponse& m) {
                 m.add_string_list_value("a");
                 m.add_string_list_value("b");
             });
         },
         {0x1A, 0x01, 0x61, 0x1A, 0x01, 0x62}},
        {"empty string list entry is still written",
         [] {
             // An empty entry is still a list element, so it costs a tag and a zero length.
             return make<GetParameterDescriptorDigestResponse>(
                 [](GetParameterDescriptorDigestResponse& m) { m.add_string_list_value(""); });
         },
         {0x1A, 0x00}},
        {"present empty value is written",
         [] { return make<ClipValueResponse>([](ClipValueResponse& m) { m.mutable_value(); }); }, {0x12, 0x00}},
        {"absent value is not written", [] { return make<ClipValueResponse>([](ClipValueResponse&) {}); }, {}},
        {"control taper break point",
         [] {
             return make<ControlTaper>([](ControlTaper& m) {
                 auto* point = m.mutable_piecewise_linear()->add_break_point();
                 point->set_control_position(0.5f);
                 // Lengths nest: the break point holds a float record of five bytes (0.5 is
                 // 0x3F000000, written low byte first) and a value record of four bytes in which
                 // 10 zig-zags to 20 (0x14), so 5 + 4 = 9; the piecewise record adds its own
                 // two-byte header to that, 9 + 2 = 11 (0x0B).
                 point->mutable_value()->set_int_value(10);
             });
         },
         {0x0A, 0x0B, 0x0A, 0x09, 0x0D, 0x00, 0x00, 0x00, 0x3F, 0x12, 0x02, 0x10, 0x14}},
        {"descriptor writes allow_undo after name though declared before min_value",
         [] {
             return make<ParameterDescriptor>([](ParameterDescriptor& m) {
                 m.set_allow_undo(true);
                 // Setting allow_undo first does not change the output, because the writer follows
                 // field numbers, so name comes first.
                 m.set_name("a");
             });
         },
         {0x0A, 0x01, 0x61, 0x50, 0x01}},
        {"table remapping entry",
         [] {
             return make<ParameterDescriptorRemapping>([](ParameterDescriptorRemapping& m) {
                 m.set_transform_type(ParameterDescriptorRemapping::TRANSFORM_TABLE);
                 auto* entry = m.add_transform_table();
                 entry->mutable_from()->set_int_value(1);
                 // Each side of the entry is a four-byte Value record, so the entry length is 8;
                 // from 1 and to 2 zig-zag to 2 and 4.
                 entry->mutable_to()->set_int_value(2);
             });
         },
         {0x18, 0x01, 0x22, 0x08, 0x0A, 0x02, 0x10, 0x02, 0x12, 0x02, 0x10, 0x04}},
    };
    for (const auto& c : cases)
        wire::checkEncoding(c);
}

TEST(ParameterMessageEncoding, ReaderAcceptsOtherFormsOfTheSameMessage)
{
    // Expected result shared by the first two parse cases: a reader must give 0, 2, 1 whether the
    // input is packed, unpacked or both.
    const auto valueGroups = [] {
        return make<GetParameterDescriptorDigestResponse>([](GetParameterDescriptorDigestResponse& m) {
            m.add_value_group(0);
            m.add_value_group(2);
            m.add_value_group(1);
        });
    };
    // In the mixed case the packed record yields 0 and 2 and the loose record appends 1, so order
    // across records is kept.
    const wire::ParseCase cases[] = {
        {"unpacked value groups", valueGroups, {0x20, 0x00, 0x20, 0x02, 0x20, 0x01}},
        {"packed and unpacked mixed", valueGroups, {0x22, 0x02, 0x00, 0x02, 0x20, 0x01}},
        {"descriptor type outside the enumeration survives",
         [] {
             // Type 12 is outside the enumeration, yet the reader keeps the number rather than
             // dropping the field.
             return make<ParameterDescriptor>(
                 [](ParameterDescriptor& m) { m.set_type(static_cast<ParameterDescriptor::Type>(12)); });
         },
         {0x10, 0x0C}},
    };
    for (const auto& c : cases)
        wire::checkParse(c);
}

TEST(ParameterMessageEncoding, AbsentDescriptorReadsAsDefaults)
{
    GetParameterDescriptorDigestResponse digest;
    // The input holds only associated_root_object_id; the missing descriptor reads as a default
    // instance, so it gives an empty name and the NUMERIC_INT type while has_value_descriptor
    // stays false.
    ASSERT_TRUE(digest.ParseFromString(std::string("\x38\x05", 2)));
    EXPECT_FALSE(digest.has_value_descriptor());
    EXPECT_EQ(digest.value_descriptor().name(), "");
    EXPECT_EQ(digest.value_descriptor().type(), ParameterDescriptor::NUMERIC_INT);
    EXPECT_EQ(digest.associated_root_object_id(), 5);
}

TEST(ParameterMessageEncoding, InvalidTextIsStillSent)
{
    ConvertTextToValueRequest request;
    // 0xFF never occurs in UTF-8, yet the writer copies it unchanged and reports success.
    request.set_text(std::string("\xFF", 1));
    std::string written;
    EXPECT_TRUE(request.SerializeToString(&written));
    EXPECT_EQ(wire::hex(written), "12 01 FF");
}

}  // namespace
