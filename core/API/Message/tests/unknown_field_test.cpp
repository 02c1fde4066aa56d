/*
 * Checks three things about field numbers the generated classes do not know. They survive a parse
 * and are written back after the known fields. They leave known fields intact. An envelope
 * carrying one reports no oneof case. Each case parses received bytes into a fresh message and
 * compares the hex of the re-serialized bytes with writtenBack.
 */
#include "API/Message/ClientMessages.pb.h"
#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "wire_case.h"

#include <gtest/gtest.h>

namespace {

using namespace NebuProtocolMessage;
using wire::Bytes;
using wire::MessagePtr;

// A newer server may send fields this client does not know; they must survive
// a parse and be written back after the known ones, untouched.
struct UnknownFieldCase {
    const char* name;
    std::function<MessagePtr()> make;
    Bytes received;
    Bytes writtenBack;
};

TEST(UnknownFields, AreKeptAndWrittenBackAfterTheKnownOnes)
{
    // Field 9 (0x48) comes before known field 2 (0x10) on input but after it on output. 0x15 is a
    // fixed32 entry with four bytes. For GetDigestResponse, 0x12 is field 2 with the
    // length-delimited type, while object_id reads field 2 as a varint, so the entry is kept as
    // unknown. 0x08 0x00 sets field 1 to zero and is not written back. 0xC2 0x3E is tag 8002:
    // field 1000, length-delimited and empty.
    const UnknownFieldCase cases[] = {
        {"field 9 as a varint", [] { return std::make_unique<IsValidValueResponse>(); }, {0x48, 0x05, 0x10, 0x01},
         {0x10, 0x01, 0x48, 0x05}},
        {"record field 5 after field 4", [] { return std::make_unique<SoundDatabase::Record>(); },
         {0x28, 0x01, 0x22, 0x01, 0x07}, {0x22, 0x01, 0x07, 0x28, 0x01}},
        {"unused import-file numbers 6 and 7", [] { return std::make_unique<ImportFileResponse>(); },
         {0x30, 0x01, 0x3A, 0x01, 'x', 0x10, 0x02}, {0x10, 0x02, 0x30, 0x01, 0x3A, 0x01, 'x'}},
        {"unused import-folder number 9", [] { return std::make_unique<ImportFolderResponse>(); },
         {0x48, 0x09, 0x08, 0x01}, {0x08, 0x01, 0x48, 0x09}},
        {"fields in an empty request", [] { return std::make_unique<RebuildDatabaseRequest>(); },
         {0x08, 0x01, 0x15, 0x01, 0x02, 0x03, 0x04}, {0x08, 0x01, 0x15, 0x01, 0x02, 0x03, 0x04}},
        {"a known number with the wrong wire type", [] { return std::make_unique<GetDigestResponse>(); },
         {0x12, 0x01, 0x00, 0x08, 0x00}, {0x12, 0x01, 0x00}},
        {"a session response from a newer server", [] { return std::make_unique<ClientAddResponse>(); },
         {0x10, 0x07, 0xC2, 0x3E, 0x00}, {0x10, 0x07, 0xC2, 0x3E, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessagePtr message = c.make();
        ASSERT_TRUE(message->ParseFromString(wire::toString(c.received)));
        EXPECT_EQ(wire::hex(message->SerializeAsString()), wire::hex(wire::toString(c.writtenBack)));
    }
}

TEST(UnknownFields, DoNotChangeKnownFields)
{
    GetDigestResponse digest;
    ASSERT_TRUE(digest.ParseFromString(wire::toString({0x10, 0x05, 0x12, 0x01, 0x00})));
    EXPECT_EQ(digest.object_id(), 5);
    // Exactly one unknown entry remains, the mistyped field 2, and object_id still holds the 5
    // read as a varint.
    EXPECT_EQ(digest.GetReflection()->GetUnknownFields(digest).field_count(), 1);
}

TEST(UnknownFields, AnEnvelopeWithAnUnknownNotificationHasNoCase)
{
    // The tags 0xFA 0x03 and 0xE2 0x2B are fields 63 and 700, both length-delimited and empty.
    // Neither matches a member of the oneof, so the case stays unset and the bytes round-trip
    // unchanged.
    for (const Bytes& wireForm : {Bytes{0x08, 0x05, 0xFA, 0x03, 0x00}, Bytes{0x08, 0x05, 0xE2, 0x2B, 0x00}}) {
        SCOPED_TRACE(wire::hex(wire::toString(wireForm)));
        ServerPublishMessage envelope;
        ASSERT_TRUE(envelope.ParseFromString(wire::toString(wireForm)));
        EXPECT_EQ(envelope.object_id(), 5);
        EXPECT_EQ(envelope.server_message_type_case(), ServerPublishMessage::SERVER_MESSAGE_TYPE_NOT_SET);
        EXPECT_EQ(wire::hex(envelope.SerializeAsString()), wire::hex(wire::toString(wireForm)));
    }
}

}  // namespace
