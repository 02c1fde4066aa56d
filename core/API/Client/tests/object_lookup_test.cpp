// Looking remote objects up: by path and by id, cached or fresh, in
// batches, as modulation targets and through the pools, and what a proxy
// shows of the instrument's digest.
#include "ObjectSessionFixture.h"

#include "API/Client/RemoteObject.h"

namespace ObjectTest {
namespace {

using Pelmora::ObjectId;

// Adds counts of descriptor requests beside the fixture's objectCalls; the tests read both before
// and after an action and compare the difference.
class ObjectLookupTest : public ObjectSessionFixture {
protected:
    std::size_t descriptorCalls(const char* method)
    {
        // Counts the requests of this method that the simulated instrument has received on
        // ParameterDescriptorService since the session began.
        return instrument.requestCount("ParameterDescriptorService", method);
    }
};

TEST_F(ObjectLookupTest, VersionObjectShowsTheInstrumentsText)
{
    // Looked up straight through the client, not through the fixture's lookUp helper.
    ObjectPtr version = client->getObjectByPath(Defaults::kVersionPath);
    ASSERT_TRUE(version);
    EXPECT_TRUE(version->isValid());
    EXPECT_EQ(version->getValue().getString(), Defaults::kVersionText);
    EXPECT_EQ(version->getValueText(false), Defaults::kVersionText);
    EXPECT_TRUE(version->hasValue());
    EXPECT_EQ(version->getFullPath(), Defaults::kVersionPath);
    EXPECT_EQ(version->getName(), "Version");

    ObjectPtr root = client->getObjectByPath("|");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->getFullPath(), "|");
    // The root's path "|" and the root id name the same object.
    EXPECT_EQ(root->getID(), ObjectId(Defaults::kRootId));
}

TEST_F(ObjectLookupTest, LookUpsAskOnceAndThenAnswerFromTheDirectory)
{
    struct Case {
        const char* what;
        std::function<ObjectPtr(Pelmora::Client&)> lookUp;
        std::size_t digestsFirst;
    };
    const std::vector<Case> cases = {
        {"by path", [](Pelmora::Client& c) { return c.getObjectByPath("|System Preferences|Master Tune"); }, 1},
        {"by id", [](Pelmora::Client& c) { return c.getObjectByID(ObjectId(Defaults::kBrightnessId)); }, 1},
        {"the empty path as the root", [](Pelmora::Client& c) { return c.getObjectByPath(""); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = objectCalls("GetDigest");
        ObjectPtr first = c.lookUp(*client);
        ASSERT_TRUE(first);
        EXPECT_EQ(objectCalls("GetDigest") - before, c.digestsFirst);
        // One ObjectPtr is held, so the count is 1; the second look-up below raises it to 2 and
        // adds no request.
        EXPECT_EQ(first->getReferenceCount(), 1);

        ObjectPtr second = c.lookUp(*client);
        EXPECT_EQ(second.get(), first.get());
        EXPECT_EQ(first->getReferenceCount(), 2);
        EXPECT_EQ(objectCalls("GetDigest") - before, c.digestsFirst);
    }
    // The root asked for as "|" is the one that "" found.
    EXPECT_EQ(client->getObjectByPath("|").get(), client->getObjectByPath("").get());
}

TEST_F(ObjectLookupTest, UnknownObjectsGiveNoneAndIndexNothing)
{
    const std::size_t before = objectCalls("GetDigest");
    // Failed look-ups are not cached: asking for the same unknown path twice costs two requests,
    // and the unknown id a third, so the difference is 3.
    EXPECT_FALSE(client->getObjectByPath("|No Such Object"));
    EXPECT_FALSE(client->getObjectByPath("|No Such Object"));
    EXPECT_FALSE(client->getObjectByID(ObjectId(0x5555)));
    EXPECT_EQ(objectCalls("GetDigest") - before, 3u);
    // The id 0 names nothing and is not asked for.
    EXPECT_FALSE(client->getObjectByID(ObjectId(0)));
    EXPECT_EQ(objectCalls("GetDigest") - before, 3u);
}

TEST_F(ObjectLookupTest, OneProxyServesThePathAndEveryFormOfTheId)
{
    // A proxy found by id is indexed under the full path the instrument
    // reported, and ids that differ only in their high 32 bits are one.
    ObjectPtr byId = client->getObjectByID(ObjectId(Defaults::kProgramId));
    ASSERT_TRUE(byId);
    const std::size_t before = objectCalls("GetDigest");
    EXPECT_EQ(client->getObjectByPath("|marivelle|Program").get(), byId.get());
    // Adding 5 to the high 32 bits still finds the same proxy, and none of the three look-ups
    // sends a request.
    EXPECT_EQ(client->getObjectByID(ObjectId(Defaults::kProgramId + (std::int64_t{5} << 32))).get(), byId.get());
    EXPECT_EQ(client->getObjectByID(ObjectId(0x41)).get(), byId.get());
    EXPECT_EQ(objectCalls("GetDigest"), before);
    // The whole id travels in requests.
    EXPECT_EQ(byId->getID().value(), Defaults::kProgramId);
}

TEST_F(ObjectLookupTest, NothingIsLookedUpOutsideASession)
{
    client->disconnect();
    const std::size_t before = objectCalls("GetDigest");
    EXPECT_FALSE(client->getObjectByPath(Defaults::kVersionPath));
    EXPECT_FALSE(client->getObjectByID(ObjectId(Defaults::kVersionId)));
    std::vector<ObjectPtr> found;
    // Outside a session the batch call still returns true, with one null entry per path asked for.
    EXPECT_TRUE(client->getObjectsByPath({Defaults::kVersionPath, "|"}, found));
    EXPECT_EQ(found, (std::vector<ObjectPtr>{nullptr, nullptr}));
    EXPECT_EQ(objectCalls("GetDigest"), before);
    // Nothing was asked, neither singly nor in a batch.
    EXPECT_EQ(objectCalls("GetMultipleDigests"), 0u);
}

TEST_F(ObjectLookupTest, BatchAsksOnceForEveryPathNotHeld)
{
    ObjectPtr held = lookUp("|System Preferences");
    // Worked case: eight paths. "|System Preferences" is already held, so it is not asked for;
    // "|marivelle|Steps" occurs three times but is asked once; "" and "|" are both the root and
    // are asked once as "|". That leaves four paths, sent in the order they first appear.
    const std::vector<std::string> paths = {
        "|marivelle|Steps", "|System Preferences", "|marivelle|Steps", "|No Such Object", "|marivelle|Steps",
        "|marivelle|Program|Layer 1|Volume", "", "|",
    };
    std::vector<ObjectPtr> found;
    const std::size_t descriptorDigests = descriptorCalls("GetDigest");
    EXPECT_TRUE(client->getObjectsByPath(paths, found));

    // One batch request for all the missing paths, instead of one GetDigest per path.
    ASSERT_EQ(objectCalls("GetMultipleDigests"), 1u);
    // The descriptors of the values came in one batch too.
    EXPECT_EQ(descriptorCalls("GetMultipleDigests"), 1u);
    // No single descriptor request was made during the batch.
    EXPECT_EQ(descriptorCalls("GetDigest"), descriptorDigests);
    const auto request =
        instrument.requests("ObjectService", "GetMultipleDigests").front().as<NebuProtocolMessage::GetMultipleDigestsRequest>();
    std::vector<std::string> asked;
    for (const auto& path : request.object_path())
        asked.push_back(path.path());
    EXPECT_EQ(asked,
              (std::vector<std::string>{"|marivelle|Steps", "|No Such Object", "|marivelle|Program|Layer 1|Volume", "|"}));

    // found has one entry per input path, at the same index, duplicates included.
    ASSERT_EQ(found.size(), paths.size());
    EXPECT_EQ(found[1].get(), held.get());
    ASSERT_TRUE(found[0]);
    EXPECT_EQ(found[2].get(), found[0].get());
    EXPECT_EQ(found[4].get(), found[0].get());
    // The unknown path gives a null entry and does not fail the call as a whole.
    EXPECT_FALSE(found[3]);
    ASSERT_TRUE(found[5]);
    EXPECT_EQ(found[5]->getValue().toInt(), 100);
    ASSERT_TRUE(found[6]);
    // The entries for "" and "|" are the same root proxy.
    EXPECT_EQ(found[7].get(), found[6].get());
    EXPECT_EQ(found[6]->getFullPath(), "|");
    // The batch's proxies are in the directory now.
    const std::size_t digests = objectCalls("GetDigest");
    EXPECT_EQ(client->getObjectByPath("|marivelle|Steps").get(), found[0].get());
    EXPECT_EQ(objectCalls("GetDigest"), digests);
}

TEST_F(ObjectLookupTest, OnePathReportsWhetherItsOwnEntryWasFound)
{
    // found starts with one entry; each call below appends to it instead of replacing it, so after
    // two calls it holds the root, a null and the product.
    std::vector<ObjectPtr> found = {lookUp("|")};
    // The result reflects only this call's own entry: false for the unknown path, even though
    // found already held a valid proxy.
    EXPECT_FALSE(client->getObjectsByPath({"|No Such Object"}, found));
    EXPECT_TRUE(client->getObjectsByPath({"|marivelle"}, found));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_FALSE(found[1]);
    EXPECT_TRUE(found[2]);
}

TEST_F(ObjectLookupTest, ModulationTargetsStayOutOfTheDirectory)
{
    ObjectPtr tune = lookUp("|System Preferences|Master Tune");
    ObjectPtr lfo = lookUp("|marivelle|LFO 1");
    std::vector<ObjectPtr> targets;
    const std::size_t descriptorDigests = descriptorCalls("GetDigest");
    // Returns two targets; the first is not yet held and the second is the Master Tune already
    // looked up above.
    ASSERT_TRUE(lfo->collectModulationTargets(targets));
    ASSERT_EQ(targets.size(), 2u);
    // The target's descriptor came with a batch fetch.
    EXPECT_EQ(descriptorCalls("GetMultipleDigests"), 1u);
    EXPECT_EQ(descriptorCalls("GetDigest"), descriptorDigests);
    EXPECT_EQ(targets[0]->getFullPath(), "|marivelle|Program|Layer 1|Volume");
    // A target already held is the held proxy.
    EXPECT_EQ(targets[1].get(), tune.get());

    const std::size_t digests = objectCalls("GetDigest");
    ObjectPtr volume = lookUp("|marivelle|Program|Layer 1|Volume");
    // A target that was not held before is kept out of the directory, so looking its path up makes
    // a new proxy and costs one GetDigest.
    EXPECT_NE(volume.get(), targets[0].get());
    EXPECT_EQ(objectCalls("GetDigest"), digests + 1);
}

TEST_F(ObjectLookupTest, IdsAndPoolEntriesLeadToTheirObjects)
{
    EXPECT_EQ(client->getObjectID(Defaults::kVersionPath), ObjectId(Defaults::kVersionId));
    // An unknown path gives a null id instead of a failure.
    EXPECT_TRUE(client->getObjectID("|No Such Object").isNull());

    ObjectPtr viaId = client->getObject("|marivelle|Program");
    ASSERT_TRUE(viaId);
    EXPECT_EQ(viaId->getID(), ObjectId(Defaults::kProgramId));
    // The program pool entry leads to the proxy that was already found by path, not to a second
    // one.
    EXPECT_EQ(client->getProgramFromPool(Defaults::kProgramPoolEntry).get(), viaId.get());
    ObjectPtr performance = client->getPerformanceFromPool(Defaults::kPerformancePoolEntry);
    ASSERT_TRUE(performance);
    EXPECT_EQ(performance->getFullPath(), "|marivelle");
    // A pool entry with nothing in it gives no object.
    EXPECT_FALSE(client->getProgramFromPool(42));
}

TEST_F(ObjectLookupTest, DigestFillsTheCache)
{
    ObjectPtr program = lookUp("|marivelle|Program");
    EXPECT_TRUE(program->isStorable());
    EXPECT_EQ(program->getStorageTypeName(), "Program");
    EXPECT_EQ(program->getStorageVersion(), 3);
    EXPECT_EQ(program->getChildStorageTypeName(), "Layer");
    EXPECT_EQ(program->getDatabaseTypes(), (std::vector<std::int32_t>{1, 2, 0}));
    // The child count comes from the digest; the children themselves are fetched only when first
    // asked for.
    EXPECT_EQ(program->getNumChildren(), 2);
    EXPECT_FALSE(program->hasValue());
    EXPECT_STREQ(program->getValueDescriptor()->getName(), "Dummy");
    ASSERT_TRUE(program->getObjectInfo());
    EXPECT_EQ(program->getObjectInfo()->name(), "Init Program");
    EXPECT_NE(program->getUuid(), Poco::UUID::null());
    EXPECT_TRUE(program->getUndoManager());

    auto* remote = dynamic_cast<Pelmora::RemoteObject*>(program.get());
    ASSERT_NE(remote, nullptr);
    // The index is the position in the chain of ancestors, nearest first: the product is 0, the
    // root 1, and an id that is not an ancestor gives -1.
    EXPECT_EQ(remote->getParentIdIndex(ObjectId(Defaults::kProductId)), 0);
    EXPECT_EQ(remote->getParentIdIndex(ObjectId(Defaults::kRootId)), 1);
    EXPECT_EQ(remote->getParentIdIndex(ObjectId(Defaults::kVersionId)), -1);

    ObjectPtr arpeggiator = lookUp("|marivelle|Program|Layer 1|Arpeggiator");
    EXPECT_FALSE(arpeggiator->isEnabled());
    EXPECT_EQ(arpeggiator->getDatabaseTypes(), (std::vector<std::int32_t>{0}));

    // A name ends at its first zero byte; a UUID of other than 16 bytes is none.
    objects().updateObject(Defaults::kStepsId, [](Pelmora::Simulator::ObjectNode& node) {
        // A name with a zero byte inside it; only "S" before that byte is kept.
        node.name = std::string("S\0t", 3);
        node.copiedFromDatabaseUuid = "short";
        node.copiedFromDatabaseRowId = 9;
    });
    ObjectPtr steps = client->getObjectByID(ObjectId(Defaults::kStepsId));
    ASSERT_TRUE(steps);
    EXPECT_EQ(steps->getName(), "S");
    EXPECT_EQ(steps->getCopiedFromDatabaseUuid(), Poco::UUID::null());
    // The UUID of the wrong length is dropped, but the row id is still kept as given.
    EXPECT_EQ(steps->getCopiedFromDatabaseRowId(), 9);
}

TEST_F(ObjectLookupTest, ChildrenAreFetchedWhenFirstNeeded)
{
    ObjectPtr layer = lookUp("|marivelle|Program|Layer 1");
    ASSERT_EQ(layer->getNumChildren(), 4);
    // Known to exist from the count, but nothing is cached yet at index 1, and indices outside
    // 0..3 give nothing.
    EXPECT_FALSE(layer->getCachedChild(1));
    EXPECT_FALSE(layer->getCachedChild(-1));
    EXPECT_FALSE(layer->getCachedChild(4));

    const std::size_t before = objectCalls("GetDigest");
    EXPECT_FALSE(layer->getChild(-1));
    EXPECT_FALSE(layer->getChild(4));
    // Out-of-range indices are rejected without asking the instrument.
    EXPECT_EQ(objectCalls("GetDigest"), before);

    ObjectPtr voiceMode = layer->getChildByName("Voice Mode");
    ASSERT_TRUE(voiceMode);
    // Fetching by name stores the child in its slot, so the cached look-up now finds it.
    EXPECT_EQ(layer->getCachedChild(1).get(), voiceMode.get());
    EXPECT_EQ(voiceMode->getParent().get(), layer.get());
    EXPECT_EQ(layer->getChildIndex(voiceMode.get()), 1);
    // ".." goes up to the layer, then "Volume" names its child; the result is the layer's volume.
    ObjectPtr volume = voiceMode->getObjectAtRelativePath("..|Volume");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->getID(), ObjectId(Defaults::kLayer1VolumeId));
    // Path relative to the product: the names below it, joined by ": ".
    EXPECT_EQ(voiceMode->getDisplayPathRelativeTo(client->getObjectByPath("|marivelle").get()),
              "Program: Layer 1: Voice Mode");
}

} // namespace
} // namespace ObjectTest
