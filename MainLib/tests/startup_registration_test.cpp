/*
 * Confirms that every schema file of the remote API is already registered in protobuf's generated
 * pool, with no explicit setup. It also confirms that each message type in those files, nested
 * types included, can be made from the generated factory and reports its own descriptor. A second
 * test checks that asking for a descriptor again neither registers the file twice nor returns a
 * different one.
 */
#include "API/Message/QueryResult.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::MessageFactory;

// Every schema file of the remote API, in the order the process registers
// them before main() runs.
const char* const kSchemaFiles[] = {
    "API/Message/ObjectMessages.proto",
    "API/Message/FileSystemMessages.proto",
    "API/Message/ObjectPath.proto",
    "API/Message/ServerMessages.proto",
    "API/Message/ClientMessages.proto",
    "API/Message/EventMessages.proto",
    "Parameter/Value.proto",
    "API/Message/ParameterDescriptorMessages.proto",
    "Parameter/ControlTaper.proto",
    "Parameter/ParameterDescriptor.proto",
    "Storage/ObjectInfo.proto",
    "Database/SoundDatabaseRecord.proto",
    "API/Message/SoundLibraryMessages.proto",
    "API/Client/ParameterDescriptorRemapping.proto",
    "API/Message/UndoMessages.proto",
    "API/Message/UndoStatus.proto",
    "API/Message/QueryResult.proto",
    "Database/SoundDatabase.proto",
    "Database/SoundDatabaseSearchCondition.proto",
    "Database/SoundDatabaseSortCondition.proto",
    "ProductMessages.proto",
    "proto/pelrpc.proto",
};

// Makes one message of the type and of each type nested in it; returns how
// many types that covered.
int expectCreatable(const Descriptor& type)
{
    SCOPED_TRACE(type.full_name());
    // A null prototype means no generated class is linked for this descriptor; EXPECT rather than
    // ASSERT lets the remaining types still be checked.
    const auto* prototype = MessageFactory::generated_factory()->GetPrototype(&type);
    EXPECT_NE(prototype, nullptr);
    if (prototype) {
        std::unique_ptr<google::protobuf::Message> message(prototype->New());
        // The new message must carry the very descriptor it was made from, not an equal one from
        // another pool.
        EXPECT_EQ(message->GetDescriptor(), &type);
    }
    // Counts the type itself plus all nested types recursively; for example, a message with two
    // nested types, one of which nests one more, counts 4.
    int types = 1;
    for (int i = 0; i < type.nested_type_count(); ++i)
        types += expectCreatable(*type.nested_type(i));
    return types;
}

TEST(StartupRegistration, EverySchemaFileIsKnownByNameAndItsMessagesCanBeMade)
{
    int messageTypes = 0;
    for (const char* name : kSchemaFiles) {
        SCOPED_TRACE(name);
        const auto* file = DescriptorPool::generated_pool()->FindFileByName(name);
        // A missing file ends the test here, before any of its types are counted.
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < file->message_type_count(); ++i)
            messageTypes += expectCreatable(*file->message_type(i));
    }
    // The total covers every file, so adding or removing a message type anywhere changes it.
    EXPECT_EQ(messageTypes, 294);
}

TEST(StartupRegistration, AskingAgainChangesNothing)
{
    const auto* registered = DescriptorPool::generated_pool()->FindFileByName("API/Message/QueryResult.proto");
    ASSERT_NE(registered, nullptr);
    // Called twice, so a lazy first-time registration and a repeated call must both yield the
    // already registered file.
    EXPECT_EQ(NebuProtocolMessage::QueryResult_descriptor()->file(), registered);
    EXPECT_EQ(NebuProtocolMessage::QueryResult_descriptor()->file(), registered);
    EXPECT_EQ(DescriptorPool::generated_pool()->FindFileByName("API/Message/QueryResult.proto"), registered);
}

}  // namespace
