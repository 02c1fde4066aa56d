// The remote parameter descriptor against the simulated instrument over
// loopback: what the digest settles locally, what is asked over the wire,
// sharing per id and session, batch fetches, change publications,
// remappings, and proxies that outlive their session or client.

#include "EventCount.h"
#include "SessionFixture.h"

#include "API/Client/Object.h"
#include "API/Client/ParameterDescriptorRemapping.h"
#include "API/Client/ParameterDescriptorRemappingList.h"
#include "API/Client/RemoteParameterDescriptor.h"
#include "Parameter/ValueReading.h"

#include "simulator/DefaultObjects.h"
#include "simulator/ObjectPublications.h"
#include "simulator/SimulatedObjectService.h"
#include "simulator/SimulatedParameterDescriptorService.h"
#include "simulator/Values.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "API/Message/ParameterDescriptorMessages.pb.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <future>
#include <limits>

namespace {

using namespace SessionTest;
using Pelmora::int32Value;
using Pelmora::ParameterDescriptor;
using Pelmora::RemoteParameterDescriptor;
using Pelmora::Variant;
using Pelmora::Simulator::SimulatedDescriptor;
namespace DefaultObjects = Pelmora::Simulator::DefaultObjects;
namespace Publications = Pelmora::Simulator::Publications;
namespace Values = Pelmora::Simulator::Values;

// The service whose requests the tests count and inspect on the instrument.
constexpr const char* kService = "ParameterDescriptorService";
constexpr std::int64_t kVolume = DefaultObjects::kVolumeDescriptorId;
constexpr std::int64_t kVoiceMode = DefaultObjects::kVoiceModeDescriptorId;
constexpr std::int64_t kTune = DefaultObjects::kMasterTuneDescriptorId;
constexpr std::int64_t kTarget = DefaultObjects::kTargetDescriptorId;
constexpr std::int64_t kSteps = DefaultObjects::kStepsDescriptorId;
constexpr std::int64_t kBrightness = DefaultObjects::kBrightnessDescriptorId;
// Descriptors the tests add.
constexpr std::int64_t kList = 701;
// kGrouped and kList are registered in SetUp; kUnknown is never registered, so the instrument does
// not know it.
constexpr std::int64_t kGrouped = 702;
constexpr std::int64_t kUnknown = 799;
// An object id the instrument does not know.
constexpr std::int64_t kMissingObject = 0x7777;

// Counts descriptorChanged and descriptorDeleted.
class DescriptorRecorder : public ParameterDescriptor::Listener {
public:
    // Each notification is counted in an EventCount, so a test can block until the client thread
    // has delivered it.
    void descriptorChanged(ParameterDescriptor*) override { changes.note(); }
    void descriptorDeleted(ParameterDescriptor*) override { deletions.note(); }

    int changeCount() const { return changes.value(); }
    int deletionCount() const { return deletions.value(); }
    bool waitForChanges(int count) const { return changes.waitFor(count, kGenerousWait); }

private:
    EventCount changes;
    EventCount deletions;
};

// Entries are numbered from minimum: listFrom(10, {"a", "b", "c"}) gives a = 10, b = 11 and c =
// 12, so 11 converts to "b".
SimulatedDescriptor listFrom(std::int32_t minimum, const std::vector<std::string>& texts)
{
    return SimulatedDescriptor::list("Letters", minimum, texts);
}

class RemoteParameterDescriptorTest : public SessionFixture {
protected:
    // The descriptors are registered before connecting, so the very first digests include them.
    void SetUp() override
    {
        SessionFixture::SetUp();
        auto grouped = SimulatedDescriptor::integer("Grouped", -5, 10);
        grouped.valueGroups = {0, 2, 1};
        grouped.validValues = {Values::int32(1), Values::int32(3)};
        // The groups read as indexed by the value itself: value 1 reads valueGroups[1] = 2, value
        // 2 reads 1, and 3 or -1, which have no entry, read 0.
        descriptorService().setDescriptor(kGrouped, grouped);
        descriptorService().setDescriptor(kList, listFrom(10, {"a", "b", "c"}));
        connectAndSubscribe(*client);
    }

    Pelmora::Simulator::SimulatedParameterDescriptorService& descriptorService()
    {
        // The simulator's descriptor service, which tests use to set, change or force the answers
        // of descriptors.
        return *instrument.findService<Pelmora::Simulator::SimulatedParameterDescriptorService>();
    }

    Pelmora::Simulator::SimulatedObjectService& objectService()
    {
        return *instrument.findService<Pelmora::Simulator::SimulatedObjectService>();
    }

    // A running count over the whole test, so tests compare before and after rather than absolute
    // numbers.
    std::size_t requests(const char* method) { return instrument.requestCount(kService, method); }

    // getOrCreate hands back the proxy already held for this client and id, or fetches a digest
    // and makes a new one.
    RemoteParameterDescriptor::Pointer make(std::int64_t id)
    {
        return RemoteParameterDescriptor::getOrCreate(client.get(), id);
    }
};

TEST_F(RemoteParameterDescriptorTest, TheDigestAnswersRangeTypeFlagsAndTextsWithoutACall)
{
    struct Case {
        std::int64_t id;
        ParameterDescriptor::ParameterType type;
        Variant minimumValue;
        std::int32_t minimum;
        std::int32_t maximum;
        bool canModulate;
        bool allowsUndo;
        std::string unit;
        std::int32_t maxTextLength;
        std::vector<std::string> groupNames;
    } cases[] = {
        {kVolume, ParameterDescriptor::NumericInt, int32Value(0), 0, 127, true, true, "dB", 0, {"Silent", "Audible"}},
        {kVoiceMode, ParameterDescriptor::StringList, int32Value(0), 0, 2, false, true, "", 0,
         {"Polyphonic", "Monophonic"}},
        // A float range reads as 0 for the integer answers, as its kind for the value answers.
        {kTune, ParameterDescriptor::NumericFloat, Pelmora::floatValue(-50.0f), 0, 0, true, true, "cents", 0, {}},
        {DefaultObjects::kVersionDescriptorId, ParameterDescriptor::String, Variant(), 0, 0, false, false, "", 32, {}},
        // The wire numbers OBJECT_SELECTOR 7; the local type is ObjectSelector (8).
        {kTarget, ParameterDescriptor::ObjectSelector, Variant(), 0, 0, false, false, "", 0, {}},
        // An id the instrument does not know: the defaults of an empty description.
        {kUnknown, ParameterDescriptor::NumericInt, Variant(), 0, 0, false, false, "", 0, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.id);
        auto descriptor = make(testCase.id);
        ASSERT_TRUE(descriptor);
        // Counted after make, so every getter below must leave it unchanged.
        const std::size_t digests = requests("GetDigest");
        EXPECT_EQ(descriptor->getType(), testCase.type);
        EXPECT_EQ(descriptor->getMinimumValue(), testCase.minimumValue);
        EXPECT_EQ(descriptor->getMinimum(), testCase.minimum);
        EXPECT_EQ(descriptor->getMaximum(), testCase.maximum);
        EXPECT_EQ(descriptor->canModulate(), testCase.canModulate);
        EXPECT_EQ(descriptor->allowsUndo(), testCase.allowsUndo);
        EXPECT_EQ(descriptor->getUnitText(), testCase.unit);
        EXPECT_EQ(descriptor->getMaxTextLength(), testCase.maxTextLength);
        ASSERT_EQ(descriptor->getNumValueGroups(), static_cast<std::int32_t>(testCase.groupNames.size()));
        for (std::size_t i = 0; i < testCase.groupNames.size(); ++i)
            EXPECT_STREQ(descriptor->getValueGroupName(static_cast<std::int32_t>(i)), testCase.groupNames[i].c_str());
        // Indices below 0 or at the group count answer an empty name rather than failing.
        EXPECT_STREQ(descriptor->getValueGroupName(-1), "");
        EXPECT_STREQ(descriptor->getValueGroupName(descriptor->getNumValueGroups()), "");
        EXPECT_STREQ(descriptor->getName(), "");

        // clipValue leaves 1000 as it is, even against Volume's maximum of 127.
        Variant clipped = int32Value(1000);
        descriptor->clipValue(clipped);
        EXPECT_EQ(clipped, int32Value(1000));
        EXPECT_FALSE(descriptor->isAssociatedLeafObject(nullptr));
        EXPECT_EQ(requests("GetDigest"), digests);
    }
    // Over the whole test, GetDigest is the only method that reached the descriptor service.
    for (const auto& request : instrument.requests())
        EXPECT_TRUE(request.service != kService || request.method == "GetDigest") << request.method;
}

TEST_F(RemoteParameterDescriptorTest, TextsComeFromTheStringListWhereItHasThemAndFromTheInstrumentOtherwise)
{
    struct Case {
        const char* name;
        std::int64_t id;
        Variant value;
        const char* text;
        std::size_t calls;
    } cases[] = {
        {"list entry", kList, int32Value(11), "b", 0},
        {"below the list", kList, int32Value(9), "Invalid", 1},
        {"past the list", kList, int32Value(13), "Invalid", 1},
        // Index 0 - 10 is outside the list: the instrument reads the value itself.
        {"no 32-bit integer reads as 0", kList, Variant(std::int64_t{11}), "b", 1},
        {"number, its unit left to the caller", kVolume, int32Value(64), "64", 1},
        {"text", DefaultObjects::kVersionDescriptorId, Variant("1.0.2"), "1.0.2", 1},
        {"unknown descriptor", kUnknown, int32Value(1), "Invalid", 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto descriptor = make(testCase.id);
        // Each case's proxy is released at the end of the loop, so the count of conversions is
        // taken fresh for each case.
        const std::size_t before = requests("ConvertValueToText");
        EXPECT_EQ(descriptor->convertValueToText(testCase.value), testCase.text);
        EXPECT_EQ(requests("ConvertValueToText") - before, testCase.calls);
    }

    const std::int32_t minimumInt = std::numeric_limits<std::int32_t>::min();
    // The earlier kList proxies are gone, so the next make fetches this new digest.
    descriptorService().setDescriptor(kList, listFrom(minimumInt, {"lowest"}));
    auto extreme = make(kList);
    EXPECT_EQ(extreme->convertValueToText(int32Value(minimumInt)), "lowest");
    // INT32_MIN maps to index 0 and gives "lowest"; INT32_MAX lies 2^32 - 1 above the minimum,
    // which does not fit in 32 bits, and the answer must still be "Invalid".
    EXPECT_EQ(extreme->convertValueToText(int32Value(std::numeric_limits<std::int32_t>::max())), "Invalid");
}

TEST_F(RemoteParameterDescriptorTest, ConversionsOverTheWireAnswerTheirFailureValuesWhenTheyFail)
{
    auto volume = make(kVolume);
    auto voiceMode = make(kVoiceMode);
    EXPECT_EQ(volume->convertTextToValue("64 dB"), int32Value(64));
    // Text the instrument cannot read gives an empty Variant, and so does an unknown storage text
    // such as "Chord".
    EXPECT_EQ(volume->convertTextToValue("loud"), Variant());
    EXPECT_EQ(voiceMode->convertValueToStorage(int32Value(1)), Variant("Mono"));
    EXPECT_EQ(voiceMode->convertValueFromStorage(Variant("Legato")), int32Value(2));
    EXPECT_EQ(voiceMode->convertValueFromStorage(Variant("Chord")), Variant());

    // A forced failure gives "Invalid"; resetting it with nullopt keeps it from reaching later
    // calls.
    descriptorService().knobs().setForcedResult("ConvertValueToText", NebuProtocolMessage::RESULT_WRONG_PARAMETER);
    EXPECT_EQ(volume->convertValueToText(int32Value(64)), "Invalid");
    descriptorService().knobs().setForcedResult("ConvertValueToText", std::nullopt);

    // An instrument that does not answer before the deadline.
    client->setDefaultTimeout(300);
    // Unanswered calls end at the 300 ms default timeout and give the same failure values as a
    // failed result.
    instrument.setNoReply(kService, "ConvertValueToText", true);
    instrument.setNoReply(kService, "ConvertTextToValue", true);
    EXPECT_EQ(volume->convertValueToText(int32Value(64)), "Invalid");
    EXPECT_EQ(volume->convertTextToValue("64"), Variant());
}

TEST_F(RemoteParameterDescriptorTest, ValueGroupsAndValidValuesOfTheDigestAreAnsweredLocally)
{
    auto grouped = make(kGrouped);
    struct Case {
        Variant value;
        std::int32_t group;
        bool valid;
    } cases[] = {
        {int32Value(1), 2, true},
        {int32Value(3), 0, true},
        {int32Value(-1), 0, false},
        // Another kind: group of index 0, never equal to a valid value.
        {Pelmora::floatValue(3.0f), 0, false},
        {int32Value(2), 1, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.value.toString());
        // From the kGrouped digest: 1 is in group 2 and valid, 2 is in group 1 but not in
        // validValues, and -1 has no group entry, so it reads 0.
        EXPECT_EQ(grouped->getValueGroup(testCase.value), testCase.group);
        EXPECT_EQ(grouped->isValidValue(testCase.value), testCase.valid);
    }
    // Both answers come from the digest's lists, with no calls.
    EXPECT_EQ(requests("GetValueGroup"), 0u);
    EXPECT_EQ(requests("IsValidValue"), 0u);

    // Without the lists the instrument is asked, and a failed call answers
    // false and group 0.
    auto brightness = make(kBrightness);
    // Brightness's digest has no lists, so each question is a request; 11 lies above its maximum
    // of 10.
    EXPECT_TRUE(brightness->isValidValue(int32Value(5)));
    EXPECT_FALSE(brightness->isValidValue(int32Value(11)));
    EXPECT_EQ(brightness->getValueGroup(int32Value(5)), 0);
    EXPECT_EQ(requests("IsValidValue"), 2u);
    EXPECT_EQ(requests("GetValueGroup"), 1u);
    // With the failure forced, even 5, which was valid, answers false.
    descriptorService().knobs().setForcedResult("IsValidValue", NebuProtocolMessage::RESULT_GENERIC_FAILURE,
                                                Pelmora::Simulator::ServiceKnobs::ForcedWork::Normal);
    EXPECT_FALSE(brightness->isValidValue(int32Value(5)));
}

TEST_F(RemoteParameterDescriptorTest, OneProxyPerIdWhileHeldAndANewFetchAfterwards)
{
    auto first = make(kVolume);
    auto second = make(kVolume);
    // While held, the same id gives the same proxy and only one digest is fetched.
    EXPECT_EQ(first, second);
    EXPECT_EQ(requests("GetDigest"), 1u);
    first.reset();
    second.reset();
    auto again = make(kVolume);
    // Once both holders are released, the proxy is gone and the next make fetches a second digest.
    EXPECT_EQ(requests("GetDigest"), 2u);
}

TEST_F(RemoteParameterDescriptorTest, ABatchFetchMakesEachMissingProxyOnceInOneCall)
{
    auto held = make(kSteps);
    std::vector<RemoteParameterDescriptor::Pointer> out;
    // kSteps is held already and kVolume appears twice, so the one request carries kVolume and
    // kTune once each, in the order given.
    RemoteParameterDescriptor::fetchDescriptors(client.get(), {kVolume, kVolume, kTune, kSteps}, out);
    ASSERT_EQ(requests("GetMultipleDigests"), 1u);
    const auto asked = instrument.requests(kService, "GetMultipleDigests")[0]
                           .as<NebuProtocolMessage::GetParameterDescriptorMultipleDigestsRequest>();
    EXPECT_EQ(std::vector<std::int64_t>(asked.value_descriptor_id().begin(), asked.value_descriptor_id().end()),
              (std::vector<std::int64_t>{kVolume, kTune}));
    // Only the two proxies this call made are put in out.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->getDescriptorId(), kVolume);
    EXPECT_EQ(out[0]->getUnitText(), "dB");
    EXPECT_EQ(out[1]->getUnitText(), "cents");

    // The cache now answers without a call; ids all held send nothing.
    const std::size_t digests = requests("GetDigest");
    // make now finds the batch's proxy without a GetDigest.
    EXPECT_EQ(make(kVolume), out[0]);
    // With both ids already held, no batch request is sent.
    RemoteParameterDescriptor::fetchDescriptors(client.get(), {kVolume, kSteps}, out);
    EXPECT_EQ(requests("GetMultipleDigests"), 1u);
    EXPECT_EQ(requests("GetDigest"), digests);
    EXPECT_EQ(out.size(), 2u);
}

TEST_F(RemoteParameterDescriptorTest, ABatchDigestThatFailsOrHasNoIdMakesNoProxy)
{
    std::vector<RemoteParameterDescriptor::Pointer> out;
    // The digest for kUnknown fails, so only kVolume's proxy is made.
    RemoteParameterDescriptor::fetchDescriptors(client.get(), {kVolume, kUnknown}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->getDescriptorId(), kVolume);
    // No proxy of kUnknown exists, so make sends the test's first single GetDigest.
    make(kUnknown);
    EXPECT_EQ(requests("GetDigest"), 1u);

    // Digests beyond the ids sent pair with none and are left alone.
    descriptorService().setExtraDigests(3);
    std::vector<RemoteParameterDescriptor::Pointer> more;
    RemoteParameterDescriptor::fetchDescriptors(client.get(), {kTune, kBrightness}, more);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[0]->getUnitText(), "cents");
    EXPECT_EQ(more[1]->getMaximum(), 10);

    // A failed call makes nothing.
    descriptorService().knobs().setForcedResult("GetMultipleDigests", NebuProtocolMessage::RESULT_GENERIC_FAILURE,
                                                Pelmora::Simulator::ServiceKnobs::ForcedWork::Normal);
    std::vector<RemoteParameterDescriptor::Pointer> none;
    RemoteParameterDescriptor::fetchDescriptors(client.get(), {kVoiceMode, kTarget}, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(RemoteParameterDescriptorTest, AChangePublicationRefetchesAndTellsTheListeners)
{
    auto descriptor = make(kVolume);
    DescriptorRecorder recorder;
    descriptor->addListener(&recorder);

    // Another case for the descriptor's id changes nothing.
    instrument.publish(Publications::objectRenamed(kVolume, "Not a descriptor change"));
    auto louder = SimulatedDescriptor::integer("Volume", 0, 255, "dB");
    descriptorService().changeDescriptor(kVolume, louder);
    ASSERT_TRUE(recorder.waitForChanges(1));
    EXPECT_EQ(recorder.changeCount(), 1);
    // Two digests: the first from make and the refetch the change publication caused.
    EXPECT_EQ(requests("GetDigest"), 2u);
    EXPECT_EQ(descriptor->getMaximum(), 255);
    EXPECT_EQ(descriptor->getNumValueGroups(), 0);
    // The refetched digest has no value groups: the instrument is asked now.
    descriptor->getValueGroup(int32Value(1));
    EXPECT_EQ(requests("GetValueGroup"), 1u);

    descriptor->removeListener(&recorder);
    descriptor.reset();
    // The listener was removed before release, so no deletion notice reaches it.
    EXPECT_EQ(recorder.deletionCount(), 0);
}

TEST_F(RemoteParameterDescriptorTest, ARefetchKeepsWhatTheNewDigestLeavesOut)
{
    auto tapered = SimulatedDescriptor::integer("Tapered", 0, 100);
    auto* points = tapered.description.mutable_control_taper()->mutable_piecewise_linear();
    // Taper break points at 0, 0.5 and 1 give values 0, 10 and 100, so position 0.5 reads 10.
    for (auto [position, value] : {std::pair<float, int>{0.0f, 0}, {0.5f, 10}, {1.0f, 100}}) {
        auto* point = points->add_break_point();
        point->set_control_position(position);
        *point->mutable_value() = Values::int32(value);
    }
    tapered.associatedDatabaseTypes = {4, 5};
    tapered.associatedRootObjectId = DefaultObjects::kProgramId;
    descriptorService().setDescriptor(kGrouped, tapered);
    auto descriptor = make(kGrouped);
    ASSERT_NE(descriptor->getControlTaper(), nullptr);
    const std::int32_t* types = descriptor->getAssociatedDatabaseTypes();
    ASSERT_NE(types, nullptr);
    // Three entries are read: the two types set, followed by a 0.
    EXPECT_EQ(std::vector<std::int32_t>(types, types + 3), (std::vector<std::int32_t>{4, 5, 0}));
    EXPECT_EQ(descriptor->getValueForControlPosition(0.5f, false, 1.0f), int32Value(10));

    DescriptorRecorder recorder;
    descriptor->addListener(&recorder);
    // The new description has neither a taper nor database types, and the proxy keeps both.
    descriptorService().changeDescriptor(kGrouped, SimulatedDescriptor::integer("Plain", 0, 100));
    ASSERT_TRUE(recorder.waitForChanges(1));
    // The same array pointer comes back, so the stored types were kept, not copied again.
    EXPECT_EQ(descriptor->getAssociatedDatabaseTypes(), types);
    EXPECT_EQ(descriptor->getValueForControlPosition(0.5f, false, 1.0f), int32Value(10));
    descriptor->removeListener(&recorder);
}

TEST_F(RemoteParameterDescriptorTest, ARemappedProxyPresentsTheTargetDomainAndSpeaksTheInstrumentsOwn)
{
    NebuProtocolMessage::ParameterDescriptorRemapping message;
    message.set_remap_from_descriptor_name("Volume");
    message.set_transform_type(NebuProtocolMessage::ParameterDescriptorRemapping::TRANSFORM_LINEAR);
    auto* target = message.mutable_remap_to_descriptor();
    target->set_type(NebuProtocolMessage::ParameterDescriptor::NUMERIC_INT);
    *target->mutable_min_value() = Values::int32(0);
    *target->mutable_max_value() = Values::int32(10);
    auto list = boost::make_shared<Pelmora::ParameterDescriptorRemappingList>();
    list->add(Pelmora::ParameterDescriptorRemapping::createFromMessage(message));
    // The remapping list is added to the client before the proxy is made, so make picks up the
    // remapping from the start.
    client->addParameterDescriptorRemappingList(list);

    auto volume = make(kVolume);
    EXPECT_EQ(volume->getMinimum(), 0);
    // The proxy presents the target range of 0 to 10, not the instrument's 0 to 127.
    EXPECT_EQ(volume->getMaximum(), 10);
    EXPECT_EQ(volume->getMaximumValue(), int32Value(10));
    EXPECT_EQ(volume->getUnitText(), "");
    // The two value groups still come from the instrument's own digest.
    EXPECT_EQ(volume->getNumValueGroups(), 2);
    // Linear: 5 of 10 is 63.5 of 127, which comes back as 64; 127 maps to 10.
    EXPECT_EQ(volume->unmapValue(int32Value(5)), int32Value(64));
    EXPECT_EQ(volume->mapValue(int32Value(127)), int32Value(10));

    // The remapping's own text converter: no calls.
    EXPECT_EQ(volume->convertValueToText(int32Value(7)), "7");
    EXPECT_EQ(volume->convertTextToValue("7"), int32Value(7));
    // Text conversions go through the remapping's own converter, so nothing is sent.
    EXPECT_EQ(requests("ConvertValueToText") + requests("ConvertTextToValue"), 0u);

    // Questions go out in the instrument's domain.
    volume->isValidValue(int32Value(10));
    // The value 10 from the target domain goes out unmapped as 127.
    const auto asked = instrument.requests(kService, "IsValidValue").at(0).as<NebuProtocolMessage::IsValidValueRequest>();
    EXPECT_EQ(asked.value().int_value(), 127);
    client->removeParameterDescriptorRemappingList(list);
}

TEST_F(RemoteParameterDescriptorTest, ModulationSourcesAreKeptUntilTheNextChangePublication)
{
    auto target = descriptorService().descriptor(kTarget).value();
    // Source 2 names an object the instrument does not know, so it resolves to no object.
    target.modulationSources[2] = kMissingObject;
    descriptorService().setDescriptor(kTarget, target);
    auto descriptor = make(kTarget);
    DescriptorRecorder recorder;
    descriptor->addListener(&recorder);

    // Source 1 resolves to the default LFO object.
    Pelmora::Object* lfo = descriptor->getModulationSourceObject(1);
    ASSERT_NE(lfo, nullptr);
    EXPECT_EQ(lfo->getID().value(), DefaultObjects::kLfoId);
    EXPECT_EQ(descriptor->getModulationSourceObject(2), nullptr);
    // No source: the instrument answers no object, and is asked every time.
    EXPECT_EQ(descriptor->getModulationSourceObject(3), nullptr);
    // Index 3 has no source, so each call asks the instrument again.
    EXPECT_EQ(descriptor->getModulationSourceObject(3), nullptr);
    EXPECT_EQ(descriptor->getModulationSourceObject(1), lfo);
    EXPECT_EQ(descriptor->getModulationSourceObject(2), nullptr);
    // Four requests: indices 1, 2 and 3 twice; the repeats of 1 and 2 come from what was kept,
    // including the null answer for 2.
    EXPECT_EQ(requests("GetModulationSourceObject"), 4u);

    descriptorService().changeDescriptor(kTarget, target);
    ASSERT_TRUE(recorder.waitForChanges(1));
    EXPECT_EQ(descriptor->getModulationSourceObject(1), lfo);
    EXPECT_EQ(descriptor->getModulationSourceObject(2), nullptr);
    // The change publication drops what was kept, so 1 and 2 are asked again, bringing the count
    // to 6.
    EXPECT_EQ(requests("GetModulationSourceObject"), 6u);
    descriptor->removeListener(&recorder);
}

TEST_F(RemoteParameterDescriptorTest, TheRootObjectIsKeptUntilTheInstrumentDeletesIt)
{
    auto descriptor = make(kTarget);
    Pelmora::Object* root = descriptor->getAssociatedRootObject();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getID().value(), DefaultObjects::kProgramId);
    // The second call answers the root already resolved.
    EXPECT_EQ(descriptor->getAssociatedRootObject(), root);

    // A refetch naming another root keeps the one resolved.
    auto moved = descriptorService().descriptor(kTarget).value();
    moved.associatedRootObjectId = DefaultObjects::kProductId;
    DescriptorRecorder recorder;
    descriptor->addListener(&recorder);
    descriptorService().changeDescriptor(kTarget, moved);
    ASSERT_TRUE(recorder.waitForChanges(1));
    // A refetch naming kProductId still answers the Program root resolved before.
    EXPECT_EQ(descriptor->getAssociatedRootObject(), root);

    // Once the instrument deleted it, the next question goes to the client.
    struct DeletionWatch : Pelmora::Object::Listener {
        void objectDeleted(Pelmora::Object*) override { deleted.note(); }
        EventCount deleted;
    } watch;
    // The test waits for the deletion to be delivered before asking, so the proxy has seen it.
    root->addListener(&watch);
    objectService().deleteObject(DefaultObjects::kProgramId);
    ASSERT_TRUE(watch.deleted.waitFor(1, kGenerousWait));
    // With the kept root gone, this call resolves the digest's current root, kProductId.
    Pelmora::Object* next = descriptor->getAssociatedRootObject();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->getID().value(), DefaultObjects::kProductId);
    descriptor->removeListener(&recorder);
}

TEST_F(RemoteParameterDescriptorTest, LeafObjectsAreAskedOfTheInstrumentByTheirId)
{
    auto descriptor = make(kTarget);
    auto leaf = client->getObjectByID(DefaultObjects::kLayer1VolumeId);
    auto other = client->getObjectByID(DefaultObjects::kLayer1Id);
    ASSERT_TRUE(leaf);
    ASSERT_TRUE(other);
    EXPECT_TRUE(descriptor->isAssociatedLeafObject(leaf.get()));
    EXPECT_FALSE(descriptor->isAssociatedLeafObject(other.get()));
    // Each question is a request, even for the second object; the first request carries the leaf's
    // id.
    const auto asked = instrument.requests(kService, "IsAssociatedLeafObject");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].as<NebuProtocolMessage::IsAssociatedLeafObjectRequest>().object_id(),
              DefaultObjects::kLayer1VolumeId);
}

// Registration comes before the digest is fetched; a change published while
// the first fetch is on its way is fetched again, and the older first answer,
// arriving last, does not overwrite it.
TEST_F(RemoteParameterDescriptorTest, AChangeDuringTheFirstFetchWins)
{
    // Only the first answer is held back.
    instrument.setReplyDelay(kService, "GetDigest", std::chrono::milliseconds(1000));
    // The observer lifts the delay on the second GetDigest, so the refetch answers at once while
    // the first answer is still held back.
    std::atomic<int> digestsAsked{0};
    instrument.setRequestObserver([&](const Pelmora::Simulator::RequestRecord& record) {
        if (record.method == "GetDigest" && ++digestsAsked == 2)
            instrument.setReplyDelay(kService, "GetDigest", std::chrono::milliseconds(0));
    });
    // make runs on its own thread, because it blocks until the delayed first digest arrives.
    auto made = std::async(std::launch::async, [&] { return make(kVolume); });
    // The first request has reached the instrument, so the proxy is already registered for change
    // publications.
    ASSERT_TRUE(instrument.waitForRequests(kService, "GetDigest", 1, kGenerousWait));
    // On the serving thread, so that the first request has been answered.
    instrument.schedule(std::chrono::milliseconds(0), [&] {
        descriptorService().changeDescriptor(kVolume, SimulatedDescriptor::integer("Volume", 0, 255));
    });
    auto descriptor = made.get();
    EXPECT_EQ(requests("GetDigest"), 2u);
    // The refetched maximum of 255 wins over the older first answer.
    EXPECT_EQ(descriptor->getMaximum(), 255);
}

TEST_F(RemoteParameterDescriptorTest, ReleasingTheProxyThatLostTheCacheKeepsTheOtherCached)
{
    instrument.setReplyDelay(kService, "GetDigest", std::chrono::milliseconds(300));
    // The 300 ms delay keeps the first make waiting, so the second also finds no proxy and sends
    // its own request.
    auto firstMade = std::async(std::launch::async, [&] { return make(kVolume); });
    ASSERT_TRUE(instrument.waitForRequests(kService, "GetDigest", 1, kGenerousWait));
    auto secondMade = std::async(std::launch::async, [&] { return make(kVolume); });
    ASSERT_TRUE(instrument.waitForRequests(kService, "GetDigest", 2, kGenerousWait));
    auto first = firstMade.get();
    auto second = secondMade.get();
    // Two proxies for one id exist, and only one of them can be in the cache.
    ASSERT_NE(first, second);

    auto cached = make(kVolume);
    ASSERT_TRUE(cached == first || cached == second);
    if (cached == first)
        second.reset();
    else
        first.reset();
    // Releasing the other proxy did not evict the cached one, and no third digest was fetched.
    EXPECT_EQ(make(kVolume), cached);
    EXPECT_EQ(requests("GetDigest"), 2u);
}

TEST_F(RemoteParameterDescriptorTest, AnotherClientGetsAProxyOfItsOwn)
{
    auto mine = make(kVolume);
    VendorClient second;
    connectAndSubscribe(second);
    // Proxies are shared per client: the second client gets its own and fetches its own digest.
    auto theirs = RemoteParameterDescriptor::getOrCreate(&second, kVolume);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(requests("GetDigest"), 2u);
    theirs.reset();
    second.disconnect();
}

TEST_F(RemoteParameterDescriptorTest, AProxyOfAnEndedSessionIsNeitherHandedOutNorToldNorCalling)
{
    auto old = make(kVolume);
    DescriptorRecorder oldRecorder;
    old->addListener(&oldRecorder);
    client->disconnect();
    connectAndSubscribe(*client);

    auto fresh = make(kVolume);
    // The old session's proxy is not handed out again after reconnecting.
    EXPECT_NE(fresh, old);
    DescriptorRecorder freshRecorder;
    fresh->addListener(&freshRecorder);
    descriptorService().changeDescriptor(kVolume, SimulatedDescriptor::integer("Volume", 0, 255));
    ASSERT_TRUE(freshRecorder.waitForChanges(1));
    EXPECT_EQ(oldRecorder.changeCount(), 0);
    // The old proxy got no notice and keeps its digest's maximum of 127.
    EXPECT_EQ(old->getMaximum(), 127);

    const std::size_t before = instrument.requests().size();
    EXPECT_EQ(old->convertValueToText(int32Value(1)), "Invalid");
    EXPECT_FALSE(old->isValidValue(int32Value(1)));
    // Its conversions answer the failure values without sending any request.
    EXPECT_EQ(instrument.requests().size(), before);
    old->removeListener(&oldRecorder);
    fresh->removeListener(&freshRecorder);
}

TEST_F(RemoteParameterDescriptorTest, AProxyMayOutliveItsClient)
{
    auto descriptor = make(kVoiceMode);
    DescriptorRecorder recorder;
    descriptor->addListener(&recorder);
    client.reset();

    // The string list is held locally, so 1 still reads "Mono"; 7 is outside the list and, with no
    // client, reads "Invalid".
    EXPECT_EQ(descriptor->convertValueToText(int32Value(1)), "Mono");
    EXPECT_EQ(descriptor->convertValueToText(int32Value(7)), "Invalid");
    EXPECT_EQ(descriptor->convertValueFromStorage(Variant("Mono")), Variant());
    EXPECT_EQ(descriptor->getModulationSourceObject(1), nullptr);
    EXPECT_EQ(descriptor->getAssociatedRootObject(), nullptr);
    std::vector<RemoteParameterDescriptor::Pointer> out;
    // A batch fetch with no client makes nothing.
    RemoteParameterDescriptor::fetchDescriptors(nullptr, {kVolume}, out);
    EXPECT_TRUE(out.empty());
    descriptor.reset();
    // The listener was still attached when the last holder let go, so it hears one deletion.
    EXPECT_EQ(recorder.deletionCount(), 1);
}

TEST_F(RemoteParameterDescriptorTest, WithoutASessionTheProxyAnswersItsDefaultsAndCallsNothing)
{
    VendorClient unconnected;
    auto fromUnconnected = RemoteParameterDescriptor::getOrCreate(&unconnected, kVolume);
    auto fromNone = RemoteParameterDescriptor::getOrCreate(nullptr, kVolume);
    ASSERT_TRUE(fromUnconnected);
    ASSERT_TRUE(fromNone);
    // Without a session, each getOrCreate makes a new proxy rather than sharing one.
    EXPECT_NE(fromUnconnected, RemoteParameterDescriptor::getOrCreate(&unconnected, kVolume));
    EXPECT_EQ(fromNone->getType(), ParameterDescriptor::NumericInt);
    EXPECT_EQ(fromNone->convertValueToText(int32Value(3)), "Invalid");
    EXPECT_EQ(fromUnconnected->convertTextToValue("3"), Variant());
    std::vector<RemoteParameterDescriptor::Pointer> out;
    RemoteParameterDescriptor::fetchDescriptors(&unconnected, {kVolume, kTune}, out);
    EXPECT_TRUE(out.empty());
    // None of these reached the instrument.
    EXPECT_EQ(requests("GetDigest") + requests("GetMultipleDigests") + requests("ConvertValueToText"), 0u);
}

// Readers on other threads while change publications replace the digest on
// the client thread: every answer is one of the two descriptions, whole.
TEST_F(RemoteParameterDescriptorTest, ReadersSeeWholeDigestsWhileChangesArrive)
{
    // kList starts with a minimum of 10, and the two shapes have minimums of 0 and 100, so any
    // other minimum means a torn read.
    const SimulatedDescriptor shapes[] = {listFrom(0, {"x", "y"}), listFrom(100, {"far"})};
    auto descriptor = make(kList);
    DescriptorRecorder recorder;
    descriptor->addListener(&recorder);
    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 3; ++reader) {
        readers.emplace_back([&] {
            while (!done) {
                const std::int32_t minimum = descriptor->getMinimum();
                if (minimum != 0 && minimum != 10 && minimum != 100)
                    ++odd;
                // Value 100 reads "far" under the second shape; any text other than the three
                // listed counts as odd.
                const std::string text = descriptor->convertValueToText(int32Value(100));
                if (text != "far" && text != "Invalid" && text != "a")
                    ++odd;
                // The remaining getters are read only to race with the replacement; their answers
                // are not checked.
                descriptor->getValueGroupName(0);
                descriptor->getAssociatedDatabaseTypes();
                descriptor->getModulationSourceObject(0);
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        descriptorService().changeDescriptor(kList, shapes[round % 2]);
        // Each round waits for its notice, so 20 whole replacements happen while the readers run.
        ASSERT_TRUE(recorder.waitForChanges(round + 1));
    }
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(odd, 0);
    descriptor->removeListener(&recorder);
}

// Proxies released on other threads while their publications are being
// dispatched: the client thread must never call a proxy that is gone.
TEST_F(RemoteParameterDescriptorTest, ReleasingProxiesWhileChangesArriveIsSafe)
{
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        while (!done) {
            // A publication every 200 µs keeps the client thread dispatching to kVolume while
            // proxies are made and released.
            instrument.publish(Publications::parameterDescriptorChanged(kVolume));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 0; round < 200; ++round)
        make(kVolume).reset();
    done = true;
    publisher.join();
    // The session is still up after all rounds.
    EXPECT_TRUE(client->isConnected());
}

} // namespace
