/*
 * Pins the wire form of session-level messages: client requests and responses, object paths, undo
 * status, object info, and the server's publish envelope with its notification oneof. Encoding
 * cases compare exact bytes through wire::checkEncoding, parse cases check other accepted inputs
 * through wire::checkParse, and the remaining tests use descriptors, reflection and generated
 * accessors. uuidBytes and concat build the longer expected byte strings.
 */
#include "API/Message/ClientMessages.pb.h"
#include "API/Message/ObjectPath.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/UndoStatus.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "wire_case.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace NebuProtocolMessage;
using wire::Bytes;
using wire::make;

// Returns 16 consecutive byte values starting at first, e.g. 0x10 gives 0x10 through 0x1F; the
// cast wraps values past 0xFF back to 0.
Bytes uuidBytes(std::uint8_t first)
{
    Bytes bytes;
    for (std::uint8_t i = 0; i < 16; ++i)
        bytes.push_back(static_cast<std::uint8_t>(first + i));
    return bytes;
}

// Joins the parts in order into one byte string, so expected output can mix literal tags with
// generated uuid bytes.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(SessionMessageEncoding, SharedSchemasEncodeAsTheServerExpects)
{
    const wire::EncodingCase cases[] = {
        {"path then id keeps only the id",
         [] {
             return make<ObjectPath>([](ObjectPath& m) {
                 m.set_path("|System Preferences");
                 // path and id share a oneof, so setting id drops the path and only 300 is
                 // written.
                 m.set_id(300);
             });
         },
         {0x08, 0xAC, 0x02}},
        {"default undo status is empty", [] { return make<UndoStatus>([](UndoStatus&) {}); }, {}},
        {"created time is fixed width",
         [] { return make<ObjectInfo>([](ObjectInfo& m) { m.set_created_unix_time(1); }); },
         {0x51, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"write protected", [] { return make<ObjectInfo>([](ObjectInfo& m) { m.set_write_protected(true); }); },
         {0xD8, 0x01, 0x01}},
        {"reference uuids repeat their field",
         [] {
             // Each uuid is a record of its own: a two-byte tag, a length of 0x10 = 16, then the
             // bytes, since repeated strings are never packed.
             return make<ObjectInfo>([](ObjectInfo& m) {
                 m.add_reference_uuid(wire::toString(uuidBytes(0x10)));
                 m.add_reference_uuid(wire::toString(uuidBytes(0x40)));
             });
         },
         concat({{0xB2, 0x01, 0x10}, uuidBytes(0x10), {0xB2, 0x01, 0x10}, uuidBytes(0x40)})},
        {"empty requests are empty", [] { return make<ClientIdentifyServerRequest>([](auto&) {}); }, {}},
        {"quit request is empty", [] { return make<ServerQuitRequest>([](auto&) {}); }, {}},
        {"checkpoint request is empty", [] { return make<CheckpointRequest>([](auto&) {}); }, {}},
        {"midnight of year zero is empty", [] { return make<SetDateTimeRequest>([](auto&) {}); }, {}},
        {"identify response writes fields in number order",
         [] {
             return make<ClientIdentifyServerResponse>([](ClientIdentifyServerResponse& m) {
                 m.set_result(RESULT_GENERIC_FAILURE);
                 m.set_api_name("a");
                 m.set_api_version(2);
                 m.set_api_version_minor(3);
                 m.set_product_name_code("c");
                 m.set_product_name("n");
                 // The setters run out of field order, yet the bytes follow field numbers, so
                 // product_name_code is written before api_version.
                 m.set_product_version("v");
             });
         },
         {0x08, 0x07, 0x12, 0x01, 'a', 0x1A, 0x01, 'c', 0x20, 0x02, 0x28, 0x03, 0x32, 0x01, 'n', 0x3A, 0x01, 'v'}},
        {"add response",
         [] {
             return make<ClientAddResponse>([](ClientAddResponse& m) { m.set_client_id(42); });
         },
         {0x10, 0x2A}},
    };
    for (const auto& c : cases)
        wire::checkEncoding(c);
}

TEST(SessionMessageEncoding, PublicationsEncodeAsTheServerSendsThem)
{
    const wire::EncodingCase cases[] = {
        {"ping", [] { return make<ServerPublishMessage>([](ServerPublishMessage& m) { m.mutable_server_ping(); }); },
         {0x5A, 0x00}},
        {"quitting",
         [] { return make<ServerPublishMessage>([](ServerPublishMessage& m) { m.mutable_server_quitting(); }); },
         {0x52, 0x00}},
        {"checkpoint 7",
         [] {
             return make<ServerPublishMessage>(
                 [](ServerPublishMessage& m) { m.mutable_checkpoint()->set_checkpoint_id(7); });
         },
         {0xC2, 0x25, 0x02, 0x08, 0x07}},
        {"object 5 deleted",
         [] {
             return make<ServerPublishMessage>([](ServerPublishMessage& m) {
                 m.set_object_id(5);
                 // object_id lies outside the oneof and is written first; the deleted notification
                 // is empty but present, so it costs its tag and a zero length.
                 m.mutable_object_deleted();
             });
         },
         {0x08, 0x05, 0xA2, 0x01, 0x00}},
        {"disabled carries no field",
         [] {
             // enabled false is the default and is not written, leaving an empty notification of
             // tag and zero length.
             return make<ServerPublishMessage>(
                 [](ServerPublishMessage& m) { m.mutable_object_enablement_changed()->set_enabled(false); });
         },
         {0xAA, 0x01, 0x00}},
        {"children added are packed",
         [] {
             return make<ServerPublishMessage>([](ServerPublishMessage& m) {
                 auto* added = m.mutable_object_child_added();
                 added->add_child_object_id(7);
                 // The two ids form one packed record of two bytes inside a four-byte
                 // notification.
                 added->add_child_object_id(9);
             });
         },
         {0xEA, 0x03, 0x04, 0x12, 0x02, 0x07, 0x09}},
        {"negative child index takes ten bytes",
         [] { return make<NotifyObjectChildChanged>([](NotifyObjectChildChanged& m) { m.set_child_index(-1); }); },
         {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"only the object id", [] { return make<ServerPublishMessage>([](ServerPublishMessage& m) { m.set_object_id(1); }); },
         {0x08, 0x01}},
    };
    for (const auto& c : cases)
        wire::checkEncoding(c);
}

// Every member of the envelope travels under its case number; an empty
// notification is its tag and a zero length, so the tag alone tells the case.
TEST(SessionMessageEncoding, EveryNotificationTravelsUnderItsCaseNumber)
{
    // Keys are field numbers, and each value is the varint tag for that number with the
    // length-delimited wire type, (number << 3) | 2: for 600 that is 4802, whose low seven bits
    // 0x42 with the continuation bit give 0xC2, followed by 4802 >> 7 = 37, which is 0x25.
    const std::map<int, Bytes> tags = {
        {10, {0x52}},        {11, {0x5A}},        {20, {0xA2, 0x01}},  {21, {0xAA, 0x01}}, {22, {0xB2, 0x01}},
        {40, {0xC2, 0x02}},  {41, {0xCA, 0x02}},  {42, {0xD2, 0x02}},  {43, {0xDA, 0x02}}, {44, {0xE2, 0x02}},
        {60, {0xE2, 0x03}},  {61, {0xEA, 0x03}},  {62, {0xF2, 0x03}},  {64, {0x82, 0x04}}, {80, {0x82, 0x05}},
        {100, {0xA2, 0x06}}, {300, {0xE2, 0x12}}, {301, {0xEA, 0x12}}, {302, {0xF2, 0x12}},
        {303, {0xFA, 0x12}}, {304, {0x82, 0x13}}, {305, {0x8A, 0x13}}, {306, {0x92, 0x13}},
        {400, {0x82, 0x19}}, {600, {0xC2, 0x25}},
    };
    const auto* oneof = ServerPublishMessage::descriptor()->FindOneofByName("server_message_type");
    ASSERT_NE(oneof, nullptr);
    // The map must list every member; a member added to the oneof without an entry fails here or
    // at the lookup below.
    ASSERT_EQ(static_cast<std::size_t>(oneof->field_count()), tags.size());
    for (int i = 0; i < oneof->field_count(); ++i) {
        const auto* field = oneof->field(i);
        SCOPED_TRACE(field->name());
        const auto tag = tags.find(field->number());
        ASSERT_NE(tag, tags.end());

        ServerPublishMessage envelope;
        // Reflection creates and selects the member generically, so the loop covers each member
        // without naming it; the member stays empty, which is why a single 0x00 length follows the
        // tag.
        envelope.GetReflection()->MutableMessage(&envelope, field);
        Bytes expected = tag->second;
        expected.push_back(0x00);
        EXPECT_EQ(wire::hex(envelope.SerializeAsString()), wire::hex(wire::toString(expected)));

        ServerPublishMessage parsed;
        ASSERT_TRUE(parsed.ParseFromString(wire::toString(expected)));
        // Parsing the same bytes back must select the case whose enumerator equals the field
        // number.
        EXPECT_EQ(static_cast<int>(parsed.server_message_type_case()), field->number());
    }
}

TEST(SessionMessageEncoding, ReaderAcceptsOtherFormsOfTheSameMessage)
{
    const wire::ParseCase cases[] = {
        {"unpacked child ids",
         [] {
             return make<NotifyObjectChildAdded>([](NotifyObjectChildAdded& m) {
                 m.add_child_object_id(7);
                 // Unpacked input, one tag per id, must read the same as the packed form the
                 // writer emits.
                 m.add_child_object_id(9);
             });
         },
         {0x10, 0x07, 0x10, 0x09}},
        {"collection added with unequal lists",
         [] {
             return make<NotifySoundLibraryCollectionAdded>([](NotifySoundLibraryCollectionAdded& m) {
                 m.add_name("a");
                 m.add_name("b");
                 // name and uuid are separate repeated fields, so two names beside one uuid still
                 // parse.
                 m.add_uuid("u");
             });
         },
         {0x0A, 0x01, 'a', 0x0A, 0x01, 'b', 0x12, 0x01, 'u'}},
        {"result outside the enumeration survives",
         [] {
             return make<ClientAddResponse>(
                 [](ClientAddResponse& m) { m.set_result(static_cast<QueryResult>(42)); });
         },
         {0x08, 0x2A}},
    };
    for (const auto& c : cases)
        wire::checkParse(c);
}

TEST(SessionMessageEncoding, AbsentValueReadsAsDefaultBesideItsText)
{
    ServerPublishMessage envelope;
    // The notification holds only value_as_text; value is absent, reads as a default Value with no
    // case selected, and the text stays available.
    ASSERT_TRUE(envelope.ParseFromString(wire::toString({0xCA, 0x02, 0x04, 0x12, 0x02, '4', '2'})));
    ASSERT_EQ(envelope.server_message_type_case(), ServerPublishMessage::kObjectValueChanged);
    EXPECT_FALSE(envelope.object_value_changed().has_value());
    EXPECT_EQ(envelope.object_value_changed().value().value_type_case(), Value::VALUE_TYPE_NOT_SET);
    EXPECT_EQ(envelope.object_value_changed().value_as_text(), "42");
}

TEST(SessionMessageEncoding, MergingObjectInfoAppendsListsAndOverwritesSetFields)
{
    ObjectInfo into;
    into.set_name("old");
    into.set_author("kept");
    into.add_tag("a");
    ObjectInfo from;
    from.set_name("new");
    from.add_tag("b");
    // MergeFrom overwrites the singular fields that from sets, leaves author alone because from
    // does not set it, and appends from's tag entries after the existing ones.
    into.MergeFrom(from);
    EXPECT_EQ(into.name(), "new");
    EXPECT_EQ(into.author(), "kept");
    ASSERT_EQ(into.tag_size(), 2);
    EXPECT_EQ(into.tag(0), "a");
    EXPECT_EQ(into.tag(1), "b");
}

TEST(SessionMessageEncoding, EnvelopeConstantsAreTheServersOwn)
{
    // The constants are compared with literal numbers, so a schema edit that changes one fails
    // here; 999 and 1 are not members of their enumerations.
    EXPECT_EQ(SERVER_HEARTBEAT_INTERVAL_MS, 1000);
    EXPECT_EQ(ServerPublishMessageHeader::MAX_MESSAGE_SIZE_BYTES, 16);
    EXPECT_FALSE(ServerConstants_IsValid(999));
    EXPECT_FALSE(ServerPublishMessageHeader_Constants_IsValid(1));
}

}  // namespace
