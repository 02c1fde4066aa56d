// The simulated parameter-descriptor service against a raw peer: the answer
// of every method and the change publication.
#include "SimulatorTesting.h"

#include "simulator/DefaultObjects.h"
#include "simulator/SimulatedParameterDescriptorService.h"
#include "simulator/Values.h"

#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Pelmora::Simulator;
using namespace Pelmora::Simulator::DefaultObjects;
using namespace NebuProtocolMessage;
using google::protobuf::util::MessageDifferencer;
using Testing::answer;

// An id the default descriptors do not hold, for the RESULT_NO_OBJECT cases.
constexpr std::int64_t kUnknownDescriptor = 999;

// Serializes any request with a value_descriptor_id and a value field; IsValidValue, ClipValue,
// ConvertValueToText, GetValueGroup and both storage conversions share that shape.
template <class Request>
std::string about(std::int64_t descriptorId, const Value& value)
{
    Request request;
    request.set_value_descriptor_id(descriptorId);
    *request.mutable_value() = value;
    return request.SerializeAsString();
}

// The request of GetDigest for one descriptor.
std::string digestOf(std::int64_t descriptorId)
{
    GetParameterDescriptorDigestRequest request;
    request.set_value_descriptor_id(descriptorId);
    return request.SerializeAsString();
}

// The request of ConvertTextToValue; the text may carry a unit after the number, as "64 dB" does.
std::string textToValue(std::int64_t descriptorId, const std::string& text)
{
    ConvertTextToValueRequest request;
    request.set_value_descriptor_id(descriptorId);
    request.set_text(text);
    return request.SerializeAsString();
}

// Asks whether objectId is a leaf object among the associations of the selector descriptorId.
std::string leaf(std::int64_t descriptorId, std::int64_t objectId)
{
    IsAssociatedLeafObjectRequest request;
    request.set_value_descriptor_id(descriptorId);
    request.set_object_id(objectId);
    return request.SerializeAsString();
}

// Asks which object the selector's modulation source sourceId stands for.
std::string source(std::int64_t descriptorId, std::int32_t sourceId)
{
    GetModulationSourceObjectRequest request;
    request.set_value_descriptor_id(descriptorId);
    request.set_source_id(sourceId);
    return request.SerializeAsString();
}

// Ids keep the order given, duplicates included; GetMultipleDigests answers one digest per id at
// the same position.
std::string digestsOf(std::initializer_list<std::int64_t> ids)
{
    GetParameterDescriptorMultipleDigestsRequest request;
    for (auto id : ids)
        request.add_value_descriptor_id(id);
    return request.SerializeAsString();
}

// Values::equal compares kind as well as content, so int32(64) does not match int64(64); the
// actual value is printed on a mismatch.
void expectValue(const Value& actual, const Value& expected)
{
    EXPECT_TRUE(Values::equal(actual, expected)) << actual.ShortDebugString();
}

// Each test gets a fresh instrument with every default service and a peer whose subscription is
// live, from InstrumentTest::SetUp.
class DescriptorServiceTest : public Testing::InstrumentTest {};

// Every method of the descriptor service is asked once or more against the default descriptors,
// and the result code and payload of each answer are checked.
TEST_F(DescriptorServiceTest, AnswersEveryMethodFromTheDescriptorsItHolds)
{
    // Each case is sent in turn and its result compared through resultOf; its check, when present,
    // then parses the payload as the named response type.
    expectAnswers(SimulatedParameterDescriptorService::kServiceName, {
        {"digest of the version text", "GetDigest", digestOf(kVersionDescriptorId), RESULT_OK,
         answer<GetParameterDescriptorDigestResponse>([](const auto& digest) {
             // The version descriptor is a string type whose text may be up to 32 characters long.
             EXPECT_EQ(digest.value_descriptor().name(), "Version");
             EXPECT_EQ(digest.value_descriptor().type(), ParameterDescriptor::STRING);
             EXPECT_EQ(digest.value_descriptor().max_text_length(), 32);
         })},
        {"digest of a string list with groups", "GetDigest", digestOf(kVoiceModeDescriptorId), RESULT_OK,
         answer<GetParameterDescriptorDigestResponse>([](const auto& digest) {
             // An ASSERT in a check leaves only that check, so the indexing below never runs on a
             // shorter list while the remaining cases still run.
             ASSERT_EQ(digest.string_list_value_size(), 3);
             // Entry 1 is "Mono", the same mapping the ConvertValueToText and
             // ConvertValueFromStorage cases expect for 1.
             EXPECT_EQ(digest.string_list_value(1), "Mono");
             // The digest lists three value groups while the descriptor names two groups; both
             // counts are checked as they stand.
             EXPECT_EQ(digest.value_group_size(), 3);
             EXPECT_EQ(digest.value_descriptor().value_group_name_size(), 2);
         })},
        {"digest of a selector with its associations", "GetDigest", digestOf(kTargetDescriptorId), RESULT_OK,
         answer<GetParameterDescriptorDigestResponse>([](const auto& digest) {
             // The selector associates two database types, both rooted at the program object.
             EXPECT_EQ(digest.associated_database_type_size(), 2);
             // The program object is the root under which IsAssociatedLeafObject finds a layer
             // volume as a leaf.
             EXPECT_EQ(digest.associated_root_object_id(), kProgramId);
         })},
        {"digest of an unknown id", "GetDigest", digestOf(kUnknownDescriptor), RESULT_NO_OBJECT, nullptr},
        {"digests pair with ids, unknown ones included", "GetMultipleDigests",
         digestsOf({kVersionDescriptorId, kUnknownDescriptor, kStepsDescriptorId}), RESULT_OK,
         answer<GetParameterDescriptorMultipleDigestsResponse>([](const auto& response) {
             // One digest per requested id, the unknown one in the middle included, so positions
             // still line up with the request.
             ASSERT_EQ(response.digest_size(), 3);
             EXPECT_EQ(response.digest(0).value_descriptor().name(), "Version");
             // The unknown id's digest carries its own RESULT_NO_OBJECT while the response as a
             // whole answers RESULT_OK.
             EXPECT_EQ(response.digest(1).result(), RESULT_NO_OBJECT);
             // Steps has five valid values, among which IsValidValue finds 4 and not 3.
             EXPECT_EQ(response.digest(2).valid_value_size(), 5);
         })},
        {"a valid value of a list of valid values", "IsValidValue",
         about<IsValidValueRequest>(kStepsDescriptorId, Values::int32(4)), RESULT_OK,
         answer<IsValidValueResponse>([](const auto& response) { EXPECT_TRUE(response.is_valid()); })},
        {"a value outside the valid values", "IsValidValue",
         about<IsValidValueRequest>(kStepsDescriptorId, Values::int32(3)), RESULT_OK,
         answer<IsValidValueResponse>([](const auto& response) { EXPECT_FALSE(response.is_valid()); })},
        {"a value above the range", "IsValidValue", about<IsValidValueRequest>(kVolumeDescriptorId, Values::int32(128)),
         RESULT_OK, answer<IsValidValueResponse>([](const auto& response) { EXPECT_FALSE(response.is_valid()); })},
        {"a value of another kind", "IsValidValue", about<IsValidValueRequest>(kVolumeDescriptorId, Values::real(5)),
         RESULT_OK, answer<IsValidValueResponse>([](const auto& response) { EXPECT_FALSE(response.is_valid()); })},
        {"validity under an unknown id", "IsValidValue",
         about<IsValidValueRequest>(kUnknownDescriptor, Values::int32(1)), RESULT_NO_OBJECT, nullptr},
        {"clipped to the range", "ClipValue", about<ClipValueRequest>(kVolumeDescriptorId, Values::int32(200)),
         RESULT_OK, answer<ClipValueResponse>([](const auto& response) { expectValue(response.value(), Values::int32(127)); })},
        {"text of a list entry", "ConvertValueToText",
         about<ConvertValueToTextRequest>(kVoiceModeDescriptorId, Values::int32(1)), RESULT_OK,
         answer<ConvertValueToTextResponse>([](const auto& response) { EXPECT_EQ(response.text(), "Mono"); })},
        {"text of a value past the list", "ConvertValueToText",
         about<ConvertValueToTextRequest>(kVoiceModeDescriptorId, Values::int32(5)), RESULT_WRONG_PARAMETER, nullptr},
        // The unit is the client's to show after the text.
        {"text of a number without its unit", "ConvertValueToText",
         about<ConvertValueToTextRequest>(kVolumeDescriptorId, Values::int32(100)), RESULT_OK,
         answer<ConvertValueToTextResponse>([](const auto& response) { EXPECT_EQ(response.text(), "100"); })},
        {"text of a float without its unit", "ConvertValueToText",
         about<ConvertValueToTextRequest>(kMasterTuneDescriptorId, Values::real(-12.5f)), RESULT_OK,
         answer<ConvertValueToTextResponse>([](const auto& response) { EXPECT_EQ(response.text(), "-12.5"); })},
        {"text of a toggle", "ConvertValueToText",
         about<ConvertValueToTextRequest>(kArpeggiatorDescriptorId, Values::int32(1)), RESULT_OK,
         answer<ConvertValueToTextResponse>([](const auto& response) { EXPECT_EQ(response.text(), "On"); })},
        {"a list entry from its text", "ConvertTextToValue", textToValue(kVoiceModeDescriptorId, "Legato"), RESULT_OK,
         answer<ConvertTextToValueResponse>([](const auto& response) { expectValue(response.value(), Values::int32(2)); })},
        {"a number from its text with unit", "ConvertTextToValue", textToValue(kVolumeDescriptorId, "64 dB"), RESULT_OK,
         answer<ConvertTextToValueResponse>([](const auto& response) { expectValue(response.value(), Values::int32(64)); })},
        {"a number out of range", "ConvertTextToValue", textToValue(kVolumeDescriptorId, "300"), RESULT_WRONG_PARAMETER,
         nullptr},
        {"a float from its text", "ConvertTextToValue", textToValue(kMasterTuneDescriptorId, "-12.5 cents"), RESULT_OK,
         answer<ConvertTextToValueResponse>([](const auto& response) { expectValue(response.value(), Values::real(-12.5f)); })},
        {"an associated leaf", "IsAssociatedLeafObject", leaf(kTargetDescriptorId, kLayer2VolumeId), RESULT_OK,
         answer<IsAssociatedLeafObjectResponse>([](const auto& response) { EXPECT_TRUE(response.is_leaf()); })},
        {"an object that is no leaf", "IsAssociatedLeafObject", leaf(kTargetDescriptorId, kLayer1VoiceModeId), RESULT_OK,
         answer<IsAssociatedLeafObjectResponse>([](const auto& response) { EXPECT_FALSE(response.is_leaf()); })},
        {"a modulation source", "GetModulationSourceObject", source(kTargetDescriptorId, 1), RESULT_OK,
         answer<GetModulationSourceObjectResponse>([](const auto& response) { EXPECT_EQ(response.object_id(), kLfoId); })},
        {"a modulation source that does not exist", "GetModulationSourceObject", source(kTargetDescriptorId, 2),
         RESULT_NO_OBJECT, answer<GetModulationSourceObjectResponse>([](const auto& response) {
             // A missing source still answers a payload that parses, with object id 0, alongside
             // RESULT_NO_OBJECT.
             EXPECT_EQ(response.object_id(), 0);
         })},
        {"group of a value", "GetValueGroup", about<GetValueGroupRequest>(kVolumeDescriptorId, Values::int32(2)),
         RESULT_OK, answer<GetValueGroupResponse>([](const auto& response) { EXPECT_EQ(response.value_group(), 1); })},
        {"group of a value past the groups", "GetValueGroup",
         about<GetValueGroupRequest>(kVolumeDescriptorId, Values::int32(50)), RESULT_OK,
         answer<GetValueGroupResponse>([](const auto& response) { EXPECT_EQ(response.value_group(), 0); })},
        {"a list value stored as its text", "ConvertValueToStorage",
         about<ConvertValueToStorageRequest>(kVoiceModeDescriptorId, Values::int32(0)), RESULT_OK,
         answer<ConvertValueToStorageResponse>([](const auto& response) { expectValue(response.value(), Values::text("Poly")); })},
        {"a list value from its stored text", "ConvertValueFromStorage",
         about<ConvertValueFromStorageRequest>(kVoiceModeDescriptorId, Values::text("Mono")), RESULT_OK,
         answer<ConvertValueFromStorageResponse>([](const auto& response) { expectValue(response.value(), Values::int32(1)); })},
        {"a number stored as it is", "ConvertValueToStorage",
         about<ConvertValueToStorageRequest>(kVolumeDescriptorId, Values::int32(7)), RESULT_OK,
         answer<ConvertValueToStorageResponse>([](const auto& response) { expectValue(response.value(), Values::int32(7)); })},
    });
    // Queries alone must publish nothing, so after all of them the marker is the first publication
    // the peer reads.
    EXPECT_TRUE(peer->nothingPublishedBefore(instrument));
}

// A descriptor replaced through the service is published under its id, and GetDigest answers the
// replacement from then on.
TEST_F(DescriptorServiceTest, AChangedDescriptorIsPublishedAndAnsweredFromThen)
{
    // findService is dereferenced unchecked, so this relies on SetUp having installed the
    // descriptor service among the defaults.
    auto& descriptors = service<SimulatedParameterDescriptorService>();
    // Volume becomes an integer range 0 to 99 with unit "%", given no value groups.
    descriptors.changeDescriptor(kVolumeDescriptorId, SimulatedDescriptor::integer("Volume", 0, 99, "%"));

    // The change publication is the first publication after the change that is not a heartbeat.
    auto published = peer->nextMessage();
    // A descriptor change is published under the descriptor's id in the object_id field.
    EXPECT_EQ(published.object_id(), kVolumeDescriptorId);
    EXPECT_EQ(published.server_message_type_case(), ServerPublishMessage::kParameterDescriptorChanged);

    // The request goes after the publication has been read, so the answer must already reflect the
    // replacement.
    auto reply = peer->exchange(SimulatedParameterDescriptorService::kServiceName, "GetDigest",
                                digestOf(kVolumeDescriptorId));
    ASSERT_TRUE(reply);
    GetParameterDescriptorDigestResponse digest;
    ASSERT_TRUE(digest.ParseFromString(reply->payload));
    EXPECT_EQ(digest.value_descriptor().unit_text(), "%");
    // The maximum keeps the int32 kind of the range, so it is read through int_value.
    EXPECT_EQ(digest.value_descriptor().max_value().int_value(), 99);
    // None of the default Volume's value groups survive the replacement, though GetValueGroup
    // earlier found group 1 for value 2.
    EXPECT_EQ(digest.value_group_size(), 0);
}

} // namespace
