/*
 * Checks that the protobuf runtime refuses malformed UTF-8 in text fields when parsing, while
 * bytes fields accept any content. Fields are found by full name in the generated descriptor pool
 * and filled through reflection, so one table covers many message types. While a LogCapture is
 * alive, the runtime's error log goes into a static vector, and a case can require that the
 * offending field's full name was logged. Serializing succeeds here even for checked fields;
 * validation shows up as a logged error on write and a failed parse on read.
 */
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

// These bytes are not well-formed UTF-8. They are used both as a whole value and as an appended
// list element.
const std::string kInvalidUtf8("\xC3\x28\xFF", 3);

// The function-local static is shared by collectLog and every LogCapture. It outlives each
// capture, and each capture clears it on construction.
std::vector<std::string>& loggedErrors()
{
    static std::vector<std::string> errors;
    return errors;
}

// Matches the protobuf LogHandler signature. File name and line are ignored, and entries below
// LOGLEVEL_ERROR are dropped.
void collectLog(google::protobuf::LogLevel level, const char*, int, const std::string& message)
{
    if (level >= google::protobuf::LOGLEVEL_ERROR)
        loggedErrors().push_back(message);
}

// Catches what the protobuf runtime logs while a case runs, so a test can
// check that the offending field is named.
class LogCapture {
public:
    // Clearing before installing the handler means mentions() sees only what this capture's case
    // logged.
    LogCapture()
    {
        loggedErrors().clear();
        previous = google::protobuf::SetLogHandler(&collectLog);
    }
    // Restores the handler that was active at construction, so nested captures must be destroyed
    // in reverse order.
    ~LogCapture() { google::protobuf::SetLogHandler(previous); }

    // Does a substring search over every collected message and returns true on the first match.
    bool mentions(const std::string& text) const
    {
        for (const auto& error : loggedErrors())
            if (error.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    google::protobuf::LogHandler* previous = nullptr;
};

// checked is true when the runtime validates UTF-8 for the field, and false when the field takes
// raw bytes.
struct TextFieldCase {
    const char* field;
    bool checked;
};

// Text fields carry UTF-8 and are refused otherwise; bytes fields carry UUIDs,
// file contents and MIDI and take anything.
const TextFieldCase kTextFields[] = {
    {"NebuProtocolMessage.ObjectPath.path", true},
    {"NebuProtocolMessage.Value.string_value", true},
    {"NebuProtocolMessage.Value.uuid_value", false},
    {"NebuProtocolMessage.UndoStatus.undo_description", true},
    {"NebuProtocolMessage.ObjectInfo.name", true},
    {"NebuProtocolMessage.ObjectInfo.tag", true},
    {"NebuProtocolMessage.ObjectInfo.uuid", false},
    {"NebuProtocolMessage.ObjectInfo.reference_uuid", false},
    {"NebuProtocolMessage.NotifyObjectRenamed.name", true},
    {"NebuProtocolMessage.NotifyObjectValueChanged.value_as_text", true},
    {"NebuProtocolMessage.NotifySoundLibraryCollectionAdded.uuid", true},
    {"NebuProtocolMessage.NotifySoundLibraryCollectionRemoved.name", true},
    {"NebuProtocolMessage.NotifySoundLibraryCollectionPreloadChanged.uuid", false},
    {"NebuProtocolMessage.NotifyObjectDatabaseIdChanged.copied_from_uuid", false},
    {"NebuProtocolMessage.ClientIdentifyServerResponse.product_version", true},
    {"NebuProtocolMessage.ClientAddRequest.name", true},
    {"NebuProtocolMessage.GetIDRequest.object_path", true},
    {"NebuProtocolMessage.GetDigestResponse.name", true},
    {"NebuProtocolMessage.GetDigestResponse.copied_from_database_uuid", false},
    {"NebuProtocolMessage.CanCreateTypeRequest.storage_type_name", true},
    {"NebuProtocolMessage.DebugStringResponse.debug_string", true},
    {"NebuProtocolMessage.ReadFromBufferRequest.buffer", false},
    {"NebuProtocolMessage.WriteToDatabaseRequest.new_uuid", false},
    {"NebuProtocolMessage.GetExternalRootPathResponse.root_path", true},
    {"NebuProtocolMessage.GetFileListResponse.FileNode.name", true},
    {"NebuProtocolMessage.WriteFileRequest.file_path", true},
    {"NebuProtocolMessage.WriteFileRequest.buffer", false},
    {"NebuProtocolMessage.StartSystemUpdateResponse.result_string", true},
    {"NebuProtocolMessage.SetCalibrationDataRequest.calibration_data", false},
    {"NebuProtocolMessage.ParameterDescriptor.name", true},
    {"NebuProtocolMessage.ParameterDescriptor.value_group_name", true},
    {"NebuProtocolMessage.ParameterDescriptorRemapping.remap_from_descriptor_name", true},
    {"NebuProtocolMessage.GetParameterDescriptorDigestResponse.string_list_value", true},
    {"NebuProtocolMessage.ConvertValueToTextResponse.text", true},
    {"NebuProtocolMessage.ConvertTextToValueRequest.text", true},
    {"NebuProtocolMessage.GetUnitTextResponse.unit_text", true},
    {"NebuProtocolMessage.BeginNewTransactionRequest.action_name", true},
    {"NebuProtocolMessage.RawMidiMessageRequest.midi_message", false},
    {"NebuProtocolMessage.SoundDatabase.Instrument.sub_category", true},
    {"NebuProtocolMessage.SoundDatabase.Song.artist", true},
    {"NebuProtocolMessage.SoundDatabase.SearchCondition.TagGroup.tag", true},
    {"NebuProtocolMessage.SoundDatabase.SearchCondition.exclude_additional_type", true},
    {"NebuProtocolMessage.ImportedRecord.file", true},
    {"NebuProtocolMessage.ImportedRecord.uuid", false},
    {"NebuProtocolMessage.ImportFolderResponse.skipped_file", true},
    {"NebuProtocolMessage.ExportAllRequest.folder_path", true},
    {"NebuProtocolMessage.ImportFromBufferRequest.buffer", false},
    {"NebuProtocolMessage.GetRowIdsForUuidsRequest.uuid", false},
    {"NebuProtocolMessage.AddTagRequest.tag", true},
    {"NebuProtocolMessage.GetUniqueStringValuesResponse.value", true},
    {"NebuProtocolMessage.DuplicateSoundResponse.result_uuid", false},
    {"NebuProtocolMessage.ReadRecordRequest.uuid", false},
    {"NebuProtocolMessage.UuidName.name", true},
    {"NebuProtocolMessage.UuidName.uuid", false},
    {"NebuProtocolMessage.GetCollectionNamesResponse.collection_name", true},
    {"NebuProtocolMessage.SetCollectionPreloadRequest.collection_uuid", false},
    {"NebuProtocolMessage.GetAllCollectionInfoResponse.CollectionInfo.name", true},
    {"NebuProtocolMessage.UpdateProgramInPerformanceResponse.Record.new_program_name", true},
};

// Makes a new instance of the field's containing type from the generated factory and returns it
// owned. For a repeated field it adds a valid "ok" entry first and the content second, so
// validation must reach an element past the first.
std::unique_ptr<Message> messageWith(const FieldDescriptor& field, const std::string& content)
{
    std::unique_ptr<Message> message(
        MessageFactory::generated_factory()->GetPrototype(field.containing_type())->New());
    const auto* reflection = message->GetReflection();
    if (field.is_repeated()) {
        reflection->AddString(message.get(), &field, "ok");
        reflection->AddString(message.get(), &field, content);
    } else {
        reflection->SetString(message.get(), &field, content);
    }
    return message;
}

TEST(Utf8Validation, InvalidTextFailsTheParseWhileBytesPass)
{
    for (const auto& c : kTextFields) {
        SCOPED_TRACE(c.field);
        // Full names include nesting, as in the CollectionInfo entry. An unknown name gives null,
        // which ends that case.
        const auto* field = DescriptorPool::generated_pool()->FindFieldByName(c.field);
        ASSERT_NE(field, nullptr);

        // A fresh capture in each iteration drops earlier errors and restores the previous handler
        // when the iteration ends.
        LogCapture log;
        std::string wire;
        ASSERT_TRUE(messageWith(*field, kInvalidUtf8)->SerializeToString(&wire));
        // The text goes onto the wire unchanged even for a checked field.
        EXPECT_NE(wire.find(kInvalidUtf8), std::string::npos) << "the text is sent all the same";
        // On write, the field's full name is logged exactly when the field is checked.
        EXPECT_EQ(log.mentions(c.field), c.checked);

        std::unique_ptr<Message> parsed(
            MessageFactory::generated_factory()->GetPrototype(field->containing_type())->New());
        // Parsing fails exactly for checked fields. The log then holds the quoted full name
        // followed by the parse-time wording.
        EXPECT_EQ(parsed->ParseFromString(wire), !c.checked);
        EXPECT_EQ(log.mentions(std::string(c.field) + "' contains invalid UTF-8 data when parsing"), c.checked);
    }
}

TEST(Utf8Validation, ValidTextOfEveryCheckedFieldParses)
{
    for (const auto& c : kTextFields) {
        SCOPED_TRACE(c.field);
        const auto* field = DescriptorPool::generated_pool()->FindFieldByName(c.field);
        ASSERT_NE(field, nullptr);
        // Well-formed non-ASCII text must parse for every field, checked or not, so checked fields
        // refuse only malformed input.
        const std::string wire = messageWith(*field, "Grand Piano \xC3\xA9\xE2\x82\xAC")->SerializeAsString();
        std::unique_ptr<Message> parsed(
            MessageFactory::generated_factory()->GetPrototype(field->containing_type())->New());
        EXPECT_TRUE(parsed->ParseFromString(wire));
    }
}

// Invalid text one or two sub-message levels deep still makes the parse of the outer message
// return false.
TEST(Utf8Validation, InvalidTextInsideANestedMessageFailsTheWholeMessage)
{
    NebuProtocolMessage::ServerPublishMessage envelope;
    envelope.set_object_id(5);
    envelope.mutable_object_renamed()->set_name(kInvalidUtf8);
    NebuProtocolMessage::CreateViewRequest view;
    view.mutable_search_condition()->add_tag_group()->add_tag(kInvalidUtf8);

    // The capture stands in for the previous handler and collects the runtime's errors, but this
    // test reads none of them.
    LogCapture log;
    NebuProtocolMessage::ServerPublishMessage parsedEnvelope;
    EXPECT_FALSE(parsedEnvelope.ParseFromString(envelope.SerializeAsString()));
    NebuProtocolMessage::CreateViewRequest parsedView;
    EXPECT_FALSE(parsedView.ParseFromString(view.SerializeAsString()));
}

}  // namespace
