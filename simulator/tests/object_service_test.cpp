// The simulated object service against a raw peer: the answers of its
// methods, the publications of its changes and of its test mutators.
#include "SimulatorTesting.h"

#include "simulator/DefaultObjects.h"
#include "simulator/ObjectPublications.h"
#include "simulator/SimulatedObjectService.h"
#include "simulator/SimulatedUndoService.h"
#include "simulator/Values.h"

#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Pelmora::Simulator;
using namespace Pelmora::Simulator::DefaultObjects;
using namespace NebuProtocolMessage;
using google::protobuf::util::MessageDifferencer;
using Testing::answer;

// An id that names no object in the default tree; every request that names it is answered with
// RESULT_NO_OBJECT.
constexpr std::int64_t kUnknownId = 0x7777;
// The first two objects that the instrument creates get these ids.
constexpr std::int64_t kFirstNewId = kFirstCreatedId;
// Created objects take ids in sequence from kFirstCreatedId, as the answers to CreateChildObject,
// replaceChild and addObject below show.
constexpr std::int64_t kSecondNewId = kFirstCreatedId + 1;

// ObjectPath names an object either by id or by path; these helpers set one field each, and the
// service answers both forms.
ObjectPath byId(std::int64_t id)
{
    ObjectPath path;
    path.set_id(id);
    return path;
}

ObjectPath byPath(const std::string& text)
{
    ObjectPath path;
    path.set_path(text);
    return path;
}

// A request of the given type naming one object, with its further fields set
// by fill.
template <class Request>
std::string at(const ObjectPath& path, std::function<void(Request&)> fill = nullptr)
{
    Request request;
    *request.mutable_object_path() = path;
    // fill may be empty, which leaves a request that names only the object.
    if (fill)
        fill(request);
    // Serialized because the peer exchanges raw payload bytes.
    return request.SerializeAsString();
}

// Callers must write out the request type, as in at<GetDigestRequest>(id): it cannot be deduced
// from a lambda passed as std::function.
template <class Request>
std::string at(std::int64_t id, std::function<void(Request&)> fill = nullptr)
{
    return at<Request>(byId(id), fill);
}

std::string idOf(const std::string& path)
{
    // GetID takes the path as a plain string, not as an ObjectPath.
    GetIDRequest request;
    request.set_object_path(path);
    return request.SerializeAsString();
}

template <class Request>
std::string pool(std::int64_t poolId)
{
    // Pool requests name an entry number rather than an object.
    Request request;
    request.set_pool_id(poolId);
    return request.SerializeAsString();
}

std::vector<std::int64_t> listed(const google::protobuf::RepeatedField<std::int64_t>& ids)
{
    // Copied into a vector so that EXPECT_EQ can compare it with a braced list and print both
    // sides on failure.
    return {ids.begin(), ids.end()};
}

std::vector<ServerPublishMessage> deletedSubtree(std::int64_t parentId, std::int32_t index,
                                                 const std::vector<std::int64_t>& removed)
{
    // One childrenRemoved for a single child at index, then objectDeleted for each id of the
    // subtree in the order given. expectPublished compares in order, so removed must follow the
    // order in which the service publishes.
    std::vector<ServerPublishMessage> publications{Publications::childrenRemoved(parentId, index, 1)};
    for (auto id : removed)
        publications.push_back(Publications::objectDeleted(id));
    return publications;
}

class ObjectServiceTest : public Testing::InstrumentTest {
protected:
    // The fixture's instance of the object service, used for the test mutators and for direct
    // reads of the tree.
    SimulatedObjectService& objects() { return service<SimulatedObjectService>(); }

    // Takes one publication for each expected entry and compares them in order, then requires that
    // nothing further was published. An empty list checks only the latter.
    void expectPublished(const std::vector<ServerPublishMessage>& expected)
    {
        for (const auto& publication : expected) {
            auto message = peer->nextMessage();
            EXPECT_TRUE(MessageDifferencer::Equals(message, publication))
                << "published " << message.ShortDebugString() << "\nexpected " << publication.ShortDebugString();
        }
        // Checked after the expected messages, so a change that publishes too much fails here.
        EXPECT_TRUE(peer->nothingPublishedBefore(instrument));
    }
};

TEST_F(ObjectServiceTest, AnswersEveryQueryFromTheTree)
{
    // Each case sends one request to the object service on the default tree and checks the result
    // code and, where given, the decoded answer. The table mixes lookups by id and by path with
    // unknown ids, unknown paths and indices past the end.
    expectAnswers(SimulatedObjectService::kServiceName, {
        {"id of the version", "GetID", idOf(kVersionPath), RESULT_OK,
         answer<GetIDResponse>([](const auto& response) { EXPECT_EQ(response.object_id(), kVersionId); })},
        {"id of a path that names nothing", "GetID", idOf("|System Preferences|Nothing"), RESULT_NO_OBJECT, nullptr},
        {"digest of the version by path", "GetDigest", at<GetDigestRequest>(byPath(kVersionPath)), RESULT_OK,
         answer<GetDigestResponse>([](const auto& digest) {
             // The Version object, found by path, carries its id, name, text value and a non-zero
             // descriptor id, and is not editable.
             EXPECT_EQ(digest.object_id(), kVersionId);
             EXPECT_EQ(digest.name(), "Version");
             EXPECT_EQ(digest.value().string_value(), kVersionText);
             EXPECT_NE(digest.value_descriptor_id(), 0);
             EXPECT_FALSE(digest.value_editable());
             EXPECT_EQ(digest.full_path(), kVersionPath);
             // Parent ids run from the nearest parent up to the root.
             EXPECT_EQ(listed(digest.parent_id()),
                       (std::vector<std::int64_t>{kVersionFolderId, kSystemPreferencesId, kRootId}));
         })},
        {"digest of an object whose id has high bits", "GetDigest", at<GetDigestRequest>(kProgramId), RESULT_OK,
         answer<GetDigestResponse>([](const auto& digest) {
             // kProgramId has bits set above the low 32. The next case masks them off and gets
             // RESULT_NO_OBJECT, so ids are matched in all 64 bits.
             EXPECT_EQ(digest.object_id(), kProgramId);
             EXPECT_EQ(listed(digest.child_id()), (std::vector<std::int64_t>{kLayer1Id, kLayer2Id}));
             EXPECT_EQ(listed(digest.parent_id()), (std::vector<std::int64_t>{kProductId, kRootId}));
             EXPECT_TRUE(digest.is_storable());
             EXPECT_EQ(digest.storage_type_name(), "Program");
             EXPECT_EQ(digest.child_storage_type_name(), "Layer");
             EXPECT_EQ(digest.undo_manager_id(), kProgramUndoManagerId);
             EXPECT_EQ(digest.database_type_size(), 2);
             // The UUID in the object info is 16 bytes long.
             EXPECT_EQ(digest.object_info().uuid().size(), 16u);
             // This storable program folder has children but no value.
             EXPECT_FALSE(digest.has_value());
         })},
        {"the same id without its high bits names nothing", "GetDigest",
         at<GetDigestRequest>(kProgramId & 0xffffffff), RESULT_NO_OBJECT, nullptr},
        {"digest of the root", "GetDigest", at<GetDigestRequest>(byPath("|")), RESULT_OK,
         answer<GetDigestResponse>([](const auto& digest) {
             // The root is named "|", has the two top-level objects as children and has no
             // parents.
             EXPECT_EQ(digest.full_path(), "|");
             EXPECT_EQ(listed(digest.child_id()), (std::vector<std::int64_t>{kSystemPreferencesId, kProductId}));
             EXPECT_EQ(digest.parent_id_size(), 0);
         })},
        {"digest of an unknown path", "GetDigest", at<GetDigestRequest>(byPath("|marivelle|")), RESULT_NO_OBJECT,
         nullptr},
        {"digest of an empty object path", "GetDigest", GetDigestRequest().SerializeAsString(), RESULT_NO_OBJECT,
         nullptr},
        {"several digests, one unknown", "GetMultipleDigests",
         [] {
             // Three paths, of which the middle one is unknown.
             GetMultipleDigestsRequest request;
             *request.add_object_path() = byPath(kVersionPath);
             *request.add_object_path() = byPath("|nowhere");
             *request.add_object_path() = byId(kLayer2VolumeId);
             return request.SerializeAsString();
         }(),
         RESULT_OK, answer<GetMultipleDigestsResponse>([](const auto& response) {
             // ASSERT inside the check returns only from the lambda, which skips the indexed reads
             // on a short answer.
             ASSERT_EQ(response.digest_size(), 3);
             EXPECT_EQ(response.digest(0).object_id(), kVersionId);
             // The unknown path gets its own result inside the list while the call as a whole
             // answers RESULT_OK. The digests keep the order of the request.
             EXPECT_EQ(response.digest(1).result(), RESULT_NO_OBJECT);
             EXPECT_EQ(response.digest(2).full_path(), "|marivelle|Program|Layer 2|Volume");
         })},
        {"name", "GetName", at<GetNameRequest>(kLfoId), RESULT_OK,
         answer<GetNameResponse>([](const auto& response) { EXPECT_EQ(response.name(), "LFO 1"); })},
        {"full path", "GetFullPath", at<GetFullPathRequest>(kLayer1VoiceModeId), RESULT_OK,
         answer<GetFullPathResponse>([](const auto& response) {
             // A full path joins the names from the root, each preceded by "|".
             EXPECT_EQ(response.full_path(), "|marivelle|Program|Layer 1|Voice Mode");
         })},
        {"number of children", "GetNumChildren", at<GetNumChildrenRequest>(kRootId), RESULT_OK,
         answer<GetNumChildrenResponse>([](const auto& response) { EXPECT_EQ(response.num_children(), 2); })},
        {"a child by index", "GetChildObject",
         at<GetChildRequest>(kRootId, [](auto& request) { request.set_child_index(1); }), RESULT_OK,
         answer<GetChildResponse>([](const auto& response) { EXPECT_EQ(response.object_id(), kProductId); })},
        {"a child past the last", "GetChildObject",
         at<GetChildRequest>(kRootId, [](auto& request) { request.set_child_index(2); }), RESULT_WRONG_PARAMETER,
         nullptr},
        {"enablement", "IsEnabled", at<IsEnabledRequest>(kLayer1ArpeggiatorId), RESULT_OK,
         answer<IsEnabledResponse>([](const auto& response) { EXPECT_FALSE(response.enabled()); })},
        {"a folder has no value", "HasValue", at<HasValueRequest>(kLayer1Id), RESULT_OK,
         answer<HasValueResponse>([](const auto& response) { EXPECT_FALSE(response.has_value()); })},
        {"descriptor id", "GetParameterDescriptor", at<GetParameterDescriptorRequest>(kLayer1VolumeId), RESULT_OK,
         answer<GetParameterDescriptorResponse>([](const auto& response) {
             EXPECT_EQ(response.value_descriptor_id(), kVolumeDescriptorId);
         })},
        // Its result is field 2; field 1, the value, reads as no result.
        {"value", "GetValue", at<GetValueRequest>(kLayer1VolumeId), RESULT_OK,
         answer<GetValueResponse>([](const auto& response) { EXPECT_EQ(response.value().int_value(), 100); })},
        {"dynamic children", "HasDynamicChildren", at<HasDynamicChildrenRequest>(kProgramId), RESULT_OK,
         answer<HasDynamicChildrenResponse>([](const auto& response) { EXPECT_TRUE(response.has_dynamic_children()); })},
        {"may create children", "CanCreateChildObject", at<CanCreateChildRequest>(kProgramId), RESULT_OK,
         answer<CanCreateChildResponse>([](const auto& response) { EXPECT_TRUE(response.can_create_child()); })},
        {"a type it creates", "CanCreateType",
         at<CanCreateTypeRequest>(kProgramId, [](auto& request) { request.set_storage_type_name("Effect"); }),
         RESULT_OK, answer<CanCreateTypeResponse>([](const auto& response) { EXPECT_TRUE(response.can_create_type()); })},
        {"a type it does not create", "CanCreateType",
         at<CanCreateTypeRequest>(kProgramId, [](auto& request) { request.set_storage_type_name("Sample"); }),
         RESULT_OK, answer<CanCreateTypeResponse>([](const auto& response) { EXPECT_FALSE(response.can_create_type()); })},
        {"debug text", "DebugString", at<DebugStringRequest>(kVersionId), RESULT_OK,
         answer<DebugStringResponse>([](const auto& response) {
             EXPECT_NE(response.debug_string().find(kVersionPath), std::string::npos);
             EXPECT_NE(response.debug_string().find(kVersionText), std::string::npos);
         })},
        {"modulation targets as digests", "CollectModulationTargets", at<CollectModulationTargetsRequest>(kLfoId),
         RESULT_OK, answer<CollectModulationTargetsResponse>([](const auto& response) {
             ASSERT_EQ(response.digest_size(), 2);
             EXPECT_EQ(response.digest(0).object_id(), kLayer1VolumeId);
             EXPECT_EQ(response.digest(1).value_descriptor_id(), kMasterTuneDescriptorId);
         })},
        {"a program pool entry", "GetProgramFromPool", pool<GetProgramFromPoolRequest>(kProgramPoolEntry), RESULT_OK,
         answer<GetProgramFromPoolResponse>([](const auto& response) { EXPECT_EQ(response.object_id(), kProgramId); })},
        {"an empty program pool entry", "GetProgramFromPool", pool<GetProgramFromPoolRequest>(99), RESULT_NO_OBJECT,
         nullptr},
        {"a performance pool entry", "GetPerformanceFromPool",
         pool<GetPerformanceFromPoolRequest>(kPerformancePoolEntry), RESULT_OK,
         answer<GetPerformanceFromPoolResponse>([](const auto& response) { EXPECT_EQ(response.object_id(), kProductId); })},
        {"lane status of a patch", "GetPatchStepSequenceLaneStatus",
         [] {
             GetPatchStepSequenceLaneStatusRequest request;
             *request.mutable_patch_path() = byId(kProgramId);
             return request.SerializeAsString();
         }(),
         RESULT_OK, answer<GetPatchStepSequenceLaneStatusResponse>([](const auto& response) {
             // Six value lanes; the step and percentage of the master lane are fixed in the
             // default tree.
             EXPECT_EQ(response.value_lane_status_size(), 6);
             EXPECT_EQ(response.master_lane_status().current_step(), 3);
             EXPECT_FLOAT_EQ(response.master_duration_percent_complete(), 18.75f);
         })},
        {"lane status of an object without lanes", "GetPatchStepSequenceLaneStatus",
         [] {
             GetPatchStepSequenceLaneStatusRequest request;
             *request.mutable_patch_path() = byId(kVersionId);
             // An object without lanes is answered as no object, not as a wrong parameter.
             return request.SerializeAsString();
         }(),
         RESULT_NO_OBJECT, nullptr},
        {"the objects the application resets hold defaults", "HasDefaultSettings",
         at<HasDefaultSettingsRequest>(byPath("|marivelle")), RESULT_OK,
         answer<HasDefaultSettingsResponse>([](const auto& response) { EXPECT_TRUE(response.has_default_settings()); })},
        {"state as a buffer", "WriteToBuffer", at<WriteToBufferRequest>(kLfoId), RESULT_OK,
         answer<WriteToBufferResponse>([](const auto& response) { EXPECT_EQ(response.buffer(), "state of LFO 1"); })},
        {"unknown id: name", "GetName", at<GetNameRequest>(kUnknownId), RESULT_NO_OBJECT, nullptr},
        {"unknown id: value", "SetValue", at<SetValueRequest>(kUnknownId), RESULT_NO_OBJECT, nullptr},
        {"unknown id: defaults", "RecallDefaultSettings", at<RecallDefaultSettingsRequest>(kUnknownId),
         RESULT_NO_OBJECT, nullptr},
    });
    // None of the queries above may publish anything.
    EXPECT_TRUE(peer->nothingPublishedBefore(instrument));
}

TEST_F(ObjectServiceTest, ChangesAreAnsweredAndPublished)
{
    // Without undo histories no change publishes an undo status here; the
    // undo service's tests follow what the histories record.
    service<SimulatedUndoService>().clear();
    // Sixteen bytes, the length that WriteToDatabase requires, as the "abc" case shows.
    const std::string newUuid(16, '\x42');
    ObjectInfo brightPad;
    brightPad.set_name("Bright Pad");
    ObjectInfo copied = brightPad;
    // The info expected after CopyFromDatabase: the name that SetObjectInfo stored on the program,
    // with the UUID the new object already had.
    copied.set_uuid(uuidFor(kFirstNewId));

    // The steps run in order on one tree, and each sees what earlier steps left. Volume goes to
    // 64, then 500 is clipped to 127, the top of its range. A list value is published with the
    // text of its entry ("Legato" for 2), and a refused SetValue publishes nothing.
    struct Step {
        const char* what;
        const char* method;
        std::string request;
        int result;
        std::vector<ServerPublishMessage> published;
        Testing::PayloadCheck check;
    } steps[] = {
        {"a value with its text, without the unit", "SetValue",
         at<SetValueRequest>(kLayer1VolumeId, [](auto& request) { *request.mutable_value() = Values::int32(64); }),
         RESULT_OK, {Publications::objectValueChanged(kLayer1VolumeId, Values::int32(64), "64")}, nullptr},
        {"a value past the range is clipped", "SetValue",
         at<SetValueRequest>(kLayer1VolumeId, [](auto& request) { *request.mutable_value() = Values::int32(500); }),
         RESULT_OK, {Publications::objectValueChanged(kLayer1VolumeId, Values::int32(127), "127")}, nullptr},
        {"a list value published as its text", "SetValue",
         at<SetValueRequest>(kLayer1VoiceModeId, [](auto& request) { *request.mutable_value() = Values::int32(2); }),
         RESULT_OK, {Publications::objectValueChanged(kLayer1VoiceModeId, Values::int32(2), "Legato")}, nullptr},
        {"a value that may not be changed", "SetValue",
         at<SetValueRequest>(kVersionId, [](auto& request) { *request.mutable_value() = Values::text("9.9.9"); }),
         RESULT_WRONG_PARAMETER, {}, nullptr},
        {"a value of another kind", "SetValue",
         at<SetValueRequest>(kLayer1VolumeId, [](auto& request) { *request.mutable_value() = Values::text("loud"); }),
         RESULT_WRONG_PARAMETER, {}, nullptr},
        {"coarse steps down", "SetValueByRelativeSteps",
         at<SetValueByRelativeStepsRequest>(kLayer1VolumeId,
                                            [](auto& request) {
                                                // From 127, two coarse steps down give 107, so a
                                                // coarse step here is 10.
                                                request.set_step(-2);
                                                request.set_coarse_change(true);
                                            }),
         RESULT_OK, {Publications::objectValueChanged(kLayer1VolumeId, Values::int32(107), "107")}, nullptr},
        {"steps of a float", "SetValueByRelativeSteps",
         at<SetValueByRelativeStepsRequest>(kMasterTuneId, [](auto& request) { request.set_step(3); }), RESULT_OK,
         {Publications::objectValueChanged(kMasterTuneId, Values::real(3.0f), "3")}, nullptr},
        {"a suggestion changes nothing", "SuggestValue",
         at<SuggestValueRequest>(kLayer1VolumeId, [](auto& request) { *request.mutable_value() = Values::int32(5); }),
         RESULT_OK, {}, nullptr},
        {"object info", "SetObjectInfo",
         at<SetObjectInfoRequest>(kProgramId, [&](auto& request) { *request.mutable_object_info() = brightPad; }),
         RESULT_OK, {Publications::objectInfoChanged(kProgramId, brightPad)}, nullptr},
        {"two children created", "CreateChildObject",
         at<CreateChildRequest>(kProgramId,
                                [](auto& request) {
                                    // Two new children are inserted at index 1 of Program, which
                                    // gives Layer 1, new, new, Layer 2. The answer gives the start
                                    // index and the new ids in order.
                                    request.set_start_index(1);
                                    request.set_num_objects(2);
                                }),
         RESULT_OK, {Publications::childrenAdded(kProgramId, 1, {kFirstNewId, kSecondNewId})},
         answer<CreateChildResponse>([](const auto& response) {
             EXPECT_EQ(response.start_index(), 1);
             EXPECT_EQ(listed(response.child_object_id()), (std::vector<std::int64_t>{kFirstNewId, kSecondNewId}));
         })},
        {"children where none can be created", "CreateChildObject",
         at<CreateChildRequest>(kLayer2Id, [](auto& request) { request.set_num_objects(1); }), RESULT_WRONG_PARAMETER,
         {}, nullptr},
        // Program: Layer 1, new, new, Layer 2 -> new, Layer 1, Layer 2, new.
        {"children rearranged", "RearrangeChildObject",
         at<RearrangeChildRequest>(kProgramId,
                                   [](auto& request) {
                                       // Position i takes the child that stood at index[i] before.
                                       for (int position : {1, 0, 3, 2})
                                           request.add_index(position);
                                   }),
         RESULT_OK, {Publications::childrenRearranged(kProgramId, {1, 0, 3, 2})}, nullptr},
        {"an order that is no permutation", "RearrangeChildObject",
         at<RearrangeChildRequest>(kProgramId,
                                   [](auto& request) {
                                       // Index 0 appears twice, so the order is refused and
                                       // nothing moves.
                                       for (int position : {0, 0, 1, 2})
                                           request.add_index(position);
                                   }),
         RESULT_WRONG_PARAMETER, {}, nullptr},
        {"a child deleted with its subtree", "DeleteChildObject",
         at<DeleteChildRequest>(kProgramId,
                                [](auto& request) {
                                    // After the rearrangement Layer 1 stands at index 1. It goes
                                    // with all its descendants, and each of them is published as
                                    // deleted after the removal.
                                    request.set_start_index(1);
                                    request.set_num_objects(1);
                                }),
         RESULT_OK,
         deletedSubtree(kProgramId, 1,
                        {kLayer1Id, kLayer1VolumeId, kLayer1VoiceModeId, kLayer1ArpeggiatorId, kLayer1TargetId}),
         nullptr},
        {"children past the last", "DeleteChildObject",
         at<DeleteChildRequest>(kProgramId,
                                [](auto& request) {
                                    // Program now has three children (new, Layer 2, new). Two
                                    // children starting at index 2 would run past the end, so
                                    // nothing is deleted.
                                    request.set_start_index(2);
                                    request.set_num_objects(2);
                                }),
         RESULT_WRONG_PARAMETER, {}, nullptr},
        {"written to the database under a new row and UUID", "WriteToDatabase",
         at<WriteToDatabaseRequest>(kProgramId, [&](auto& request) { request.set_new_uuid(newUuid); }), RESULT_OK,
         {Publications::objectDatabaseIdChanged(kProgramId, newUuid, 1, "", 0)},
         answer<WriteToDatabaseResponse>([](const auto& response) { EXPECT_EQ(response.database_row_id(), 1); })},
        {"a UUID that is not 16 bytes", "WriteToDatabase",
         at<WriteToDatabaseRequest>(kProgramId, [](auto& request) { request.set_new_uuid("abc"); }),
         RESULT_WRONG_PARAMETER, {}, nullptr},
        {"copied from the database", "CopyFromDatabase",
         at<CopyFromDatabaseRequest>(kFirstNewId, [](auto& request) { request.set_database_row_id(1); }), RESULT_OK,
         {Publications::objectDatabaseIdChanged(kFirstNewId, uuidFor(kFirstNewId), 0, newUuid, 1)},
         answer<CopyFromDatabaseResponse>([&](const auto& response) {
             // Row 1, written from the program in the step before, gives the new object the
             // program's info under its own UUID. The publication records the source UUID and row
             // as copied-from, while the object's own row stays 0.
             EXPECT_TRUE(MessageDifferencer::Equals(response.object_info(), copied));
         })},
        {"a row that is not there", "CopyFromDatabase",
         at<CopyFromDatabaseRequest>(kFirstNewId, [](auto& request) { request.set_database_row_id(77); }),
         RESULT_NO_OBJECT, {}, nullptr},
        {"written to a file without naming an object", "WriteToFile",
         [] {
             // With no object path, the root's state is written; the check after the loop reads it
             // from the service's files.
             WriteToFileRequest request;
             request.set_file_path("/Programs/root.state");
             return request.SerializeAsString();
         }(),
         RESULT_OK, {}, nullptr},
        {"read from a file that is not there", "ReadFromFile",
         at<ReadFromFileRequest>(kProgramId, [](auto& request) { request.set_file_path("/missing"); }),
         RESULT_FILE_IO_ERROR, {}, nullptr},
        {"read from a buffer", "ReadFromBuffer",
         at<ReadFromBufferRequest>(kProgramId, [](auto& request) { request.set_buffer("new state"); }), RESULT_OK, {},
         nullptr},
        {"the state read back", "WriteToBuffer", at<WriteToBufferRequest>(kProgramId), RESULT_OK, {},
         answer<WriteToBufferResponse>([](const auto& response) { EXPECT_EQ(response.buffer(), "new state"); })},
        {"brightness changed", "SetValue",
         at<SetValueRequest>(kBrightnessId, [](auto& request) { *request.mutable_value() = Values::int32(3); }),
         RESULT_OK, {Publications::objectValueChanged(kBrightnessId, Values::int32(3), "3")}, nullptr},
        {"preferences back to their defaults", "RecallDefaultSettings",
         at<RecallDefaultSettingsRequest>(byPath("|System Preferences")), RESULT_OK,
         {Publications::objectValueChanged(kBrightnessId, Values::int32(7), "7"),
          Publications::objectValueChanged(kMasterTuneId, Values::real(0.0f), "0")},
         answer<RecallDefaultSettingsResponse>([](const auto& response) {
             // Recalling the preferences folder resets Brightness from 3 to 7 and Master Tune to
             // 0, publishes both changes, and reports that defaults existed.
             EXPECT_TRUE(response.had_default_settings());
         })},
        {"an object without defaults", "RecallDefaultSettings", at<RecallDefaultSettingsRequest>(kProgramId),
         RESULT_OK, {}, answer<RecallDefaultSettingsResponse>([](const auto& response) {
             // An object without defaults still answers RESULT_OK, but reports no defaults and
             // publishes nothing.
             EXPECT_FALSE(response.had_default_settings());
         })},
    };

    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        auto reply = peer->exchange(SimulatedObjectService::kServiceName, step.method, step.request);
        // Without a reply the test stops, because each later step depends on the earlier ones.
        ASSERT_TRUE(reply);
        // resultOf reads the result code from the raw reply bytes, whatever the response type.
        EXPECT_EQ(Testing::resultOf(reply->payload), step.result);
        if (step.check)
            step.check(reply->payload);
        expectPublished(step.published);
    }
    // Written by the WriteToFile step, which named no object.
    EXPECT_EQ(objects().files().at("/Programs/root.state"), "state of the root");
    // Deleted together with Layer 1's subtree.
    EXPECT_EQ(objects().object(kLayer1VolumeId), std::nullopt);
    // Layer 2's Volume is never changed by the steps; all the value changes went to Layer 1's
    // Volume.
    EXPECT_TRUE(Values::equal(*objects().object(kLayer2VolumeId)->value, Values::int32(90)));
}

TEST_F(ObjectServiceTest, AliasesAndReportedPathsLetAnswersDisagreeWithRequests)
{
    // The alias is an extra path to kStepsId; answers still give the object's own full path.
    objects().addPathAlias("|marivelle|Steps (old name)", kStepsId);
    // reportedFullPath replaces the path given in answers, while the parent ids still come from
    // the tree.
    objects().updateObject(kMasterTuneId, [](ObjectNode& node) { node.reportedFullPath = "|Tune"; });
    // An alias to an id that is not in the tree throws.
    EXPECT_THROW(objects().addPathAlias("|Nowhere", kUnknownId), std::invalid_argument);
    expectAnswers(SimulatedObjectService::kServiceName, {
        {"digest by another spelling", "GetDigest", at<GetDigestRequest>(byPath("|marivelle|Steps (old name)")),
         RESULT_OK, answer<GetDigestResponse>([](const auto& digest) {
             EXPECT_EQ(digest.object_id(), kStepsId);
             EXPECT_EQ(digest.full_path(), "|marivelle|Steps");
         })},
        {"id by another spelling", "GetID", idOf("|marivelle|Steps (old name)"), RESULT_OK,
         answer<GetIDResponse>([](const auto& response) { EXPECT_EQ(response.object_id(), kStepsId); })},
        {"digest with a reported path", "GetDigest", at<GetDigestRequest>(kMasterTuneId), RESULT_OK,
         answer<GetDigestResponse>([](const auto& digest) {
             EXPECT_EQ(digest.full_path(), "|Tune");
             EXPECT_EQ(listed(digest.parent_id()), (std::vector<std::int64_t>{kSystemPreferencesId, kRootId}));
         })},
    });
}

TEST_F(ObjectServiceTest, TestMutatorsChangeTheTreeAndPublishIt)
{
    // Nodes with names only, inserted by the replaceChild and addObject steps.
    ObjectNode layer3;
    layer3.name = "Layer 3";
    ObjectNode extra;
    extra.name = "Extra";

    // Each test mutator changes the tree directly and publishes the same messages the service
    // publishes. The steps run in order on one tree.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<ServerPublishMessage> published;
    } steps[] = {
        {"rename", [&] { objects().renameObject(kLayer2Id, "Layer Two"); },
         {Publications::objectRenamed(kLayer2Id, "Layer Two")}},
        {"enablement", [&] { objects().setEnabled(kLayer1ArpeggiatorId, true); },
         {Publications::objectEnablementChanged(kLayer1ArpeggiatorId, true)}},
        {"descriptor reassigned", [&] { objects().reassignDescriptor(kLayer2VolumeId, kBrightnessDescriptorId); },
         {Publications::objectValueDescriptorReassigned(kLayer2VolumeId, kBrightnessDescriptorId)}},
        {"version value by path", [&] { EXPECT_TRUE(objects().setValueAt(kVersionPath, Values::text("1.0.3"))); },
         {Publications::objectValueChanged(kVersionId, Values::text("1.0.3"), "1.0.3")}},
        {"object info", [&] { objects().setObjectInfo(kProgramId, ObjectInfo()); },
         {Publications::objectInfoChanged(kProgramId, ObjectInfo())}},
        {"database ids", [&] { objects().setDatabaseIds(kProgramId, "u", 5, "c", 6); },
         {Publications::objectDatabaseIdChanged(kProgramId, "u", 5, "c", 6)}},
        {"child replaced", [&] { EXPECT_EQ(objects().replaceChild(kProgramId, 0, layer3), kFirstNewId); },
         {Publications::childChanged(kProgramId, 0, kFirstNewId, kLayer1Id), Publications::objectDeleted(kLayer1Id),
          Publications::objectDeleted(kLayer1VolumeId), Publications::objectDeleted(kLayer1VoiceModeId),
          Publications::objectDeleted(kLayer1ArpeggiatorId), Publications::objectDeleted(kLayer1TargetId)}},
        {"child read anew", [&] { objects().refreshChild(kProgramId, 1); },
         {Publications::childChanged(kProgramId, 1, kLayer2Id, kLayer2Id)}},
        {"children rearranged", [&] { objects().rearrangeChildren(kProductId, {2, 1, 0}); },
         {Publications::childrenRearranged(kProductId, {2, 1, 0})}},
        {"object deleted", [&] { objects().deleteObject(kStepsId); }, deletedSubtree(kProductId, 0, {kStepsId})},
        {"object added", [&] { EXPECT_EQ(objects().addObject(kRootId, extra, 0), kSecondNewId); },
         {Publications::childrenAdded(kRootId, 0, {kSecondNewId})}},
        {"object added silently", [&] { objects().addObject(kRootId, ObjectNode(), std::nullopt, true); }, {}},
    };

    // replaceChild at index 0 gives Layer 3 the first created id and deletes Layer 1's subtree,
    // and the next addObject gets the second id. After Product is rearranged by {2,1,0}, Steps
    // stands at index 0, where its deletion is published. A silent addObject publishes nothing.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        expectPublished(step.published);
    }

    // The rename shows in the paths of the object's descendants.
    EXPECT_EQ(objects().fullPath(kLayer2VolumeId), "|marivelle|Program|Layer Two|Volume");
    // idOf finds the replacement by its new path.
    EXPECT_EQ(objects().idOf("|marivelle|Program|Layer 3"), kFirstNewId);
    auto product = objects().object(kProductId);
    ASSERT_TRUE(product);
    // After the deletion Product holds LFO and Program in that order; both additions went to the
    // root.
    EXPECT_EQ(product->children, (std::vector<std::int64_t>{kLfoId, kProgramId}));
    // A name that contains the "|" separator is refused.
    EXPECT_THROW(objects().renameObject(kLayer2Id, "a|b"), std::invalid_argument);
    // {0,0} is not a permutation, so it is refused.
    EXPECT_THROW(objects().rearrangeChildren(kProductId, {0, 0}), std::invalid_argument);
    // An unknown id throws instead of publishing.
    EXPECT_THROW(objects().setEnabled(kUnknownId, true), std::invalid_argument);
}

} // namespace
