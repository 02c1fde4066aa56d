// What a proxy asks of the instrument: values with the request in flight,
// the change kinds on the wire, storage, streams, flags, the lane status and
// references.
#include "ObjectSessionFixture.h"

#include "API/Client/ParameterDescriptorRemapping.h"
#include "API/Client/ParameterDescriptorRemappingList.h"
#include "API/Client/PatchStepSequenceLaneStatus.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"

#include <boost/make_shared.hpp>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

namespace ObjectTest {
namespace {

using Pelmora::ObjectId;
using Pelmora::Variant;
using Forced = Pelmora::Simulator::ServiceKnobs::ForcedWork;
namespace NP = NebuProtocolMessage;

// Holds the client thread inside the first value publication it hears:
// once before the value is stored and once after, each time until the test
// lets it go on.
class HeldPublication : public Pelmora::Object::Listener {
public:
    // Both callbacks go through stop(), so the first call after rearm() is stop 1 and the second
    // is stop 2, whichever callback makes it.
    void objectValueAboutToChange(Pelmora::Object*) override { stop(); }
    void objectValueChanged(Pelmora::Object*) override { stop(); }

    // Waits until the client thread stands at stop 1 (before the store) or
    // 2 (after it).
    bool standsAt(int stopNumber)
    {
        // Returns false if stopsMade does not equal stopNumber within kGenerousWait, so a client
        // thread that never arrives fails the caller's ASSERT instead of hanging the test.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kGenerousWait, [&] { return stopsMade == stopNumber; });
    }

    // Each call releases one stop, because stop() waits until passes reaches its own number; a
    // goOn() made before the thread arrives lets that stop pass at once.
    void goOn()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++passes;
        changed.notify_all();
    }

    // For the next publication; only while the client thread is elsewhere.
    void rearm()
    {
        // Both counters go back to zero together; resetting them while stop() waits would leave
        // its predicate false until the timeout.
        std::lock_guard<std::mutex> lock(mutex);
        stopsMade = 0;
        passes = 0;
    }

private:
    void stop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // After two stops every later callback returns at once, so only the first publication
        // heard after rearm() is held and the ones behind it pass freely.
        if (stopsMade == 2)
            return;
        ++stopsMade;
        changed.notify_all();
        // The wait is bounded, so even a test that never calls goOn() frees the client thread
        // after kGenerousWait.
        changed.wait_for(lock, kGenerousWait, [&] { return passes >= stopsMade; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Counts the stops reached since rearm(), never more than 2.
    int stopsMade = 0; // guarded by mutex
    int passes = 0;    // guarded by mutex
};

// Adds helpers that read back the requests the simulated instrument recorded for ObjectService.
class ObjectOperationTest : public ObjectSessionFixture {
protected:
    // Collects the int_value of every recorded SetValue request, in the order recorded since the
    // last clearRequests().
    std::vector<std::int32_t> sentValues()
    {
        std::vector<std::int32_t> values;
        for (const auto& record : instrument.requests("ObjectService", "SetValue"))
            values.push_back(record.as<NP::SetValueRequest>().value().int_value());
        return values;
    }

    template <class Request>
    Request lastRequest(const char* method)
    {
        // With no recorded request, a non-fatal failure is logged and a default-constructed
        // message is returned, so the caller's field checks read defaults instead of crashing.
        auto records = instrument.requests("ObjectService", method);
        EXPECT_FALSE(records.empty()) << method;
        return records.empty() ? Request() : records.back().as<Request>();
    }

    // Outlives the client thread, which it may hold.
    HeldPublication held;
};

TEST_F(ObjectOperationTest, SetValueSendsOnlyWhatNeitherTheCacheNorARequestInFlightHolds)
{
    ObjectPtr brightness = lookUp("|System Preferences|Display Brightness");
    // Answered, but not published yet: each request stays in flight.
    objects().knobs().setForcedResult("SetValue", NP::RESULT_OK, Forced::None);
    // Change kind 0 throughout, so only the value decides whether a request goes out.
    const auto set = [&](std::int32_t value) { brightness->setValue(Variant(value), 0); };

    set(7); // the cached value
    set(3);
    set(3); // the value in flight
    set(4);
    set(3);
    // Traced: 7 equals the cache and is dropped, 3 goes out, the second 3 equals the newest
    // request in flight and is dropped, 4 goes out, and the last 3 differs from the newest in
    // flight (4) and goes out again.
    EXPECT_EQ(sentValues(), (std::vector<std::int32_t>{3, 4, 3}));

    // The publication settles it: the published value is the cached one.
    instrument.publish(Publications::objectValueChanged(Defaults::kBrightnessId, Values::int32(3), "3"));
    // After the publication the cache holds 3 and nothing is in flight, so set(3) is dropped and
    // only 5 is added.
    settle();
    set(3);
    set(5);
    EXPECT_EQ(sentValues(), (std::vector<std::int32_t>{3, 4, 3, 5}));
}

// The publication of an older request says nothing of where the instrument
// ends: a value set back to it after a newer request goes out again.
TEST_F(ObjectOperationTest, ValueSetBackWhileANewerRequestWaitsIsSent)
{
    using Order = Pelmora::Simulator::ServiceKnobs::PublicationOrder;
    struct Case {
        const char* what;
        Order order;
        std::int32_t a, b;
    };
    // The same sequence runs with the publication on either side of the reply, and each case uses
    // its own pair of values so the previous case's cached value cannot hide a request.
    const Case cases[] = {{"published after the reply", Order::AfterReply, 3, 4},
                          {"published before the reply", Order::BeforeReply, 5, 6}};
    ObjectPtr brightness = lookUp("|System Preferences|Display Brightness");
    // The held listener stops the client thread inside a's publication, which lets the test issue
    // b and the second a at chosen moments.
    brightness->addListener(&held);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        objects().knobs().setPublicationOrder(c.order);
        // Clears the recorded requests so sentValues() sees only this case, and rearms while the
        // client thread is outside the listener.
        instrument.clearRequests();
        held.rearm();

        brightness->setValue(Variant(c.a), 0);
        // Stop 1 is a's publication before its value is stored.
        ASSERT_TRUE(held.standsAt(1)); // a's publication, before its value is stored
        // b goes out while a's publication is held, so b is the newest request in flight.
        brightness->setValue(Variant(c.b), 0);
        held.goOn();
        ASSERT_TRUE(held.standsAt(2)); // a is the cached value; b's publication waits
        // a is now cached, but b is still waiting, so this a has to be sent for the instrument to
        // end at a.
        brightness->setValue(Variant(c.a), 0);
        held.goOn();
        settle();

        EXPECT_EQ(sentValues(), (std::vector<std::int32_t>{c.a, c.b, c.a}));
        EXPECT_EQ(brightness->getValue().toInt(), c.a);
        // Both the proxy and the simulated instrument must end at a, not b.
        EXPECT_EQ(objects().object(Defaults::kBrightnessId)->value->int_value(), c.a);
    }
    brightness->removeListener(&held);
}

TEST_F(ObjectOperationTest, FailedSetValueCanBeSentAgain)
{
    ObjectPtr brightness = lookUp("|System Preferences|Display Brightness");
    struct Case {
        const char* what;
        std::function<void()> fail;
    };
    const std::vector<Case> cases = {
        {"refused", [this] { objects().knobs().setForcedResult("SetValue", NP::RESULT_GENERIC_FAILURE); }},
        {"not answered",
         [this] {
             instrument.setNoReply("ObjectService", "SetValue", true);
             client->setDefaultTimeout(300);
         }},
        {"refused while an earlier request waits",
         [&] {
             // Answered but never published: it keeps waiting.
             objects().knobs().setForcedResult("SetValue", NP::RESULT_OK, Forced::None);
             // This 9 stays in flight, so the case checks that a refused request behind it is not
             // treated as in flight either.
             brightness->setValue(Variant(std::int32_t{9}), 0);
             objects().knobs().setForcedResult("SetValue", NP::RESULT_GENERIC_FAILURE);
         }},
    };
    // Incremented per case, so no case sets a value that an earlier case left cached or in flight.
    std::int32_t value = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.fail();
        const std::size_t before = objectCalls("SetValue");
        brightness->setValue(Variant(value), 0);
        brightness->setValue(Variant(value), 0);
        // Both identical calls go out: a failed or unanswered request does not count as a value in
        // flight.
        EXPECT_EQ(objectCalls("SetValue") - before, 2u);
        // Undoes all three kinds of failure so the next case starts from normal answers.
        objects().knobs().clearForcedResults();
        instrument.clearMethodOverrides();
        client->setDefaultTimeout(20000);
        ++value;
    }
}

TEST_F(ObjectOperationTest, PublicationBeforeTheReplySettlesTheRequest)
{
    ObjectPtr brightness = lookUp("|System Preferences|Display Brightness");
    // The publication is sent 200 ms before the reply to the request.
    objects().knobs().setPublicationOrder(Pelmora::Simulator::ServiceKnobs::PublicationOrder::BeforeReply,
                                          std::chrono::milliseconds(200));
    brightness->setValue(Variant(std::int32_t{9}), 0);
    settle();
    EXPECT_EQ(brightness->getValue().toInt(), 9);
    // This 9 is dropped because the early publication already stored 9; only 2 adds a request.
    brightness->setValue(Variant(std::int32_t{9}), 0);
    brightness->setValue(Variant(std::int32_t{2}), 0);
    EXPECT_EQ(sentValues(), (std::vector<std::int32_t>{9, 2}));
}

TEST_F(ObjectOperationTest, SetValueOfAnInvalidOrDescriptorlessObject)
{
    ObjectPtr brightness = lookUp("|System Preferences|Display Brightness");
    ObjectPtr folder = lookUp("|System Preferences|Version");
    // Deleting the object invalidates the proxy, and neither call below may reach the instrument.
    objects().deleteObject(Defaults::kBrightnessId);
    settle();
    brightness->setValue(Variant(std::int32_t{2}), 0);
    brightness->setValueByRelativeSteps(1, false, 0);
    EXPECT_EQ(objectCalls("SetValue"), 0u);
    EXPECT_EQ(objectCalls("SetValueByRelativeSteps"), 0u);

    // Nothing maps the value of an object without a descriptor: it goes as it is.
    folder->setValue(Variant(std::int32_t{12}), 0);
    // The folder has no descriptor, so 12 is sent unchanged.
    EXPECT_EQ(sentValues(), std::vector<std::int32_t>{12});
    folder->suggestValue(Variant(std::int32_t{13}));
    EXPECT_EQ(lastRequest<NP::SuggestValueRequest>("SuggestValue").value().int_value(), 13);
}

TEST_F(ObjectOperationTest, ValuesGoOutInTheInstrumentsDomain)
{
    // Volume's 0..127 shown as 0..10.
    NP::ParameterDescriptorRemapping remapping;
    remapping.set_remap_from_descriptor_name("Volume");
    remapping.set_transform_type(NP::ParameterDescriptorRemapping::TRANSFORM_LINEAR);
    auto* target = remapping.mutable_remap_to_descriptor();
    target->set_type(NP::ParameterDescriptor::NUMERIC_INT);
    *target->mutable_min_value() = Values::int32(0);
    *target->mutable_max_value() = Values::int32(10);
    auto list = boost::make_shared<Pelmora::ParameterDescriptorRemappingList>();
    list->add(Pelmora::ParameterDescriptorRemapping::createFromMessage(remapping));
    client->addParameterDescriptorRemappingList(list);
    ObjectPtr volume = lookUp("|marivelle|Program|Layer 1|Volume");
    ObjectPtr brightness = lookUp("|System Preferences|Display Brightness");

    volume->setValue(Variant(std::int32_t{5}), 0);
    // Worked number: 5 of 0..10 is 5/10 × 127 = 63.5, which goes out as 64.
    EXPECT_EQ(lastRequest<NP::SetValueRequest>("SetValue").value().int_value(), 64);
    settle();
    // The published 64 is mapped back, so the cache holds the client-side 5.
    EXPECT_EQ(volume->getValue().toInt(), 5);
    volume->setValue(Variant(std::int32_t{5}), 0);
    // The repeated 5 equals the cache and is not sent.
    EXPECT_EQ(objectCalls("SetValue"), 1u);

    // A text is read by the object's own descriptor and sent as the
    // client's own change.
    volume->setValueFromText("10");
    auto fromText = lastRequest<NP::SetValueRequest>("SetValue");
    // "10" is the top of the 0..10 range, so it goes out as 127.
    EXPECT_EQ(fromText.value().int_value(), 127);
    EXPECT_EQ(fromText.change_type(), NP::OBJECT_CHANGED_INTERNALLY);
    brightness->setValueFromText("4");
    fromText = lastRequest<NP::SetValueRequest>("SetValue");
    EXPECT_EQ(fromText.object_path().id(), Defaults::kBrightnessId);
    EXPECT_EQ(fromText.value().int_value(), 4);
    // Only one of the two text conversions asks the instrument's descriptor service.
    EXPECT_EQ(instrument.requestCount("ParameterDescriptorService", "ConvertTextToValue"), 1u);

    volume->suggestValue(Variant(std::int32_t{5}));
    const auto suggested = lastRequest<NP::SuggestValueRequest>("SuggestValue");
    EXPECT_EQ(suggested.object_path().id(), Defaults::kLayer1VolumeId);
    // A suggested value is remapped the same way as a set value.
    EXPECT_EQ(suggested.value().int_value(), 64);
    client->removeParameterDescriptorRemappingList(list);
}

TEST_F(ObjectOperationTest, ObjectInfoGoesOutAndComesBackPublished)
{
    ObjectPtr program = lookUp("|marivelle|Program");
    NP::ObjectInfo info;
    info.set_name("Evening Pad");
    program->setObjectInfo(info);
    const auto sent = lastRequest<NP::SetObjectInfoRequest>("SetObjectInfo");
    EXPECT_EQ(sent.object_path().id(), Defaults::kProgramId);
    EXPECT_EQ(sent.object_info().name(), "Evening Pad");
    // The cache follows the instrument's publication, not the request.
    settle();
    // The name is read from the cache only after settle(), once the instrument's publication has
    // arrived.
    EXPECT_EQ(program->getObjectInfo()->name(), "Evening Pad");

    // An invalid proxy still asks, with the null id.
    ObjectPtr brightness = lookUp("|System Preferences|Display Brightness");
    objects().deleteObject(Defaults::kBrightnessId);
    settle();
    brightness->setObjectInfo(info);
    // An id of 0 in the request is the null id of the invalidated proxy.
    EXPECT_EQ(lastRequest<NP::SetObjectInfoRequest>("SetObjectInfo").object_path().id(), 0);
}

TEST_F(ObjectOperationTest, ChangeKindsOnTheWire)
{
    ObjectPtr program = lookUp("|marivelle|Program");
    ObjectPtr steps = lookUp("|marivelle|Steps");
    const auto user = NP::OBJECT_CHANGED_BY_USER_ACTION;
    const auto internal = NP::OBJECT_CHANGED_INTERNALLY;
    struct Case {
        int kind;
        NP::ObjectChangeType setValue, create, copy;
    };
    // Each row gives, for one change kind, the change type sent by the set-style requests, by
    // CreateChildObject and by CopyFromDatabase; for example, kind 1 sends INTERNALLY for a set
    // but USER_ACTION for a create.
    const Case cases[] = {
        {0, user, user, user}, {1, internal, user, internal}, {2, internal, internal, internal}, {5, user, user, internal},
    };
    std::int32_t value = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The pre-increment gives each case a new value, so the SetValue request is never dropped
        // as already cached or in flight.
        steps->setValue(Variant(++value), c.kind);
        EXPECT_EQ(lastRequest<NP::SetValueRequest>("SetValue").change_type(), c.setValue);
        steps->setValueByRelativeSteps(1, true, c.kind);
        EXPECT_EQ(lastRequest<NP::SetValueByRelativeStepsRequest>("SetValueByRelativeSteps").change_type(), c.setValue);
        // Delete and rearrange requests follow the same mapping as SetValue.
        program->deleteChildObject(9, 1, c.kind);
        EXPECT_EQ(lastRequest<NP::DeleteChildRequest>("DeleteChildObject").change_type(), c.setValue);
        program->rearrangeChildObject({1, 0}, c.kind);
        EXPECT_EQ(lastRequest<NP::RearrangeChildRequest>("RearrangeChildObject").change_type(), c.setValue);
        program->createChildObject(0, 0, c.kind);
        EXPECT_EQ(lastRequest<NP::CreateChildRequest>("CreateChildObject").change_type(), c.create);
        program->copyFromDatabase(12345, c.kind);
        EXPECT_EQ(lastRequest<NP::CopyFromDatabaseRequest>("CopyFromDatabase").change_type(), c.copy);
    }
    // Requests name the object by its whole id.
    EXPECT_EQ(lastRequest<NP::CreateChildRequest>("CreateChildObject").object_path().id(), Defaults::kProgramId);
}

TEST_F(ObjectOperationTest, StoredStateTravelsThroughBuffersStreamsAndDefaults)
{
    ObjectPtr program = lookUp("|marivelle|Program");
    std::string bytes;
    ASSERT_TRUE(program->writeToBuffer(bytes));
    EXPECT_FALSE(bytes.empty());

    std::string streamed;
    {
        google::protobuf::io::StringOutputStream output(&streamed);
        google::protobuf::io::CodedOutputStream coded(&output);
        // The coded stream writes its bytes into streamed when it is destroyed at the end of this
        // block.
        program->writeToStream(coded);
    }
    // The stream holds a 4-byte prefix before the same bytes, and the prefix's first byte carries
    // the low byte of the payload size.
    ASSERT_EQ(streamed.size(), bytes.size() + 4);
    EXPECT_EQ(static_cast<unsigned char>(streamed[0]), bytes.size() & 0xff);
    EXPECT_EQ(streamed.substr(4), bytes);

    google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(streamed.data()),
                                                 static_cast<int>(streamed.size()));
    EXPECT_TRUE(program->readFromStream(input));
    // readFromStream strips the prefix and sends the payload as a ReadFromBuffer request.
    EXPECT_EQ(lastRequest<NP::ReadFromBufferRequest>("ReadFromBuffer").buffer(), bytes);
    const std::size_t reads = objectCalls("ReadFromBuffer");
    // Three bytes are too few for the prefix, so the read fails before any request is sent.
    google::protobuf::io::CodedInputStream shortInput(reinterpret_cast<const std::uint8_t*>(streamed.data()), 3);
    EXPECT_FALSE(program->readFromStream(shortInput));
    EXPECT_EQ(objectCalls("ReadFromBuffer"), reads);

    ObjectPtr preferences = lookUp("|System Preferences");
    EXPECT_TRUE(preferences->hasDefaultSettings());
    EXPECT_TRUE(preferences->recallDefaultSettings());
    // The plain recall sends should_be_undoable false; the undoable form below sends true.
    EXPECT_FALSE(lastRequest<NP::RecallDefaultSettingsRequest>("RecallDefaultSettings").should_be_undoable());
    EXPECT_TRUE(preferences->recallDefaultSettingsUndoable());
    EXPECT_TRUE(lastRequest<NP::RecallDefaultSettingsRequest>("RecallDefaultSettings").should_be_undoable());
    EXPECT_TRUE(program->writeAsDefaults());
    EXPECT_FALSE(program->getDebugString().empty());
}

TEST_F(ObjectOperationTest, FlagQueriesReadTheirFlagWhateverTheResult)
{
    ObjectPtr program = lookUp("|marivelle|Program");
    for (const char* method : {"HasDynamicChildren", "CanCreateChildObject", "CanCreateType"})
        objects().knobs().setForcedResult(method, NP::RESULT_NO_OBJECT, Forced::Normal);
    EXPECT_TRUE(program->hasDynamicChildren());
    EXPECT_TRUE(program->canCreateChildObject());
    EXPECT_TRUE(program->canCreateType("Effect"));
    // With the same forced result, the reply's flag still separates the two types.
    EXPECT_FALSE(program->canCreateType("Sample"));
    objects().knobs().setForcedResult("HasDefaultSettings", NP::RESULT_NO_OBJECT, Forced::Normal);
    EXPECT_FALSE(lookUp("|System Preferences")->hasDefaultSettings());
}

TEST_F(ObjectOperationTest, DatabaseWritesAndCopies)
{
    ObjectPtr program = lookUp("|marivelle|Program");
    // Row 0 with no UUID writes a new row and sends an empty new_uuid.
    const std::int64_t row = program->writeToDatabase(0, nullptr);
    EXPECT_NE(row, 0);
    EXPECT_TRUE(lastRequest<NP::WriteToDatabaseRequest>("WriteToDatabase").new_uuid().empty());
    Poco::UUID uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    program->writeToDatabase(row, &uuid);
    // The UUID is sent as its 16 raw bytes.
    EXPECT_EQ(lastRequest<NP::WriteToDatabaseRequest>("WriteToDatabase").new_uuid().size(), 16u);

    EXPECT_TRUE(program->copyFromDatabase(row, 0));
    objects().knobs().setForcedResult("WriteToDatabase", NP::RESULT_FILE_IO_ERROR, Forced::Normal);
    // A failed write returns row 0.
    EXPECT_EQ(program->writeToDatabase(0, nullptr), 0);
}

TEST_F(ObjectOperationTest, LaneStatusReadsOnlyTheLanesSent)
{
    ObjectPtr program = lookUp("|marivelle|Program");
    Pelmora::PatchStepSequenceLaneStatus status;
    ASSERT_TRUE(program->getPatchStepSequenceLaneStatus(status, 0));
    EXPECT_EQ(status.lanes[5].currentStep, 5);
    EXPECT_FLOAT_EQ(status.lanes[6].durationPercentComplete, 18.75f);
    // find_newest stays false for this call.
    EXPECT_FALSE(lastRequest<NP::GetPatchStepSequenceLaneStatusRequest>("GetPatchStepSequenceLaneStatus").find_newest());

    objects().updateObject(Defaults::kProgramId, [](Pelmora::Simulator::ObjectNode& node) {
        // Removes four entries from the sent lanes, starting at position 2.
        node.laneStatus->mutable_value_lane_status()->DeleteSubrange(2, 4);
    });
    Pelmora::PatchStepSequenceLaneStatus shorter;
    ASSERT_TRUE(program->getPatchStepSequenceLaneStatus(shorter, 0));
    // Lanes 2 to 5 are not in the reply and keep their zero defaults, while lane 6 still reads 16
    // steps at index 6 even though it now sits at position 2 of the sent list.
    EXPECT_EQ(shorter.lanes[1].currentStep, 1);
    for (int lane = 2; lane < 6; ++lane) {
        EXPECT_EQ(shorter.lanes[static_cast<std::size_t>(lane)].numSteps, 0) << lane;
        EXPECT_EQ(shorter.lanes[static_cast<std::size_t>(lane)].currentStep, 0) << lane;
    }
    EXPECT_EQ(shorter.lanes[6].numSteps, 16);
}

TEST_F(ObjectOperationTest, ReferencesResolveThroughObjectSelectors)
{
    ObjectPtr target = lookUp("|marivelle|Program|Layer 1|Modulation Target");
    ObjectPtr referenced = target->resolveReference();
    ASSERT_TRUE(referenced);
    // The Modulation Target reference resolves to Layer 1's Volume.
    EXPECT_EQ(referenced->getID(), ObjectId(Defaults::kLayer1VolumeId));

    ObjectPtr steps = lookUp("|marivelle|Steps");
    // Steps resolves to itself and reports one reference.
    EXPECT_EQ(steps->resolveReference().get(), steps.get());
    EXPECT_EQ(steps->getReferenceCount(), 1);
}

} // namespace
} // namespace ObjectTest
