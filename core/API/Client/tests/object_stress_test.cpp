// Eight threads look proxies up, hold and release them, walk their children
// and follow them with listeners while the instrument changes values,
// renames, adds, replaces, rearranges and deletes objects. It must stay
// clean under the address and thread sanitizers, and the directory must
// agree with the instrument afterwards.
#include "ObjectSessionFixture.h"

#include <random>
#include <thread>

namespace ObjectTest {
namespace {

using Pelmora::ObjectId;

// Counts what it hears; shared by all threads, it outlives every proxy.
class CountingListener : public Pelmora::Object::Listener {
public:
    void objectValueChanged(Pelmora::Object* object) override
    {
        // Reading the value inside the callback makes the listener touch the proxy while it is
        // notifying, under the sanitizers.
        object->getValue();
        ++heard;
    }
    void objectRenamed(Pelmora::Object* object) override
    {
        object->getName();
        ++heard;
    }
    void childrenAdded(Pelmora::Object*, int, int) override { ++heard; }
    void childrenRemoved(Pelmora::Object*, int, int) override { ++heard; }
    void childChanged(Pelmora::Object*, int, Pelmora::Object*) override { ++heard; }
    void childrenRearranged(Pelmora::Object*, const std::vector<int>&) override { ++heard; }
    void objectDeleted(Pelmora::Object*) override { ++heard; }

    // Atomic because one listener is shared by every proxy that the threads subscribe it to.
    std::atomic<int> heard{0};
};

class ObjectStressTest : public ObjectSessionFixture {
protected:
    CountingListener listener;
};

TEST_F(ObjectStressTest, ManyThreadsLookUpHoldAndReleaseWhileTheTreeChanges)
{
    constexpr int kThreads = 8;
    constexpr int kLookUpsPerThread = 400;
    // Both names of Layer 2 are listed because the changer keeps switching them. Any look-up may
    // therefore miss, and an empty result is skipped.
    const std::vector<std::string> paths = {
        "|System Preferences|Display Brightness", "|marivelle|Program", "|marivelle|Program|Layer 1",
        "|marivelle|Program|Layer 2", "|marivelle|Program|Layer Two", "|marivelle|Program|Layer 2|Volume",
        "|marivelle|Program|Layer Two|Volume", "|marivelle|Steps", "|", Defaults::kVersionPath,
    };
    const std::vector<std::int64_t> ids = {Defaults::kLayer2Id, Defaults::kLayer2VolumeId, Defaults::kLayer1VolumeId,
                                           Defaults::kProgramId, Defaults::kStepsId, Defaults::kBrightnessId};

    std::atomic<bool> working{true};
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has a fixed seed of its own; thread 0 gets 1 and thread 1 gets 7920.
            std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
            std::vector<ObjectPtr> held;
            for (int i = 0; i < kLookUpsPerThread; ++i) {
                // One look-up in three goes by ID, the rest by path.
                ObjectPtr object = random() % 3 == 0
                    ? client->getObjectByID(ObjectId(ids[random() % ids.size()]))
                    : client->getObjectByPath(paths[random() % paths.size()]);
                if (object) {
                    ++found;
                    object->getValue();
                    object->getFullPath();
                    if (random() % 4 == 0 && object->getNumChildren() > 0)
                        held.push_back(object->getChild(static_cast<int>(random() % 4) - 1));
                    if (random() % 5 == 0) {
                        object->addListener(&listener);
                        object->removeListener(&listener);
                    }
                    // One object in six keeps the listener until the proxy goes. This relies on
                    // the fixture's listener outliving the proxies.
                    if (random() % 6 == 0)
                        object->addListener(&listener);
                    held.push_back(object);
                }
                // Release some, oldest or newest.
                while (held.size() > 6)
                    held.erase(random() % 2 == 0 ? held.begin() : held.end() - 1);
            }
        });
    }

    std::thread changer([&] {
        Pelmora::Simulator::ObjectNode extra;
        extra.name = "Extra";
        const std::vector<std::vector<std::int32_t>> orders = {{1, 0, 3, 2}, {3, 2, 1, 0}, {0, 1, 2, 3}};
        // Each round makes every kind of change once and sleeps 2 ms. It repeats until working is
        // cleared.
        for (int round = 0; working; ++round) {
            objects().setValue(Defaults::kBrightnessId, Values::int32(round % 11));
            objects().renameObject(Defaults::kLayer2Id, round % 2 == 0 ? "Layer Two" : "Layer 2");
            // The Extra child is added and deleted in the same round, so Layer 2 ends each round
            // with its starting children.
            const std::int64_t added = objects().addObject(Defaults::kLayer2Id, extra, 0);
            objects().rearrangeChildren(Defaults::kLayer1Id, orders[static_cast<std::size_t>(round) % orders.size()]);
            objects().refreshChild(Defaults::kProgramId, 1);
            objects().deleteObject(added);
            Pelmora::Simulator::ObjectNode steps;
            steps.name = "Steps";
            steps.value = Values::int32(round);
            steps.valueDescriptorId = Defaults::kStepsDescriptorId;
            // Slot 2 of the product gets a fresh Steps node each round, whose value is the round
            // number.
            objects().replaceChild(Defaults::kProductId, 2, steps);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    for (auto& thread : threads)
        thread.join();
    // working is cleared only after every worker has joined, so changes run through all the
    // look-ups.
    working = false;
    changer.join();
    // settle delivers the last publications before the directory is compared with the instrument.
    settle();
    EXPECT_GT(found.load(), 0);

    // Afterwards every look-up agrees with the instrument.
    for (const std::string& path : {std::string("|marivelle|Program|Layer 1|Volume"),
                                    objects().fullPath(Defaults::kLayer2VolumeId), std::string("|marivelle|Steps")}) {
        SCOPED_TRACE(path);
        ObjectPtr object = client->getObjectByPath(path);
        ASSERT_TRUE(object);
        EXPECT_TRUE(object->isValid());
        EXPECT_EQ(object->getFullPath(), path);
        // The proxy's ID must equal the one the instrument gives for the same path.
        EXPECT_EQ(object->getID(), ObjectId(*objects().idOf(path)));
    }
    ObjectPtr layer2 = client->getObjectByID(ObjectId(Defaults::kLayer2Id));
    ASSERT_TRUE(layer2);
    EXPECT_EQ(layer2->getFullPath(), objects().fullPath(Defaults::kLayer2Id));
}

} // namespace
} // namespace ObjectTest
