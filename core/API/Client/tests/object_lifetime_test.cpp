// How long proxies live: the last release deletes on the client thread, a
// released proxy leaves only its own directory entries, a session end or a
// destroyed client leaves held proxies harmless, and no stale registration
// or parent link survives a proxy.
#include "ObjectSessionFixture.h"

#include <thread>

namespace ObjectTest {
namespace {

using Lines = std::vector<std::string>;
using Pelmora::ObjectId;

// Notes the deletion of the objects it follows and the thread it came on.
class DeletionWatcher : public Pelmora::Object::Listener {
public:
    explicit DeletionWatcher(Pelmora::Client* owner)
        : client(owner)
    {
    }

    void objectDeleted(Pelmora::Object*) override
    {
        onClientThread = client != nullptr && client->isClientThread();
        thread = std::this_thread::get_id();
        deleted = true;
    }

    Pelmora::Client* client;
    std::atomic<bool> deleted{false};
    std::atomic<bool> onClientThread{false};
    std::thread::id thread;
};

class ObjectLifetimeTest : public ObjectSessionFixture {
protected:
    DeletionWatcher watcher{client.get()};
};

TEST_F(ObjectLifetimeTest, LastReleaseDeletesOnTheClientThread)
{
    ObjectPtr tune = lookUp("|System Preferences|Master Tune");
    tune->addListener(&watcher);
    ObjectPtr again = lookUp("|System Preferences|Master Tune");
    tune.reset();
    settle();
    EXPECT_FALSE(watcher.deleted);

    again.reset();
    ASSERT_TRUE(waitUntil([&] { return watcher.deleted.load(); }));
    EXPECT_TRUE(watcher.onClientThread);

    // Gone from the directory: the next look-up asks the instrument again.
    const std::size_t digests = objectCalls("GetDigest");
    EXPECT_TRUE(lookUp("|System Preferences|Master Tune"));
    EXPECT_EQ(objectCalls("GetDigest"), digests + 1);
}

TEST_F(ObjectLifetimeTest, ReleasedOlderProxyLeavesItsSuccessorsEntries)
{
    ObjectPtr layer = lookUp("|marivelle|Program|Layer 1");
    ObjectPtr older = lookUp("|marivelle|Program|Layer 1|Volume");
    // The layer is read anew in place: the proxies below it leave the
    // directory, and a look-up makes a successor under the same keys.
    objects().refreshChild(Defaults::kProgramId, 0);
    settle();
    ObjectPtr successor = lookUp("|marivelle|Program|Layer 1|Volume");
    ASSERT_NE(successor.get(), older.get());

    older.reset();
    settle();
    const std::size_t digests = objectCalls("GetDigest");
    EXPECT_EQ(client->getObjectByID(ObjectId(Defaults::kLayer1VolumeId)).get(), successor.get());
    EXPECT_EQ(client->getObjectByPath("|marivelle|Program|Layer 1|Volume").get(), successor.get());
    EXPECT_EQ(objectCalls("GetDigest"), digests);
}

TEST_F(ObjectLifetimeTest, InvalidatedProxyLeavesNoRegistrationBehind)
{
    ObjectPtr layer = lookUp("|marivelle|Program|Layer 1");
    Pelmora::Object* volume = layer->getChild(0).get();
    ASSERT_NE(volume, nullptr);
    volume->addListener(&watcher);
    // The child is read anew but the instrument does not answer its digest:
    // the proxy turns invalid while it is still registered.
    objects().knobs().setForcedResult("GetDigest", NebuProtocolMessage::RESULT_NO_OBJECT);
    objects().refreshChild(Defaults::kLayer1Id, 0);
    settle();
    EXPECT_FALSE(volume->isValid());
    objects().knobs().clearForcedResults();

    layer.reset();
    ASSERT_TRUE(waitUntil([&] { return watcher.deleted.load(); }));
    // A publication for the deleted proxy's id finds nobody (under the
    // address sanitizer a stale registration would show here).
    instrument.publish(Publications::objectValueChanged(Defaults::kLayer1VolumeId, Values::int32(3), "3"));
    settle();
}

TEST_F(ObjectLifetimeTest, RefreshedParentLeavesNoLinkInItsChildren)
{
    ObjectPtr program = lookUp("|marivelle|Program");
    ObjectPtr layer = program->getChild(0);
    ObjectPtr volume = layer->getChild(0);
    ASSERT_EQ(volume->getParent().get(), layer.get());
    layer->addListener(&watcher);
    objects().refreshChild(Defaults::kProgramId, 0);
    settle();
    // The layer dropped its slots when it was read anew.
    EXPECT_FALSE(volume->getParent());
    EXPECT_EQ(layer->getParent().get(), program.get());
    program.reset();
    layer.reset();
    ASSERT_TRUE(waitUntil([&] { return watcher.deleted.load(); }));
    EXPECT_FALSE(volume->getParent());
    volume.reset();
    settle();
}

// A proxy on its way to deletion, or deleted on the instrument, leaves
// alone the links of the children that a newer proxy of its object holds.
TEST_F(ObjectLifetimeTest, NewerProxyKeepsTheChildrenItTookOver)
{
    struct Case {
        const char* what;
        bool deletedFirst; // the instrument says the root is gone (20)
    };
    const Case cases[] = {{"released, looked up again before its deletion", false},
                          {"deleted, looked up again", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPtr root = lookUp("|");
        ObjectPtr product = root->getChildByName("marivelle");
        ASSERT_TRUE(product);
        ObjectPtr program = product->getChildByName("Program");
        ASSERT_TRUE(program);

        ObjectPtr newer;
        if (c.deletedFirst) {
            instrument.publish(Publications::objectDeleted(Defaults::kRootId));
            settle();
            newer = lookUp("|");
            ASSERT_TRUE(newer->getChildByName("marivelle"));
            root.reset();
        } else {
            holdClientThread();
            root.reset();
            newer = lookUp("|");
            ASSERT_TRUE(newer->getChildByName("marivelle"));
            letClientThreadGo();
        }
        // The old root has been deleted by now.
        settle();

        EXPECT_EQ(product->getParent().get(), newer.get());
        EXPECT_EQ(program->getParent().get(), product.get());
        expectSlotsNameTheirOwner(*newer);
        expectSlotsNameTheirOwner(*product);
        EXPECT_EQ(program->getObjectAtRelativePath("..|..").get(), newer.get());
    }
}

TEST_F(ObjectLifetimeTest, SessionEndLeavesHeldProxiesInvalidAndSilent)
{
    ObjectPtr brightness = lookUp("|System Preferences|Display Brightness");
    brightness->addListener(&watcher);
    RecordingObjectListener heard(*client);
    brightness->addListener(&heard);
    client->disconnect();

    EXPECT_FALSE(brightness->isValid());
    const std::size_t calls = instrument.requests().size();
    brightness->setValue(Pelmora::Variant(std::int32_t{3}), 0);
    EXPECT_EQ(brightness->getDebugString(), "");
    EXPECT_FALSE(brightness->getChild(0));
    EXPECT_EQ(instrument.requests().size(), calls);

    // A new session: the old proxy hears nothing of it and is not handed out.
    connectAndSubscribe(*client);
    client->addServerMessageListener(kMarkerId, &marker);
    ObjectPtr fresh = lookUp("|System Preferences|Display Brightness");
    EXPECT_NE(fresh.get(), brightness.get());
    objects().setValue(Defaults::kBrightnessId, Values::int32(2));
    settle();
    EXPECT_EQ(heard.lines(), Lines{});
    EXPECT_EQ(brightness->getValue().toInt(), 7);
    EXPECT_EQ(fresh->getValue().toInt(), 2);

    // With no client thread of its session left, its release deletes it at once.
    brightness.reset();
    EXPECT_TRUE(watcher.deleted);
    EXPECT_EQ(watcher.thread, std::this_thread::get_id());
}

TEST_F(ObjectLifetimeTest, ProxyOutlivesItsClient)
{
    ObjectPtr program = lookUp("|marivelle|Program");
    ObjectPtr layer = program->getChild(0);
    program->addListener(&watcher);
    watcher.client = nullptr;
    client.reset();

    EXPECT_FALSE(program->isValid());
    EXPECT_FALSE(program->getChild(1));
    EXPECT_FALSE(program->hasDynamicChildren());
    EXPECT_EQ(layer->getParent().get(), program.get());
    program.reset();
    EXPECT_TRUE(watcher.deleted);
    EXPECT_FALSE(layer->getParent());
}

} // namespace
} // namespace ObjectTest
