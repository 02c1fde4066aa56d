// The knobs of the object, descriptor and undo services against a raw peer:
// forced results, the order of publications and replies, and publications
// made wrong on purpose.
#include "SimulatorTesting.h"

#include "simulator/DefaultObjects.h"
#include "simulator/ObjectPublications.h"
#include "simulator/SimulatedObjectService.h"
#include "simulator/SimulatedParameterDescriptorService.h"
#include "simulator/SimulatedUndoService.h"
#include "simulator/Values.h"

#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/UndoMessages.pb.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Pelmora::Simulator;
using namespace Pelmora::Simulator::DefaultObjects;
using namespace NebuProtocolMessage;
using namespace std::chrono_literals;
using google::protobuf::util::MessageDifferencer;
using ForcedWork = ServiceKnobs::ForcedWork;

// Builds any request that has an object_path, addressed by id; the optional fill sets further
// fields before serializing, and a null fill leaves the id as the only field set.
template <class Request>
std::string objectRequest(std::int64_t id, std::function<void(Request&)> fill = nullptr)
{
    Request request;
    request.mutable_object_path()->set_id(id);
    if (fill)
        fill(request);
    return request.SerializeAsString();
}

// A SetValue request for layer 1's volume carrying the given number as an int32 value.
std::string setVolume(std::int32_t volume)
{
    return objectRequest<SetValueRequest>(kLayer1VolumeId,
                                          [volume](auto& request) { *request.mutable_value() = Values::int32(volume); });
}

// Each test gets its own instrument and raw peer from InstrumentTest; objects() is a shortcut to
// the object service that most cases here configure.
class ServiceKnobsTest : public Testing::InstrumentTest {
protected:
    SimulatedObjectService& objects() { return service<SimulatedObjectService>(); }
};

// With ForcedWork::Normal the method does its usual work and sends its usual payload with the
// forced result written in; with ForcedWork::None the reply carries the forced result and nothing
// else. Clearing the forced result must bring back the method's own result.
TEST_F(ServiceKnobsTest, AForcedResultIsAnsweredAloneOrAfterTheNormalWork)
{
    struct Case {
        const char* what;
        std::function<ServiceKnobs&()> knobs;
        const char* service;
        const char* method;
        std::string request;
        int forced;
        ForcedWork work;
        // Checks the answer (payload) after the call.
        std::function<void(const std::string&)> check;
        // The kinds of publication that must follow the reply, read in this order; an empty list
        // means nothing may be published.
        std::vector<ServerPublishMessage::ServerMessageTypeCase> published;
    } cases[] = {
        {"a flag sent with a non-OK result", [&]() -> ServiceKnobs& { return objects().knobs(); },
         SimulatedObjectService::kServiceName, "HasDynamicChildren", objectRequest<HasDynamicChildrenRequest>(kProgramId),
         RESULT_NO_OBJECT, ForcedWork::Normal,
         [](const std::string& payload) {
             // has_dynamic_children is true here only because the normal work still ran beneath
             // the forced result.
             HasDynamicChildrenResponse response;
             ASSERT_TRUE(response.ParseFromString(payload));
             EXPECT_TRUE(response.has_dynamic_children());
         },
         {}},
        {"a digest replaced by the result alone", [&]() -> ServiceKnobs& { return objects().knobs(); },
         SimulatedObjectService::kServiceName, "GetDigest", objectRequest<GetDigestRequest>(kVersionId),
         RESULT_GENERIC_FAILURE, ForcedWork::None,
         [](const std::string& payload) {
             // An object id of 0 is the field's default, showing that no digest was filled in.
             GetDigestResponse response;
             ASSERT_TRUE(response.ParseFromString(payload));
             EXPECT_EQ(response.object_id(), 0);
         },
         {}},
        {"a refused change changes nothing", [&]() -> ServiceKnobs& { return objects().knobs(); },
         SimulatedObjectService::kServiceName, "SetValue", setVolume(1), RESULT_WRONG_PARAMETER, ForcedWork::None,
         [&](const std::string&) {
             // 100 is the volume the instrument starts with, so the refused change left it
             // untouched; this case must run before the next one, which sets the volume to 2.
             EXPECT_TRUE(Values::equal(*objects().object(kLayer1VolumeId)->value, Values::int32(100)));
         },
         {}},
        {"a change that is made and reported as failed", [&]() -> ServiceKnobs& { return objects().knobs(); },
         SimulatedObjectService::kServiceName, "SetValue", setVolume(2), RESULT_GENERIC_FAILURE, ForcedWork::Normal,
         [&](const std::string&) {
             // The work ran even though the reply says it failed, so the volume now holds 2.
             EXPECT_TRUE(Values::equal(*objects().object(kLayer1VolumeId)->value, Values::int32(2)));
         },
         // The change made is recorded as well.
         {ServerPublishMessage::kObjectValueChanged, ServerPublishMessage::kUndoStatusChanged}},
        {"a status sent with a non-OK result",
         [&]() -> ServiceKnobs& { return service<SimulatedUndoService>().knobs(); }, SimulatedUndoService::kServiceName,
         "GetStatus",
         [] {
             GetStatusRequest request;
             request.set_undo_manager_id(kProgramUndoManagerId);
             return request.SerializeAsString();
         }(),
         RESULT_NO_OBJECT, ForcedWork::Normal,
         [](const std::string& payload) {
             GetStatusResponse response;
             ASSERT_TRUE(response.ParseFromString(payload));
             EXPECT_TRUE(response.has_status());
         },
         {}},
        {"a result that QueryResult does not name",
         [&]() -> ServiceKnobs& { return service<SimulatedParameterDescriptorService>().knobs(); },
         SimulatedParameterDescriptorService::kServiceName, "IsAssociatedLeafObject",
         [] {
             // The result -1 is outside the QueryResult values, yet it must come back as it was
             // forced, with the leaf flag still filled in by the normal work.
             IsAssociatedLeafObjectRequest request;
             request.set_value_descriptor_id(kTargetDescriptorId);
             request.set_object_id(kLayer1VolumeId);
             return request.SerializeAsString();
         }(),
         -1, ForcedWork::Normal,
         [](const std::string& payload) {
             IsAssociatedLeafObjectResponse response;
             ASSERT_TRUE(response.ParseFromString(payload));
             EXPECT_TRUE(response.is_leaf());
         },
         {}},
    };

    // All cases share one instrument and one peer, so each case sees the state the previous cases
    // left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // knobs() is called anew for each case because each service owns its own knobs.
        c.knobs().setForcedResult(c.method, c.forced, c.work);
        auto reply = peer->exchange(c.service, c.method, c.request);
        ASSERT_TRUE(reply);
        // resultOf reads the result field out of the payload, whatever the response type.
        EXPECT_EQ(Testing::resultOf(reply->payload), c.forced);
        c.check(reply->payload);
        for (auto published : c.published)
            EXPECT_EQ(peer->nextMessage().server_message_type_case(), published);
        // Nothing beyond the listed publications may have arrived before the instrument settles.
        EXPECT_TRUE(peer->nothingPublishedBefore(instrument));
        // std::nullopt removes the forced result for this method alone.
        c.knobs().setForcedResult(c.method, std::nullopt);
        auto restored = peer->exchange(c.service, c.method, c.request);
        ASSERT_TRUE(restored);
        // The restored call may publish (the refused SetValue now sets volume 1), so the
        // publications that follow are drained without a check.
        EXPECT_NE(Testing::resultOf(restored->payload), c.forced);
        (void)peer->nothingPublishedBefore(instrument);
    }
}

// Which of a method's reply and its publication a peer reads first, and
// how long each took from the request.
struct Arrivals {
    // True only when the publication arrived strictly earlier than the reply.
    bool publicationFirst = false;
    // Time from just before the request was sent until the reply was read.
    std::chrono::steady_clock::duration reply{};
    std::chrono::steady_clock::duration publication{};
};

// Sends a SetValue with event id 7 and watches both the dealer and the subscriber socket, noting
// when the reply and the first object value change arrive, until both are seen or
// Testing::kGenerousWait has passed.
Arrivals arrivalsOf(Testing::RawPeer& peer, const std::string& request)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    peer.send(7, SimulatedObjectService::kServiceName, "SetValue", request);
    std::optional<Clock::duration> reply;
    std::optional<Clock::duration> publication;
    // Both durations must be seen; otherwise the loop stops at the deadline.
    while ((!reply || !publication) && Clock::now() - start < Testing::kGenerousWait) {
        zmq::pollitem_t items[] = {{peer.dealer.handle(), 0, ZMQ_POLLIN, 0},
                                   {peer.subscriber.handle(), 0, ZMQ_POLLIN, 0}};
        // The 100 ms poll timeout lets the loop recheck the deadline even when nothing arrives.
        zmq::poll(items, 2, 100ms);
        // receive(0ms) only takes a reply that is already waiting, so the loop never blocks here.
        if ((items[0].revents & ZMQ_POLLIN) && peer.receive(0ms))
            reply = Clock::now() - start;
        // Every publication frame is read so the queue keeps moving, but only an object value
        // change sets the time; a status change published by the same call is dropped.
        if (items[1].revents & ZMQ_POLLIN) {
            zmq::message_t frame;
            (void)peer.subscriber.recv(frame);
            ServerPublishMessage message;
            if (message.ParseFromArray(frame.data(), static_cast<int>(frame.size())) &&
                message.has_object_value_changed())
                publication = Clock::now() - start;
        }
    }
    EXPECT_TRUE(reply && publication);
    // On a timeout the failure is already recorded, and the zeroed Arrivals also makes the
    // caller's timing check fail.
    if (!reply || !publication)
        return Arrivals();
    return Arrivals{*publication < *reply, *reply, *publication};
}

// The message held back must be read no sooner than the gap after the request, and the other one
// must come first.
TEST_F(ServiceKnobsTest, PublicationsLeaveBeforeOrAfterTheReplyAsAsked)
{
    constexpr auto gap = 500ms;
    struct Case {
        const char* what;
        ServiceKnobs::PublicationOrder order;
        bool publicationFirst;
    } cases[] = {
        {"publication held back after the reply", ServiceKnobs::PublicationOrder::AfterReply, false},
        {"reply held back after the publication", ServiceKnobs::PublicationOrder::BeforeReply, true},
    };
    // Starting at 10 and incrementing before each call sends 11, then 12, so each case sets a
    // value different from the one before.
    std::int32_t volume = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The order and gap stay set on the knobs until they are set again, so the second case
        // replaces the first.
        objects().knobs().setPublicationOrder(c.order, gap);
        const Arrivals arrivals = arrivalsOf(*peer, setVolume(++volume));
        EXPECT_EQ(arrivals.publicationFirst, c.publicationFirst);
        // Only the message that was held back is checked against the gap; the early one is free to
        // arrive at once.
        EXPECT_GE(c.publicationFirst ? arrivals.reply : arrivals.publication, gap);
    }
}

TEST_F(ServiceKnobsTest, MalformedPublicationsOnDemand)
{
    // Added under the root in the third case, where it gets the id kFirstCreatedId.
    ObjectNode extra;
    extra.name = "Extra";
    // Each case turns on one malformation, makes a change, and expects the publication with just
    // that field made wrong: child index 5 instead of 0, order {2, 2, 0} instead of {2, 1, 0},
    // start index INT32_MAX instead of 0, and the volume's id with other bits set above its low
    // 32.
    struct Case {
        const char* what;
        SimulatedObjectService::Malformation malformation;
        std::function<void()> change;
        ServerPublishMessage published;
    } cases[] = {
        {"a child index past the children", SimulatedObjectService::Malformation::ChildIndexOutOfRange,
         [&] { objects().refreshChild(kProgramId, 0); }, Publications::childChanged(kProgramId, 5, kLayer1Id, kLayer1Id)},
        {"an order that is no permutation", SimulatedObjectService::Malformation::OrderNotAPermutation,
         [&] { objects().rearrangeChildren(kProductId, {2, 1, 0}); }, Publications::childrenRearranged(kProductId, {2, 2, 0})},
        {"a start index at INT32_MAX", SimulatedObjectService::Malformation::StartIndexNearInt32Max,
         [&] { objects().addObject(kRootId, extra, 0); },
         Publications::childrenAdded(kRootId, std::numeric_limits<std::int32_t>::max(), {kFirstCreatedId})},
        {"an id with other high bits", SimulatedObjectService::Malformation::IdHighBitsChanged,
         [&] { objects().setEnabled(kLayer1VolumeId, false); },
         Publications::objectEnablementChanged(kLayer1VolumeId | (std::int64_t{0x5a} << 32), false)},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The malformation stays in force until it is set again, and each case replaces the
        // previous one.
        objects().setMalformation(c.malformation);
        c.change();
        auto message = peer->nextMessage();
        EXPECT_TRUE(MessageDifferencer::Equals(message, c.published)) << message.ShortDebugString();
    }
    // The tree itself changed as it should.
    EXPECT_EQ(objects().object(kProductId)->children, (std::vector<std::int64_t>{kStepsId, kLfoId, kProgramId}));
    // With Malformation::None the next publication must carry the volume's plain id again.
    objects().setMalformation(SimulatedObjectService::Malformation::None);
    objects().setEnabled(kLayer1VolumeId, true);
    EXPECT_EQ(peer->nextMessage().object_id(), kLayer1VolumeId);
}

TEST_F(ServiceKnobsTest, MoreDescriptorDigestsThanIdsOnDemand)
{
    // Two digests beyond the one given per id: asking for one id gives three, and the first is
    // still the one that was asked for.
    service<SimulatedParameterDescriptorService>().setExtraDigests(2);
    GetParameterDescriptorMultipleDigestsRequest request;
    request.add_value_descriptor_id(kVersionDescriptorId);
    auto response = peer->call<GetParameterDescriptorMultipleDigestsResponse>(
        SimulatedParameterDescriptorService::kServiceName, "GetMultipleDigests", request);
    EXPECT_EQ(response.result(), RESULT_OK);
    ASSERT_EQ(response.digest_size(), 3);
    EXPECT_EQ(response.digest(0).value_descriptor().name(), "Version");
}

} // namespace
