/*
 * Builds seed inputs for four fuzz targets and writes each one, serialized, as "seed-<name>" under
 * a folder named after its target. Most messages are filled through protobuf reflection:
 * fillMessage and fillField call each other, set every field to a fixed sample value, and stop
 * below kFillDepth. fillAnswer is fillMessage with any result field cleared, so typed replies keep
 * that field's default. writeMessageSeeds runs the four seed writers in turn. sampleDescriptor,
 * sampleTaper and sampleRemapping build a small hand-made parameter model, a volume range with a
 * matching taper and remappings, for callers outside these writers.
 */
#include "SeedMessages.h"

#include "API/Message/ClientMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "FuzzInputs.pb.h"
#include "proto/pelrpc.pb.h"
#include "simulator/DefaultObjects.h"

#include <fstream>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

namespace PelmoraFuzz {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

namespace {

// Depth grows by one for each nested message. A message field reached at this depth or deeper is
// left unset, which ends the recursion even for messages that contain their own type.
constexpr int kFillDepth = 5;

void fillField(Message& message, const FieldDescriptor& field, int depth)
{
    const auto* reflection = message.GetReflection();
    // Repeated fields get two elements and singular fields one, and i makes the two elements
    // differ: an int32 gets 3 and 4, an int64 20 and 24.
    const int count = field.is_repeated() ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        const bool repeated = field.is_repeated();
        switch (field.cpp_type()) {
        case FieldDescriptor::CPPTYPE_MESSAGE:
            // This is a return, not a break, so a repeated field that is too deep gets neither
            // element.
            if (depth >= kFillDepth)
                return;
            fillMessage(repeated ? *reflection->AddMessage(&message, &field)
                                 : *reflection->MutableMessage(&message, &field),
                        depth + 1);
            break;
        case FieldDescriptor::CPPTYPE_STRING: {
            // The bytes value is built with an explicit length of 15 so that its embedded zero
            // bytes are kept, and a digit per element is added after it. Text fields get "text 0"
            // and "text 1".
            const std::string text = field.type() == FieldDescriptor::TYPE_BYTES
                                         ? std::string("Nebu\x01\x02\x00\x00\x08\x07\x00\x01\x10\x00\x00", 15) + char('0' + i)
                                         : "text " + std::to_string(i);
            repeated ? reflection->AddString(&message, &field, text) : reflection->SetString(&message, &field, text);
            break;
        }
// The macro expands to one case per scalar type, choosing Add for a repeated field and Set for a
// singular one. Booleans are true in both elements.
#define PELMORA_FILL(CppType, Name, Value)                                                                   \
    case FieldDescriptor::CPPTYPE_##CppType:                                                               \
        repeated ? reflection->Add##Name(&message, &field, Value) : reflection->Set##Name(&message, &field, Value); \
        break;
        PELMORA_FILL(INT32, Int32, 3 + i)
        PELMORA_FILL(INT64, Int64, 20 + 4 * i)
        PELMORA_FILL(UINT32, UInt32, 3u + i)
        PELMORA_FILL(UINT64, UInt64, 7u + i)
        PELMORA_FILL(FLOAT, Float, 0.5f + i)
        PELMORA_FILL(DOUBLE, Double, 0.25 + i)
        PELMORA_FILL(BOOL, Bool, true)
#undef PELMORA_FILL
        case FieldDescriptor::CPPTYPE_ENUM: {
            const auto* type = field.enum_type();
            // The second declared enum value is used when there is more than one, otherwise the
            // only one. For an enum A=0, B=5 this sets 5.
            const int number = type->value(type->value_count() > 1 ? 1 : 0)->number();
            repeated ? reflection->AddEnumValue(&message, &field, number)
                     : reflection->SetEnumValue(&message, &field, number);
            break;
        }
        }
    }
}

} // namespace

void fillMessage(Message& message, int depth)
{
    const auto* descriptor = message.GetDescriptor();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        // Only the first member of each oneof is filled, because setting a later member would
        // clear the earlier one.
        if (field->containing_oneof() != nullptr && field->index_in_oneof() != 0)
            continue;
        fillField(message, *field, depth);
    }
}

// An integer descriptor from -100 to 100 with two value groups, carrying the taper from
// sampleTaper.
NebuProtocolMessage::ParameterDescriptor sampleDescriptor()
{
    NebuProtocolMessage::ParameterDescriptor descriptor;
    descriptor.set_name("Volume");
    descriptor.set_type(NebuProtocolMessage::ParameterDescriptor::NUMERIC_INT);
    descriptor.mutable_min_value()->set_int_value(-100);
    descriptor.mutable_max_value()->set_int_value(100);
    descriptor.set_unit_text("dB");
    descriptor.set_max_text_length(8);
    descriptor.set_can_modulate(true);
    descriptor.set_allow_undo(true);
    descriptor.add_value_group_name("low");
    descriptor.add_value_group_name("high");
    *descriptor.mutable_control_taper() = sampleTaper();
    return descriptor;
}

NebuProtocolMessage::ControlTaper sampleTaper()
{
    NebuProtocolMessage::ControlTaper taper;
    auto* linear = taper.mutable_piecewise_linear();
    // Three break points map control positions 0, 0.5 and 1 onto -100, 0 and 100, the same range
    // as sampleDescriptor.
    const std::pair<float, int> points[] = {{0.0f, -100}, {0.5f, 0}, {1.0f, 100}};
    for (const auto& [position, value] : points) {
        auto* point = linear->add_break_point();
        point->set_control_position(position);
        point->mutable_value()->set_int_value(value);
    }
    return taper;
}

// With table set, the target is a string list from 0 to 2 whose entries map 0, 1 and 2 onto -100,
// 0 and 100 (-100 + 100 * i). Without it, the target is a float from 0 to 1 with a linear
// transform.
NebuProtocolMessage::ParameterDescriptorRemapping sampleRemapping(bool table)
{
    NebuProtocolMessage::ParameterDescriptorRemapping remapping;
    remapping.set_remap_from_descriptor_name("Volume");
    auto* target = remapping.mutable_remap_to_descriptor();
    target->set_name("Percent");
    target->set_type(table ? NebuProtocolMessage::ParameterDescriptor::STRING_LIST
                           : NebuProtocolMessage::ParameterDescriptor::NUMERIC_FLOAT);
    target->mutable_min_value()->set_float_value(0);
    target->mutable_max_value()->set_float_value(table ? 2 : 1);
    remapping.set_transform_type(table ? NebuProtocolMessage::ParameterDescriptorRemapping::TRANSFORM_TABLE
                                       : NebuProtocolMessage::ParameterDescriptorRemapping::TRANSFORM_LINEAR);
    if (table) {
        for (int i = 0; i < 3; ++i) {
            auto* entry = remapping.add_transform_table();
            entry->mutable_from()->set_int_value(i);
            entry->mutable_to()->set_int_value(-100 + 100 * i);
        }
    }
    return remapping;
}

namespace {

namespace Defaults = Pelmora::Simulator::DefaultObjects;
using NebuProtocolMessage::ServerPublishMessage;

void writeSeed(const std::filesystem::path& root, const std::string& target, const std::string& name,
               const Message& message)
{
    const auto folder = root / target;
    // Missing parent folders are created, and the file is truncated, so writing the seeds again
    // replaces earlier ones.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / ("seed-" + name), std::ios::binary | std::ios::trunc) << message.SerializeAsString();
}

// A filled message whose result, if it has one, says OK.
void fillAnswer(Message& message)
{
    fillMessage(message);
    // fillField would have set the result enum to its second value. Clearing the field leaves it
    // at its default instead.
    if (const FieldDescriptor* result = message.GetDescriptor()->FindFieldByName("result"))
        message.GetReflection()->ClearField(&message, result);
}

// The object a publication of the case is about, among those the session
// of the harness follows.
std::int64_t publishedObjectId(int caseNumber)
{
    // The specific numbers are tested before the ranges. Traced: 80 and 100 get their own objects,
    // 350 gets 1, 70 gets kLayer1Id and 50 gets kLayer1VolumeId.
    if (caseNumber == 80)
        return Defaults::kVolumeDescriptorId;
    if (caseNumber == 100)
        return Defaults::kProgramUndoManagerId;
    if (caseNumber >= 300)
        return 1;
    if (caseNumber >= 60)
        return Defaults::kLayer1Id;
    return Defaults::kLayer1VolumeId;
}

void publicationSeeds(const std::filesystem::path& root)
{
    const auto* type = ServerPublishMessage::descriptor();
    const auto* oneof = type->FindOneofByName("server_message_type");
    // One seed per member of the oneof, each holding a single publication. MutableMessage on the
    // member both selects that oneof case and lets it be filled.
    for (int i = 0; i < oneof->field_count(); ++i) {
        const FieldDescriptor* field = oneof->field(i);
        PelmoraFuzz::PublicationSequence sequence;
        ServerPublishMessage* message = sequence.add_publication()->mutable_message();
        message->set_object_id(publishedObjectId(field->number()));
        fillMessage(*message->GetReflection()->MutableMessage(message, field));
        writeSeed(root, "published_messages", field->name(), sequence);
    }

    // A value change, a rename and the deletion of the same object, then bytes
    // that are no message.
    PelmoraFuzz::PublicationSequence sequence;
    auto* changed = sequence.add_publication()->mutable_message();
    changed->set_object_id(Defaults::kLayer1VolumeId);
    changed->mutable_object_value_changed()->mutable_value()->set_int_value(64);
    changed->mutable_object_value_changed()->set_value_as_text("64");
    auto* renamed = sequence.add_publication()->mutable_message();
    renamed->set_object_id(Defaults::kLayer1Id);
    renamed->mutable_object_renamed()->set_name("Layer One");
    auto* removed = sequence.add_publication()->mutable_message();
    removed->set_object_id(Defaults::kProgramId);
    removed->mutable_object_child_deleted()->set_start_index(0);
    removed->mutable_object_child_deleted()->set_num_objects(1);
    auto* deleted = sequence.add_publication()->mutable_message();
    deleted->set_object_id(Defaults::kLayer1Id);
    deleted->mutable_object_deleted();
    sequence.add_publication()->set_raw(std::string("\x0a\xff\xff", 3));
    writeSeed(root, "published_messages", "change-rename-delete", sequence);
}

void typedReplySeeds(const std::filesystem::path& root)
{
    struct Operation {
        std::uint32_t number; // ProxyCall.operation
        const char* name;
        std::vector<const char*> services;
        std::int64_t argument;
        const char* text;
    };
    // runOperation takes the operation as number % 12 and the question as number / 12. So 4+36
    // gives operation 4 and question 3, the storage round trip. 7+12 gives question 1, which
    // readObject follows to the undo manager, so UndoService answers too. Operation 11 picks its
    // case from argument % 8, so its rows share the number 11 and differ in argument. 7+(3<<3) =
    // 31 selects case 7 and column 3.
    const Operation operations[] = {
        {0, "file-list", {"FileSystemService"}, 1, ""},
        {1, "upload-folder", {"FileSystemService"}, 0, ""},
        {2, "file-system-texts", {"FileSystemService"}, 0, ""},
        {3, "undo-status", {"UndoService"}, Defaults::kProgramUndoManagerId, ""},
        {4, "descriptor-value-to-text", {"ParameterDescriptorService"}, Defaults::kVolumeDescriptorId, "12"},
        {4 + 12, "descriptor-text-to-value", {"ParameterDescriptorService"}, Defaults::kVolumeDescriptorId, "12"},
        {4 + 24, "descriptor-value-group", {"ParameterDescriptorService"}, Defaults::kVolumeDescriptorId, ""},
        {4 + 36, "descriptor-storage", {"ParameterDescriptorService"}, Defaults::kVolumeDescriptorId, ""},
        {4 + 48, "descriptor-steps", {"ParameterDescriptorService"}, Defaults::kVolumeDescriptorId, ""},
        {4 + 60, "descriptor-modulation-source", {"ParameterDescriptorService"}, Defaults::kTargetDescriptorId, ""},
        {4 + 72, "descriptor-root-object", {"ParameterDescriptorService"}, Defaults::kVolumeDescriptorId, ""},
        {4 + 84, "descriptor-leaf-object", {"ParameterDescriptorService"}, Defaults::kVolumeDescriptorId, ""},
        {5, "descriptor-digests", {"ParameterDescriptorService"}, Defaults::kVolumeDescriptorId, "-3"},
        {6, "sound-collections", {"SoundLibraryService"}, 0, ""},
        {7, "object-by-path", {"ObjectService"}, 0, "|marivelle|Program"},
        {7 + 12, "object-by-path-undo-manager", {"ObjectService", "UndoService"}, 0, Defaults::kVersionPath},
        {7 + 24, "object-by-path-descriptor", {"ObjectService", "ParameterDescriptorService"}, 0, Defaults::kVersionPath},
        {8, "object-by-id", {"ObjectService"}, Defaults::kLayer1Id, ""},
        {9, "objects-by-path", {"ObjectService"}, 0, "|marivelle|Program|Layer 1"},
        {9 + 12, "modulation-targets", {"ObjectService"}, Defaults::kLayer1TargetId, ""},
        {10, "object-lane-status", {"ObjectService"}, 2, "|marivelle|Steps"},
        {10 + 12, "object-create-child", {"ObjectService"}, 2, "|marivelle|Program"},
        {10 + 24, "object-child-types", {"ObjectService"}, 2, "|marivelle|Program"},
        {10 + 36, "object-write-database", {"ObjectService"}, 2, "|marivelle|Program"},
        {10 + 48, "object-copy-database", {"ObjectService"}, 2, "|marivelle|Program"},
        {10 + 60, "object-read-buffer", {"ObjectService"}, 2, "|marivelle|Program"},
        {10 + 72, "object-recall-defaults", {"ObjectService"}, 2, "|marivelle|Program"},
        {10 + 84, "object-resolve-reference", {"ObjectService"}, 2, "|marivelle|Program"},
        {11, "sound-library-import", {"SoundLibraryService"}, 0, "sound"},
        {11, "sound-library-row-ids", {"SoundLibraryService"}, 1, ""},
        {11, "sound-library-record", {"SoundLibraryService"}, 2, ""},
        {11, "sound-library-conversion", {"SoundLibraryService"}, 3, ""},
        {11, "sound-library-multisamples", {"SoundLibraryService"}, 4, "Bank"},
        {11, "sound-library-uuids", {"SoundLibraryService"}, 5, ""},
        {11, "sound-library-export", {"SoundLibraryService"}, 6, ""},
        {11, "sound-library-strings", {"SoundLibraryService"}, 7 + (3 << 3), ""},
    };
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    auto* factory = google::protobuf::MessageFactory::generated_factory();
    for (const Operation& operation : operations) {
        PelmoraFuzz::ProxyCallSequence sequence;
        auto* call = sequence.add_call();
        call->set_operation(operation.number);
        call->set_argument(operation.argument);
        call->set_text(operation.text);
        for (const char* name : operation.services) {
            const auto* service = pool->FindServiceByName(std::string("NebuProtocolMessage.") + name);
            // A service missing from the pool adds no answers, but its seed is still written.
            for (int i = 0; service != nullptr && i < service->method_count(); ++i) {
                std::unique_ptr<Message> response(factory->GetPrototype(service->method(i)->output_type())->New());
                fillAnswer(*response);
                auto* answer = call->add_answer();
                // The full method name is what Answers::answer compares, so each answer is found
                // by the call it was written for.
                answer->set_method(service->method(i)->full_name());
                answer->set_response(response->SerializeAsString());
            }
        }
        writeSeed(root, "typed_replies", operation.name, sequence);
    }
}

void rpcReplySeeds(const std::filesystem::path& root)
{
    NebuProtocolMessage::ClientIdentifyServerResponse response;
    fillAnswer(response);
    pelrpc::rpc_response_header failed;
    failed.set_status(pelrpc::rpc_response_header::APPLICATION_ERROR);
    failed.set_application_error(-5);
    failed.set_error("Method IdentifyServer() not implemented.");

    // The same three scripts are written for both the synchronous and the asynchronous form.
    for (bool asynchronous : {false, true}) {
        const std::string form = asynchronous ? "async-" : "sync-";
        PelmoraFuzz::ReplyScript ok;
        ok.set_asynchronous(asynchronous);
        ok.add_frame()->set_raw("");
        ok.add_frame()->set_event_id_xor(0);
        ok.add_frame()->mutable_header();
        *ok.add_frame()->mutable_response() = response;
        writeSeed(root, "rpc_replies", form + "ok", ok);

        // The error script keeps ok's empty and id frames, swaps the header for the application
        // error, and drops the response frame.
        PelmoraFuzz::ReplyScript error = ok;
        *error.mutable_frame(2)->mutable_header() = failed;
        error.mutable_frame()->RemoveLast();
        writeSeed(root, "rpc_replies", form + "application-error", error);

        PelmoraFuzz::ReplyScript twice = ok;
        *twice.mutable_second_reply() = ok.frame();
        // second_reply was copied from ok, so the second reply keeps event_id_xor 0 while the
        // first reply now carries 1.
        twice.mutable_frame(1)->set_event_id_xor(1);
        writeSeed(root, "rpc_replies", form + "wrong-id-then-twice", twice);
    }
}

void simulatorRequestSeeds(const std::filesystem::path& root)
{
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    auto* factory = google::protobuf::MessageFactory::generated_factory();
    // Services missing from the generated pool are skipped. Each service found gets one seed that
    // calls each of its methods, other than the two below, with a filled request.
    for (const char* name : {"NebuProtocolMessage.ClientService", "NebuProtocolMessage.ObjectService",
                             "NebuProtocolMessage.FileSystemService", "NebuProtocolMessage.ParameterDescriptorService",
                             "NebuProtocolMessage.UndoService", "NebuProtocolMessage.SoundLibraryService",
                             "NebuProtocolMessage.EventService", "NebuProtocolMessage.Marive8.ProductService"}) {
        const auto* service = pool->FindServiceByName(name);
        if (service == nullptr)
            continue;
        PelmoraFuzz::RequestSequence sequence;
        for (int i = 0; i < service->method_count(); ++i) {
            const auto* method = service->method(i);
            // The session's end and the instrument's reboot stay out of the seeds.
            if (method->name() == "Quit" || method->name() == "Remove")
                continue;
            std::unique_ptr<Message> request(factory->GetPrototype(method->input_type())->New());
            fillMessage(*request);
            auto* entry = sequence.add_request();
            // The short service name is used, the same form the simulator_requests harness puts in
            // the request header.
            entry->set_service(service->name());
            entry->set_method(method->name());
            entry->set_payload(request->SerializeAsString());
        }
        writeSeed(root, "simulator_requests", service->name(), sequence);
    }
    PelmoraFuzz::RequestSequence raw;
    auto* garbage = raw.add_request();
    // Because this request has raw frames, that harness sends them as they are, one empty frame
    // and one of two bytes, instead of building a request.
    garbage->add_raw_frame("");
    garbage->add_raw_frame("\x01\x02");
    writeSeed(root, "simulator_requests", "short-frames", raw);
}

} // namespace

void writeMessageSeeds(const std::filesystem::path& root)
{
    publicationSeeds(root);
    typedReplySeeds(root);
    rpcReplySeeds(root);
    simulatorRequestSeeds(root);
}

} // namespace PelmoraFuzz
