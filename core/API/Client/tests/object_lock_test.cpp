// No lock of an object is held while it waits for the instrument or while
// its listeners run, and the session end's listeners may take and release
// proxies on other threads: each case lets another thread use the object at
// that moment and checks that it got through.
#include "ObjectSessionFixture.h"

#include <future>

namespace ObjectTest {
namespace {

using Pelmora::ObjectId;

// Runs uses of the objects on other threads and tells whether each ended
// within the bound; a use blocked by a lock held by the caller would not.
// The threads are joined only at the end, so that a use that waits for the
// caller's lock fails its check instead of hanging the caller.
class Prober {
public:
    ~Prober() { joinAll(); }

    bool getsThrough(std::function<void()> use)
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ended = done->get_future();
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.emplace_back([use = std::move(use), done] {
                use();
                done->set_value();
            });
        }
        return ended.wait_for(kGenerousWait / 4) == std::future_status::ready;
    }

    void joinAll()
    {
        std::vector<std::thread> started;
        {
            std::lock_guard<std::mutex> lock(mutex);
            started.swap(threads);
        }
        for (auto& thread : started)
            thread.join();
    }

private:
    std::mutex mutex;
    std::vector<std::thread> threads; // guarded by mutex
};

// While told of a change, uses the object from another thread.
class ProbingListener : public Pelmora::Object::Listener {
public:
    Prober prober;

    void objectValueChanged(Pelmora::Object* o) override { probe(o, "valueChanged"); }
    void objectValueDescriptorReassigned(Pelmora::Object* o) override { probe(o, "descriptorReassigned"); }
    void objectInfoChanged(Pelmora::Object* o) override { probe(o, "infoChanged"); }
    void objectDatabaseIdChanged(Pelmora::Object* o) override { probe(o, "databaseIdChanged"); }
    void objectRenamed(Pelmora::Object* o) override { probe(o, "renamed"); }
    void childChanged(Pelmora::Object* o, int, Pelmora::Object*) override { probe(o, "childChanged"); }
    void childrenRearranged(Pelmora::Object* o, const std::vector<int>&) override { probe(o, "childrenRearranged"); }

    std::vector<std::string> blocked() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stuck;
    }

private:
    void probe(Pelmora::Object* object, const char* what)
    {
        const bool through = prober.getsThrough([object] {
            object->getName();
            object->getValue();
            object->getNumChildren();
            object->getCachedChild(0);
            object->getParent();
            object->getObjectInfo();
            object->getValueDescriptor();
        });
        if (through)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        stuck.push_back(what);
    }

    mutable std::mutex mutex;
    std::vector<std::string> stuck;
};

class ObjectLockTest : public ObjectSessionFixture {
protected:
    ProbingListener probe;
};

TEST_F(ObjectLockTest, ListenersAreToldWithNoLockOfTheObjectHeld)
{
    ObjectPtr layer = lookUp("|marivelle|Program|Layer 1");
    ObjectPtr program = lookUp("|marivelle|Program");
    ObjectPtr volume = program->getChild(0)->getChild(0);
    for (Pelmora::Object* object : {layer.get(), program.get(), volume.get()})
        object->addListener(&probe);

    objects().setValue(Defaults::kLayer1VolumeId, Values::int32(50));
    objects().reassignDescriptor(Defaults::kLayer1VolumeId, Defaults::kBrightnessDescriptorId);
    objects().setObjectInfo(Defaults::kProgramId, NebuProtocolMessage::ObjectInfo());
    objects().setDatabaseIds(Defaults::kProgramId, Defaults::uuidFor(5), 5, std::string(), 0);
    objects().renameObject(Defaults::kLayer1Id, "First Layer");
    objects().refreshChild(Defaults::kProgramId, 1);
    objects().rearrangeChildren(Defaults::kLayer1Id, {1, 0, 2, 3});
    settle();
    probe.prober.joinAll();
    EXPECT_EQ(probe.blocked(), std::vector<std::string>{});
}

TEST_F(ObjectLockTest, NoLockIsHeldWhileWaitingForTheInstrument)
{
    ObjectPtr layer = lookUp("|marivelle|Program|Layer 1");
    ObjectPtr target = lookUp("|marivelle|Program|Layer 1|Modulation Target");
    struct Case {
        const char* what;
        std::function<void()> call;
        std::function<void()> meanwhile;
    };
    const std::vector<Case> cases = {
        {"a child fetched", [&] { layer->getChild(2); },
         [&] {
             layer->getNumChildren();
             layer->getCachedChild(0);
         }},
        {"a reference resolved", [&] { target->resolveReference(); },
         [&] {
             target->getName();
             target->getValueDescriptor();
         }},
    };
    instrument.setReplyDelay("ObjectService", "GetDigest", std::chrono::milliseconds(1500));
    Prober prober;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> callDone{false};
        const std::size_t digests = objectCalls("GetDigest");
        std::thread caller([&] {
            c.call();
            callDone = true;
        });
        ASSERT_TRUE(instrument.waitForRequests("ObjectService", "GetDigest", digests + 1, kGenerousWait));
        std::atomic<bool> usedDuringCall{false};
        EXPECT_TRUE(prober.getsThrough([&] {
            c.meanwhile();
            usedDuringCall = !callDone;
        }));
        caller.join();
        prober.joinAll();
        EXPECT_TRUE(usedDuringCall);
    }
}

TEST_F(ObjectLockTest, SessionEndListenersMayReleaseAndTakeProxiesOnOtherThreads)
{
    struct Releaser : Pelmora::Client::ConnectionListener {
        void clientConnected(Pelmora::Client*) override {}
        void clientAboutToDisconnect(Pelmora::Client*) override
        {
            released = prober.getsThrough([this] { first.reset(); });
        }
        void clientDisconnected(Pelmora::Client*) override
        {
            taken = prober.getsThrough([this] {
                ObjectPtr copy = second;
                second.reset();
            });
        }
        ObjectPtr first;
        ObjectPtr second;
        bool released = false;
        bool taken = false;
        Prober prober;
    } releaser;
    releaser.first = lookUp("|System Preferences|Display Brightness");
    releaser.second = lookUp("|marivelle|Program");
    client->addConnectionListener(&releaser);
    client->disconnect();
    client->removeConnectionListener(&releaser);
    releaser.prober.joinAll();
    EXPECT_TRUE(releaser.released);
    EXPECT_TRUE(releaser.taken);
}

} // namespace
} // namespace ObjectTest
