// Publications and answers that do not fit the client's cache: positions
// outside the children, orders that are no permutation, starts near the
// integer limit, ids with other high bits, paths that disagree with their
// ancestors or with the request.
#include "ObjectSessionFixture.h"

#include <limits>

namespace ObjectTest {
namespace {

using Lines = std::vector<std::string>;
using Malformation = Pelmora::Simulator::SimulatedObjectService::Malformation;
using Pelmora::ObjectId;

// Notes that the object it follows was deleted.
class DeletionFlag : public Pelmora::Object::Listener {
public:
    void objectDeleted(Pelmora::Object*) override { deleted = true; }
    std::atomic<bool> deleted{false};
};

class MalformedPublicationTest : public ObjectSessionFixture {
protected:
    RecordingObjectListener recorder{*client};
};

TEST_F(MalformedPublicationTest, ChildChangeAtAPositionOutsideTheChildrenIsIgnored)
{
    ObjectPtr layer = lookUp("|marivelle|Program|Layer 1");
    layer->addListener(&recorder);
    std::vector<ObjectPtr> before;
    for (int i = 0; i < layer->getNumChildren(); ++i)
        before.push_back(layer->getChild(i));
    objects().setMalformation(Malformation::ChildIndexOutOfRange);
    Pelmora::Simulator::ObjectNode node;
    node.name = "Pan";
    const std::size_t digests = objectCalls("GetDigest");
    objects().replaceChild(Defaults::kLayer1Id, 1, node);
    settle();

    // The slots keep their children (the one at 1 was deleted on the
    // instrument, which its own publication told).
    EXPECT_EQ(recorder.lines(), Lines{});
    ASSERT_EQ(layer->getNumChildren(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(layer->getCachedChild(i), before[static_cast<std::size_t>(i)]) << i;
    EXPECT_FALSE(before[1]->isValid());
    EXPECT_EQ(objectCalls("GetDigest"), digests);
    layer->removeListener(&recorder);
}

TEST_F(MalformedPublicationTest, OrderThatIsNoPermutationRereadsTheChildren)
{
    ObjectPtr layer = lookUp("|marivelle|Program|Layer 1");
    ObjectPtr voiceMode = layer->getChild(1);
    layer->addListener(&recorder);
    objects().setMalformation(Malformation::OrderNotAPermutation);
    const std::size_t digests = objectCalls("GetDigest");
    objects().rearrangeChildren(Defaults::kLayer1Id, {3, 2, 1, 0});
    settle();

    // The cache matches the instrument again, and the listeners heard that
    // every child was replaced.
    EXPECT_EQ(objectCalls("GetDigest"), digests + 1);
    EXPECT_EQ(recorder.lines(), (Lines{"childrenRemoved 0 4", "childrenAdded 0 4"}));
    EXPECT_FALSE(voiceMode->getParent());
    objects().setMalformation(Malformation::None);
    EXPECT_EQ(childIds(*layer),
              (std::vector<ObjectId>{ObjectId(Defaults::kLayer1TargetId), ObjectId(Defaults::kLayer1ArpeggiatorId),
                                     ObjectId(Defaults::kLayer1VoiceModeId), ObjectId(Defaults::kLayer1VolumeId)}));
    layer->removeListener(&recorder);
}

TEST_F(MalformedPublicationTest, StartNearTheIntegerLimitAppends)
{
    ObjectPtr layer = lookUp("|marivelle|Program|Layer 1");
    layer->addListener(&recorder);
    objects().setMalformation(Malformation::StartIndexNearInt32Max);
    Pelmora::Simulator::ObjectNode first;
    first.name = "Pan";
    Pelmora::Simulator::ObjectNode second;
    second.name = "Width";
    const std::int64_t panId = objects().addObject(Defaults::kLayer1Id, first, 0);
    const std::int64_t widthId = objects().addObject(Defaults::kLayer1Id, second, 0);
    settle();

    EXPECT_EQ(recorder.lines(), (Lines{"childrenAdded 4 1", "childrenAdded 5 1"}));
    ASSERT_EQ(layer->getNumChildren(), 6);
    EXPECT_EQ(layer->getChild(4)->getID(), ObjectId(panId));
    EXPECT_EQ(layer->getChild(5)->getID(), ObjectId(widthId));

    // A publication built by hand: ids from INT32_MAX - 1 on run past the
    // limit of a 32-bit position.
    instrument.publish(Publications::childrenAdded(Defaults::kLayer1Id, std::numeric_limits<std::int32_t>::max() - 1,
                                                   {0x3001, 0x3002, 0x3003}));
    settle();
    EXPECT_EQ(layer->getNumChildren(), 9);
    layer->removeListener(&recorder);
}

TEST_F(MalformedPublicationTest, IdsWithOtherHighBitsStillReachTheObject)
{
    ObjectPtr brightness = lookUp("|System Preferences|Display Brightness");
    ObjectPtr tune = lookUp("|System Preferences|Master Tune");
    objects().setMalformation(Malformation::IdHighBitsChanged);
    objects().setValue(Defaults::kBrightnessId, Values::int32(2));
    objects().renameObject(Defaults::kMasterTuneId, "Tune");
    settle();
    EXPECT_EQ(brightness->getValue().toInt(), 2);
    EXPECT_EQ(tune->getFullPath(), "|System Preferences|Tune");
    EXPECT_EQ(client->getObjectByPath("|System Preferences|Tune").get(), tune.get());
}

TEST_F(MalformedPublicationTest, RenameLeavesAloneAPathThatDisagreesWithItsAncestors)
{
    objects().updateObject(Defaults::kLayer1VolumeId,
                           [](Pelmora::Simulator::ObjectNode& node) { node.reportedFullPath = "|V"; });
    struct Case {
        const char* what;
        bool disagreeingFirst;
        std::string name;
        std::string newName;
    };
    const Case cases[] = {{"agreeing path first", false, "Program", "Patch"},
                          {"disagreeing path first", true, "Patch", "Program"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string layerPath = "|marivelle|" + c.name + "|Layer 1";
        ObjectPtr first = lookUp(c.disagreeingFirst ? layerPath + "|Volume" : layerPath);
        ObjectPtr second = lookUp(c.disagreeingFirst ? layerPath : layerPath + "|Volume");
        ObjectPtr layer = c.disagreeingFirst ? second : first;
        ObjectPtr volume = c.disagreeingFirst ? first : second;
        ASSERT_EQ(volume->getFullPath(), "|V");

        objects().renameObject(Defaults::kProgramId, c.newName);
        settle();
        EXPECT_EQ(layer->getFullPath(), "|marivelle|" + c.newName + "|Layer 1");
        EXPECT_EQ(volume->getFullPath(), "|V");
    }
}

TEST_F(MalformedPublicationTest, PathSpeltOtherwiseIsIndexedUnderTheInstrumentsPath)
{
    objects().addPathAlias("|Brightness", Defaults::kBrightnessId);
    ObjectPtr first = lookUp("|Brightness");
    EXPECT_EQ(first->getFullPath(), "|System Preferences|Display Brightness");
    const std::size_t digests = objectCalls("GetDigest");
    EXPECT_EQ(client->getObjectByPath("|System Preferences|Display Brightness").get(), first.get());

    // The request's text is no key: a second look-up with it makes a second
    // proxy, which takes over the first one's entries.
    ObjectPtr second = lookUp("|Brightness");
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(objectCalls("GetDigest"), digests + 1);
    first.reset();
    settle();
    EXPECT_EQ(client->getObjectByID(ObjectId(Defaults::kBrightnessId)).get(), second.get());
    EXPECT_EQ(client->getObjectByPath("|System Preferences|Display Brightness").get(), second.get());
    EXPECT_EQ(objectCalls("GetDigest"), digests + 1);
}

TEST_F(MalformedPublicationTest, ChildThatIsTheObjectOrItsAncestorIsNotAttached)
{
    struct Case {
        const char* what;
        bool replace; // a child change rather than an addition
        std::int64_t childId;
    };
    const Case cases[] = {{"added: itself", false, Defaults::kLayer1Id},
                          {"added: its parent", false, Defaults::kProgramId},
                          {"changed: itself", true, Defaults::kLayer1Id},
                          {"changed: its parent", true, Defaults::kProgramId}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPtr program = lookUp("|marivelle|Program");
        ObjectPtr layer = program->getChildByName("Layer 1");
        ASSERT_TRUE(layer);
        DeletionFlag programGone;
        DeletionFlag layerGone;
        program->addListener(&programGone);
        layer->addListener(&layerGone);
        const std::int64_t previousId = layer->getChild(0)->getID().value();
        instrument.publish(c.replace ? Publications::childChanged(Defaults::kLayer1Id, 0, c.childId, previousId)
                                     : Publications::childrenAdded(Defaults::kLayer1Id, 0, {c.childId}));
        // Told again: a change in place of what the slot names.
        if (c.replace)
            instrument.publish(Publications::childChanged(Defaults::kLayer1Id, 0, c.childId, c.childId));
        settle();

        // The tree stays a tree: no slot holds the object or its ancestor, so
        // every walk up or down ends.
        ASSERT_GT(layer->getNumChildren(), 0);
        EXPECT_FALSE(layer->getChild(0));
        EXPECT_EQ(layer->getParent(), program);
        EXPECT_FALSE(program->getParent());

        // Nothing keeps either alive once released.
        layer.reset();
        program.reset();
        EXPECT_TRUE(waitUntil([&] { return programGone.deleted.load() && layerGone.deleted.load(); }));
        // The next case starts from the instrument's own children.
        instrument.publish(c.replace ? Publications::childChanged(Defaults::kLayer1Id, 0, previousId, c.childId)
                                     : Publications::childrenRemoved(Defaults::kLayer1Id, 0, 1));
        settle();
    }
}

TEST_F(MalformedPublicationTest, AncestorIsNotAttachedAfterTheTreeWasLookedUpAgain)
{
    ObjectPtr root = lookUp("|");
    ObjectPtr product = root->getChildByName("marivelle");
    ASSERT_TRUE(product);
    ObjectPtr program = product->getChildByName("Program");
    ASSERT_TRUE(program);
    // The root released and looked up again before its deletion: the newer
    // root takes its children over.
    holdClientThread();
    root.reset();
    root = lookUp("|");
    EXPECT_EQ(root->getChildByName("marivelle"), product);
    letClientThreadGo();
    settle();

    instrument.publish(Publications::childrenAdded(Defaults::kProgramId, 0, {Defaults::kRootId}));
    settle();
    ASSERT_EQ(program->getNumChildren(), 3);
    EXPECT_FALSE(program->getChild(0));
    EXPECT_FALSE(root->getParent());

    // Nothing keeps any of them alive once released; LeakSanitizer would
    // see what a loop of proxies keeps.
    DeletionFlag rootGone;
    DeletionFlag productGone;
    DeletionFlag programGone;
    root->addListener(&rootGone);
    product->addListener(&productGone);
    program->addListener(&programGone);
    root.reset();
    product.reset();
    program.reset();
    EXPECT_TRUE(waitUntil([&] { return rootGone.deleted && productGone.deleted && programGone.deleted; }));
}

// A proxy sits in one parent's slot at most: a second parent that names it
// takes it over, as a move that the instrument publishes addition first
// needs.
TEST_F(MalformedPublicationTest, ChildNamedByASecondParentLeavesItsFirstSlot)
{
    using Message = NebuProtocolMessage::ServerPublishMessage;
    const Message added = Publications::childrenAdded(Defaults::kProgramId, 0, {Defaults::kVersionId});
    const Message changed = Publications::childChanged(Defaults::kProgramId, 0, Defaults::kVersionId, Defaults::kLayer1Id);
    struct Case {
        const char* what;
        Message named;
        // What the first parent hears afterwards: read anew in place (60 on
        // its own parent), or the end of a move (62).
        Message then;
        Message undo;
    };
    const Case cases[] = {
        {"added, first parent read anew", added,
         Publications::childChanged(Defaults::kSystemPreferencesId, 0, Defaults::kVersionFolderId,
                                    Defaults::kVersionFolderId),
         Publications::childrenRemoved(Defaults::kProgramId, 0, 1)},
        {"changed, first parent read anew", changed,
         Publications::childChanged(Defaults::kSystemPreferencesId, 0, Defaults::kVersionFolderId,
                                    Defaults::kVersionFolderId),
         Publications::childChanged(Defaults::kProgramId, 0, Defaults::kLayer1Id, Defaults::kVersionId)},
        {"moved, added first", added, Publications::childrenRemoved(Defaults::kVersionFolderId, 0, 1),
         Publications::childrenRemoved(Defaults::kProgramId, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPtr preferences = lookUp("|System Preferences");
        ObjectPtr folder = preferences->getChild(0);
        ASSERT_TRUE(folder);
        ObjectPtr version = folder->getChild(0);
        ASSERT_TRUE(version);
        ObjectPtr program = lookUp("|marivelle|Program");
        instrument.publish(c.named);
        settle();

        ASSERT_EQ(program->getChild(0), version);
        EXPECT_EQ(version->getParent(), program);
        EXPECT_FALSE(folder->getCachedChild(0));
        // The first parent leaves alone the link it no longer owns.
        instrument.publish(c.then);
        settle();
        EXPECT_EQ(version->getParent(), program);
        EXPECT_EQ(program->getCachedChild(0), version);
        expectSlotsNameTheirOwner(*program);
        expectSlotsNameTheirOwner(*folder);

        // The next case starts from the instrument's own children.
        instrument.publish(c.undo);
        settle();
    }
}

// A swap told as two child changes passes through a moment in which one
// child is named by two slots of the same parent: it sits in the newer slot
// only, so the second change cannot clear the link that slot needs.
TEST_F(MalformedPublicationTest, SwapToldAsTwoChildChangesKeepsEveryLink)
{
    using Defaults::kLayer1Id;
    using Defaults::kLayer2Id;
    using Defaults::kProgramId;
    ObjectPtr program = lookUp("|marivelle|Program");
    ObjectPtr layer1 = program->getChild(0);
    ObjectPtr layer2 = program->getChild(1);
    ASSERT_TRUE(layer1 && layer2);
    ASSERT_EQ(layer2->getName(), "Layer 2");

    // Slot 0 is told (old, new) = (first, second), then slot 1 the reverse.
    auto swapAndCheck = [&](std::int64_t firstId, const ObjectPtr& first, std::int64_t secondId,
                            const ObjectPtr& second) {
        instrument.publish(Publications::childChanged(kProgramId, 0, secondId, firstId));
        instrument.publish(Publications::childChanged(kProgramId, 1, firstId, secondId));
        settle();
        ASSERT_EQ(program->getChild(0), second);
        ASSERT_EQ(program->getChild(1), first);
        EXPECT_EQ(second->getParent(), program);
        EXPECT_EQ(first->getParent(), program);
        EXPECT_EQ(second->getFullPath(), "|marivelle|Program|" + second->getName());
        expectSlotsNameTheirOwner(*program);
    };
    {
        SCOPED_TRACE("swapped");
        swapAndCheck(kLayer1Id, layer1, kLayer2Id, layer2);
    }
    {
        SCOPED_TRACE("swapped back the same way");
        swapAndCheck(kLayer2Id, layer2, kLayer1Id, layer1);
    }

    // The first step alone, then a second parent naming both the child that
    // the step replaced and the one it put in a second slot: they leave
    // every slot of the first parent.
    ObjectPtr lfo = lookUp("|marivelle|LFO 1");
    ASSERT_TRUE(lfo);
    instrument.publish(Publications::childChanged(kProgramId, 0, kLayer2Id, kLayer1Id));
    settle();
    ASSERT_EQ(program->getChild(0), layer2);
    instrument.publish(Publications::childrenAdded(Defaults::kLfoId, 0, {kLayer1Id, kLayer2Id}));
    settle();
    ASSERT_EQ(lfo->getChild(0), layer1);
    ASSERT_EQ(lfo->getChild(1), layer2);
    EXPECT_EQ(layer1->getParent(), lfo);
    EXPECT_EQ(layer2->getParent(), lfo);
    for (int i = 0; i < program->getNumChildren(); ++i) {
        EXPECT_NE(program->getCachedChild(i), layer1) << "slot " << i;
        EXPECT_NE(program->getCachedChild(i), layer2) << "slot " << i;
    }
    expectSlotsNameTheirOwner(*program);
    expectSlotsNameTheirOwner(*lfo);
}

} // namespace
} // namespace ObjectTest
