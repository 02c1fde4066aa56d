// Removing a listener while the client thread is inside its call: the
// removal returns only once that call has returned, so the caller may
// destroy the listener right away. Each notifier is driven by a publication
// of the simulated instrument.
#include "ObjectSessionFixture.h"

#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/RemoteUndoManager.h"

#include "simulator/Publications.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace ObjectTest {
namespace {

// How long a listener's call stays inside once it has been entered, unless
// the remover returns first. A removal that does not wait returns within
// this time by far; one that waits returns only after it.
constexpr auto kHeldCall = std::chrono::milliseconds(1000);

// Outlives the listeners: where their calls and the remover meet.
class CallGate {
public:
    // In the listener's call: tells the test, then stays until the remover
    // has returned (or the hold has passed).
    void hold()
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, kHeldCall, [this] { return removerReturned; });
    }

    void leave()
    {
        std::lock_guard<std::mutex> lock(mutex);
        callReturned = true;
    }

    bool waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kGenerousWait, [this] { return entered; });
    }

    bool hasCallReturned()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return callReturned;
    }

    void releaseCall()
    {
        std::lock_guard<std::mutex> lock(mutex);
        removerReturned = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;         // guarded by mutex
    bool removerReturned = false; // guarded by mutex
    bool callReturned = false;    // guarded by mutex
};

// One listener for the five notifiers. Its call writes to the listener
// after the hold: a listener destroyed meanwhile is used after its end.
class HeldListener : public Pelmora::ChangeBroadcaster::Listener,
                     public Pelmora::Object::Listener,
                     public Pelmora::ParameterDescriptor::Listener,
                     public Pelmora::RemotePerformanceMixerFeedback::Listener,
                     public Pelmora::SoundLibraryBase::Listener {
public:
    explicit HeldListener(CallGate& callGate)
        : gate(callGate)
    {
    }

    void broadcasterChanged(Pelmora::ChangeBroadcaster*) override { held(); }
    void objectValueChanged(Pelmora::Object*) override { held(); }
    void descriptorChanged(Pelmora::ParameterDescriptor*) override { held(); }
    void performanceMixerFeedbackChanged(const std::vector<std::int64_t>&) override { held(); }
    void soundsAdded(Pelmora::SoundLibraryBase*, const Pelmora::SparseSet<long long>&) override { held(); }
    void collectionsAdded(Pelmora::SoundLibraryBase*, const Pelmora::SoundLibraryBase::CollectionNames&) override {}
    void collectionsRemoved(Pelmora::SoundLibraryBase*, const Pelmora::SoundLibraryBase::CollectionNames&) override {}
    void soundsRemoved(Pelmora::SoundLibraryBase*, const Pelmora::SparseSet<long long>&) override {}
    void soundsChanged(Pelmora::SoundLibraryBase*, const Pelmora::SparseSet<long long>&) override {}
    void collectionPreloadChanged(Pelmora::SoundLibraryBase*, const Poco::UUID&, bool) override {}
    void soundLibraryDeleted(Pelmora::SoundLibraryBase*) override {}

private:
    void held()
    {
        gate.hold();
        ++calls;
        gate.leave();
    }

    CallGate& gate;
    int calls = 0; // client thread only
};

using ListenerRemovalTest = ObjectSessionFixture;

TEST_F(ListenerRemovalTest, RemovalWaitsForTheListenersRunningCall)
{
    const ObjectPtr volume = lookUp("|marivelle|Program|Layer 1|Volume");
    ASSERT_TRUE(volume);
    const auto descriptor = volume->getValueDescriptor();
    const auto undo = Pelmora::RemoteUndoManager::getOrCreate(client.get(), Defaults::kProgramUndoManagerId);
    Pelmora::RemotePerformanceMixerFeedback* const mixer = client->getMixerFeedback();
    ASSERT_NE(mixer, nullptr);
    Pelmora::RemoteSoundLibrary* const library = client->getSoundLibrary();
    ASSERT_NE(library, nullptr);

    struct Case {
        const char* notifier;
        std::function<void(HeldListener*)> add;
        std::function<void(HeldListener*)> remove;
        NebuProtocolMessage::ServerPublishMessage publication;
    };
    const Case cases[] = {
        {"undo manager", [&](HeldListener* l) { undo->addChangeListener(l); },
         [&](HeldListener* l) { undo->removeChangeListener(l); },
         Publications::undoStatusChanged(Defaults::kProgramUndoManagerId, NebuProtocolMessage::UndoStatus())},
        {"mixer feedback", [&](HeldListener* l) { mixer->addListener(l); },
         [&](HeldListener* l) { mixer->removeListener(l); }, Publications::performanceMixerFeedback({5})},
        {"parameter descriptor", [&](HeldListener* l) { descriptor->addListener(l); },
         [&](HeldListener* l) { descriptor->removeListener(l); },
         Publications::parameterDescriptorChanged(Defaults::kVolumeDescriptorId)},
        {"object", [&](HeldListener* l) { volume->addListener(l); },
         [&](HeldListener* l) { volume->removeListener(l); },
         Publications::objectValueChanged(Defaults::kLayer1VolumeId, Values::int32(3), "3")},
        {"sound library", [&](HeldListener* l) { library->addListener(l); },
         [&](HeldListener* l) { library->removeListener(l); }, Publications::soundsAdded({10, 20})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notifier);
        CallGate gate;
        auto listener = std::make_unique<HeldListener>(gate);
        c.add(listener.get());
        instrument.publish(c.publication);
        ASSERT_TRUE(gate.waitUntilEntered());

        c.remove(listener.get());
        const bool callReturned = gate.hasCallReturned();
        listener.reset();
        gate.releaseCall();
        EXPECT_TRUE(callReturned);
        // The client thread has left the call before the next case begins.
        settle();
    }
}

} // namespace
} // namespace ObjectTest
