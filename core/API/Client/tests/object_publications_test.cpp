// The instrument's publications reaching the proxies, their listeners and
// the directory: each object case, the child cases, renames and deletions of
// subtrees, descriptor changes.
#include "ObjectSessionFixture.h"

#include "API/Client/RemoteObject.h"
#include "API/Client/UndoManagerBase.h"

#include <functional>

namespace ObjectTest {
namespace {

using Lines = std::vector<std::string>;
using Pelmora::ObjectId;

// The two recorders come after the fixture's base, so they are built after the client they are
// given.
class ObjectPublicationTest : public ObjectSessionFixture {
protected:
    // Looks the object up and follows it with the recorder.
    ObjectPtr watch(const std::string& path, RecordingObjectListener& recorder)
    {
        // lookUp can come back empty. The listener is added only to a found object, and callers
        // assert on the result.
        ObjectPtr object = lookUp(path);
        if (object)
            object->addListener(&recorder);
        return object;
    }

    // Listeners outlive every proxy: the client ends its session, and so
    // deletes the proxies, before the fixture's members go.
    RecordingObjectListener recorder{*client};
    // A second recorder keeps a child's lines apart from those of its ancestors.
    RecordingObjectListener childRecorder{*client};
};

TEST_F(ObjectPublicationTest, ObjectChangesReachTheCacheAndTheListeners)
{
    struct Case {
        const char* what;
        const char* path;
        // The change is made on the simulated object service. settle then lets its publication
        // reach the client before heard and check are tested.
        std::function<void(Pelmora::Simulator::SimulatedObjectService&)> change;
        Lines heard;
        std::function<void(Pelmora::Object&)> check;
    };
    NebuProtocolMessage::ObjectInfo info;
    info.set_name("Renamed Program");
    const std::string uuid = Defaults::uuidFor(0x99);
    // info and uuid are captured by reference, so they must live until the loop ends. The
    // Brightness object is watched by two cases.
    const std::vector<Case> cases = {
        {"enablement (21)", "|System Preferences|Display Brightness",
         [](auto& o) { o.setEnabled(Defaults::kBrightnessId, false); }, {"enabled 0"},
         [](Pelmora::Object& object) { EXPECT_FALSE(object.isEnabled()); }},
        {"rename (22)", "|System Preferences|Master Tune",
         [](auto& o) { o.renameObject(Defaults::kMasterTuneId, "Tune"); }, {"renamed Tune"},
         [](Pelmora::Object& object) {
             EXPECT_EQ(object.getName(), "Tune");
             EXPECT_EQ(object.getFullPath(), "|System Preferences|Tune");
         }},
        {"value (41)", "|System Preferences|Display Brightness",
         [](auto& o) { o.setValue(Defaults::kBrightnessId, Values::int32(9)); },
         {"valueAboutToChange 7", "valueChanged 9"},
         [](Pelmora::Object& object) { EXPECT_EQ(object.getValue().toInt(), 9); }},
        {"descriptor (42)", "|marivelle|Steps",
         [](auto& o) { o.reassignDescriptor(Defaults::kStepsId, Defaults::kBrightnessDescriptorId); },
         {"descriptorReassigned"}, [](Pelmora::Object& object) { EXPECT_EQ(object.getValue().toInt(), 16); }},
        {"object info (43)", "|marivelle|Program", [&](auto& o) { o.setObjectInfo(Defaults::kProgramId, info); },
         {"infoChanged"},
         [](Pelmora::Object& object) { EXPECT_EQ(object.getObjectInfo()->name(), "Renamed Program"); }},
        {"database ids (44)", "|marivelle|Program",
         [&](auto& o) { o.setDatabaseIds(Defaults::kProgramId, uuid, 77, Defaults::uuidFor(0x98), 66); },
         {"databaseIdChanged 77"},
         [&](Pelmora::Object& object) {
             Poco::UUID expected;
             expected.copyFrom(uuid.data());
             EXPECT_EQ(object.getUuid(), expected);
             EXPECT_EQ(object.getCopiedFromDatabaseRowId(), 66);
             EXPECT_NE(object.getCopiedFromDatabaseUuid(), Poco::UUID::null());
             EXPECT_EQ(object.getEffectiveDatabaseUuid(), expected);
         }},
    };
    // Each case adds the recorder, clears it so that only this change is heard, and removes it at
    // the end. Without the removal, the second Brightness case would add the same listener again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPtr object = watch(c.path, recorder);
        ASSERT_TRUE(object);
        recorder.clear();
        c.change(objects());
        settle();
        EXPECT_EQ(recorder.lines(), c.heard);
        c.check(*object);
        object->removeListener(&recorder);
    }
    // Every callback of every case ran on the client thread.
    EXPECT_TRUE(recorder.allOnClientThread());
}

TEST_F(ObjectPublicationTest, PublishedValueTextIsTheCachedText)
{
    ObjectPtr brightness = watch("|System Preferences|Display Brightness", recorder);
    // A value publication already carries its text.
    objects().setValue(Defaults::kBrightnessId, Values::int32(4));
    settle();
    const std::size_t conversions = instrument.requestCount("ParameterDescriptorService", "ConvertValueToText");
    EXPECT_EQ(brightness->getValueText(false), "4");
    // So the read after settle sends no ConvertValueToText request.
    EXPECT_EQ(instrument.requestCount("ParameterDescriptorService", "ConvertValueToText"), conversions);

    // Another descriptor: the text is converted again, once.
    objects().reassignDescriptor(Defaults::kBrightnessId, Defaults::kVolumeDescriptorId);
    settle();
    EXPECT_EQ(brightness->getValueText(true), "4 dB");
    EXPECT_EQ(brightness->getValueText(true), "4 dB");
    EXPECT_EQ(instrument.requestCount("ParameterDescriptorService", "ConvertValueToText"), conversions + 1);
}

TEST_F(ObjectPublicationTest, DescriptorAndUndoPublicationsReachTheObjectsHelpers)
{
    // A string list shows its own texts; any other value's text is converted
    // once until the descriptor changes (80).
    const auto conversions = [&] { return instrument.requestCount("ParameterDescriptorService", "ConvertValueToText"); };
    ObjectPtr voiceMode = lookUp("|marivelle|Program|Layer 1|Voice Mode");
    // The string list answers "Poly" from its own texts, with no conversion counted against it.
    EXPECT_EQ(voiceMode->getValueText(false), "Poly");
    ObjectPtr brightness = lookUp("|System Preferences|Display Brightness");
    const std::size_t before = conversions();
    EXPECT_EQ(brightness->getValueText(false), "7");
    EXPECT_EQ(brightness->getValueText(false), "7");
    // Two reads of Brightness cost one conversion, because the second is answered from the cache.
    EXPECT_EQ(conversions(), before + 1);
    descriptors().changeDescriptor(Defaults::kBrightnessDescriptorId,
                                   Pelmora::Simulator::SimulatedDescriptor::integer("Display Brightness", 0, 10, "%"));
    settle();
    // The changed descriptor's "%" unit is attached without a blank. The text is converted once
    // more, giving before + 2.
    EXPECT_EQ(brightness->getValueText(true), "7%");
    EXPECT_EQ(conversions(), before + 2);

    // The undo manager of the object's digest follows its history (100).
    boost::shared_ptr<Pelmora::UndoManagerBase> undo = brightness->getUndoManager();
    ASSERT_TRUE(undo);
    EXPECT_FALSE(undo->canUndo());
    // After this history is published the undo manager can undo, its description is "Brightness"
    // and it reports dirty.
    undoHistories().setHistory(Defaults::kSystemUndoManagerId, {{"Brightness"}, {}, true});
    settle();
    EXPECT_TRUE(undo->canUndo());
    EXPECT_EQ(undo->getUndoDescription(), "Brightness");
    EXPECT_TRUE(undo->isDirty());
    // undo() reports success. Once its publication settles, the step moves from the undo side to
    // the redo side.
    EXPECT_TRUE(undo->undo());
    settle();
    EXPECT_FALSE(undo->canUndo());
    EXPECT_TRUE(undo->canRedo());
}

TEST_F(ObjectPublicationTest, ListThatIsNoLongerOneConvertsItsTextOnce)
{
    // The descriptor keeps the texts of the list it was; they no longer
    // read its values.
    const auto conversions = [&] { return instrument.requestCount("ParameterDescriptorService", "ConvertValueToText"); };
    ObjectPtr voiceMode = lookUp("|marivelle|Program|Layer 1|Voice Mode");
    EXPECT_EQ(voiceMode->getValueText(false), "Poly");
    descriptors().changeDescriptor(Defaults::kVoiceModeDescriptorId,
                                   Pelmora::Simulator::SimulatedDescriptor::integer("Voice Mode", 0, 2));
    settle();
    const std::size_t before = conversions();
    // Five reads after the descriptor change send a single conversion request. The value now reads
    // as the number "0", not as the list text.
    for (int read = 0; read < 5; ++read)
        EXPECT_EQ(voiceMode->getValueText(false), "0");
    EXPECT_EQ(conversions(), before + 1);
}

TEST_F(ObjectPublicationTest, RenameMovesTheCachedSubtree)
{
    ObjectPtr layer = lookUp("|marivelle|Program|Layer 1");
    ObjectPtr volume = lookUp("|marivelle|Program|Layer 1|Volume");
    ObjectPtr program = lookUp("|marivelle|Program");
    objects().renameObject(Defaults::kProgramId, "Patch");
    settle();

    // The rename of Program reaches every cached proxy below it. Each path is rebuilt from the new
    // name.
    EXPECT_EQ(program->getFullPath(), "|marivelle|Patch");
    EXPECT_EQ(layer->getFullPath(), "|marivelle|Patch|Layer 1");
    EXPECT_EQ(volume->getFullPath(), "|marivelle|Patch|Layer 1|Volume");
    const std::size_t digests = objectCalls("GetDigest");
    // Look-ups by the new paths are answered from the directory with the same proxies, so no
    // GetDigest request is sent.
    EXPECT_EQ(client->getObjectByPath("|marivelle|Patch|Layer 1|Volume").get(), volume.get());
    EXPECT_EQ(client->getObjectByPath("|marivelle|Patch").get(), program.get());
    EXPECT_EQ(objectCalls("GetDigest"), digests);
    // The old path is no longer answered from the directory.
    EXPECT_FALSE(client->getObjectByPath("|marivelle|Program|Layer 1|Volume"));
    EXPECT_EQ(objectCalls("GetDigest"), digests + 1);

    // A rename to the same name changes nothing.
    objects().renameObject(Defaults::kProgramId, "Patch");
    settle();
    EXPECT_EQ(volume->getFullPath(), "|marivelle|Patch|Layer 1|Volume");
}

TEST_F(ObjectPublicationTest, DeletedSubtreeLeavesTheDirectoryAndItsProxiesInvalid)
{
    ObjectPtr layer = watch("|marivelle|Program|Layer 1", recorder);
    ObjectPtr volume = watch("|marivelle|Program|Layer 1|Volume", childRecorder);
    ObjectPtr program = lookUp("|marivelle|Program");
    program->addListener(&recorder);
    objects().deleteObject(Defaults::kLayer1Id);
    settle();

    // Program hears its slot 0 removed before Layer 1 hears that it was deleted. Both lines go to
    // the same recorder, so their order is checked. Volume hears only its own deletion.
    EXPECT_EQ(recorder.lines(), (Lines{"childrenRemoved 0 1", "deleted"}));
    EXPECT_EQ(childRecorder.lines(), (Lines{"deleted"}));
    EXPECT_FALSE(layer->isValid());
    EXPECT_FALSE(volume->isValid());
    // Only Layer 2 remains under Program.
    EXPECT_EQ(program->getNumChildren(), 1);
    // Their listeners were dropped after they were told.
    EXPECT_EQ(volume->countListenerEntries(), 0u);
    // Nothing of the subtree is answered from the directory any more.
    EXPECT_FALSE(client->getObjectByPath("|marivelle|Program|Layer 1|Volume"));
    // The ID look-up of the deleted Layer 1 fails as well as the path look-up.
    EXPECT_FALSE(client->getObjectByID(ObjectId(Defaults::kLayer1Id)));
    program->removeListener(&recorder);
}

TEST_F(ObjectPublicationTest, ChildPublicationsKeepTheSlotsInStep)
{
    ObjectPtr layer = watch("|marivelle|Program|Layer 1", recorder);
    // Layer 1 starts with four children, with Voice Mode at slot 1.
    ASSERT_EQ(layer->getNumChildren(), 4);
    ObjectPtr voiceMode = layer->getChild(1);
    ASSERT_TRUE(voiceMode);

    Pelmora::Simulator::ObjectNode node;
    node.name = "Pan";
    // Inserting at position 1 pushes Voice Mode to slot 2 and puts Pan at 1.
    const std::int64_t panId = objects().addObject(Defaults::kLayer1Id, node, 1);
    settle();
    EXPECT_EQ(layer->getNumChildren(), 5);
    EXPECT_EQ(layer->getChild(1)->getID(), ObjectId(panId));

    // Each entry gives the new slot of the child at that old slot. Old slot 1 (Pan) goes to 0 and
    // old slot 2 (Voice Mode) goes to 3. The old slots 0, 3 and 4 go to 4, 2 and 1.
    objects().rearrangeChildren(Defaults::kLayer1Id, {4, 0, 3, 2, 1});
    settle();
    EXPECT_EQ(childIds(*layer), (std::vector<ObjectId>{ObjectId(panId), ObjectId(Defaults::kLayer1TargetId),
                                                       ObjectId(Defaults::kLayer1ArpeggiatorId),
                                                       ObjectId(Defaults::kLayer1VoiceModeId),
                                                       ObjectId(Defaults::kLayer1VolumeId)}));
    // The held proxy follows the rearrangement to slot 3.
    EXPECT_EQ(layer->getChildIndex(voiceMode.get()), 3);

    node.name = "Width";
    // Replacing slot 3 detaches the old Voice Mode proxy and makes it invalid.
    const std::int64_t widthId = objects().replaceChild(Defaults::kLayer1Id, 3, node);
    settle();
    EXPECT_EQ(layer->getChild(3)->getID(), ObjectId(widthId));
    EXPECT_FALSE(voiceMode->getParent());
    EXPECT_FALSE(voiceMode->isValid());

    const std::size_t digests = objectCalls("GetDigest");
    // A refresh of slot 3 fetches that child's digest again, which costs one GetDigest.
    objects().refreshChild(Defaults::kLayer1Id, 3);
    settle();
    EXPECT_EQ(objectCalls("GetDigest"), digests + 1);

    // The replacement is heard as a change at slot 3 naming Voice Mode, and the refresh as a
    // change at slot 3 naming Width.
    EXPECT_EQ(recorder.lines(), (Lines{"childrenAdded 1 1", "childrenRearranged 4 0 3 2 1", "childChanged 3 Voice Mode",
                                       "childChanged 3 Width"}));
    layer->removeListener(&recorder);
}

TEST_F(ObjectPublicationTest, ChildChangeForgetsTheProxiesBelowTheOldChild)
{
    ObjectPtr layerVolume = lookUp("|marivelle|Program|Layer 1|Volume");
    // Another object at Layer 1's position, and no deletion of Layer 1's
    // subtree: the change alone makes the directory forget it.
    instrument.publish(Publications::childChanged(Defaults::kProgramId, 0, Defaults::kLayer2Id, Defaults::kLayer1Id));
    settle();
    // The holder keeps a working proxy; a new look-up makes a fresh one.
    EXPECT_TRUE(layerVolume->isValid());
    const std::size_t digests = objectCalls("GetDigest");
    // The directory no longer knows the old subtree. The path look-up therefore fetches one digest
    // and builds a new proxy, different from the one still held.
    ObjectPtr again = client->getObjectByPath("|marivelle|Program|Layer 1|Volume");
    ASSERT_TRUE(again);
    EXPECT_NE(again.get(), layerVolume.get());
    EXPECT_EQ(objectCalls("GetDigest"), digests + 1);
}

TEST_F(ObjectPublicationTest, CreatedChildrenAreNotAddedTwiceByTheirPublication)
{
    ObjectPtr program = watch("|marivelle|Program", recorder);
    const int before = program->getNumChildren();
    // The call reports 2, and the two slots appear at once, before any publication settles.
    EXPECT_EQ(program->createChildObject(1, 2, 2), 2);
    // The slots exist before the publication.
    EXPECT_EQ(program->getNumChildren(), before + 2);
    settle();
    // The later publication finds the slots already there and adds none. The listener hears a
    // single childrenAdded for slots 1 and 2.
    EXPECT_EQ(program->getNumChildren(), before + 2);
    EXPECT_EQ(recorder.lines(), (Lines{"childrenAdded 1 2"}));
    program->removeListener(&recorder);
}

} // namespace
} // namespace ObjectTest
