#pragma once

// Plumbing of the object tests: a connected client of the simulated
// instrument, its object service, a way to wait until every publication made
// so far has been handled, and a listener that records what objects tell.

#include "SessionFixture.h"

#include "API/Client/Object.h"
#include "API/Client/ServerMessageListener.h"
#include "API/Message/ServerMessages.pb.h"

#include "simulator/DefaultObjects.h"
#include "simulator/ObjectPublications.h"
#include "simulator/SimulatedObjectService.h"
#include "simulator/SimulatedParameterDescriptorService.h"
#include "simulator/SimulatedUndoService.h"
#include "simulator/Values.h"

#include <atomic>
#include <string>
#include <vector>

namespace ObjectTest {

using namespace SessionTest;
namespace Defaults = Pelmora::Simulator::DefaultObjects;
namespace Publications = Pelmora::Simulator::Publications;
namespace Values = Pelmora::Simulator::Values;
using ObjectPtr = boost::intrusive_ptr<Pelmora::Object>;

// Writes one line per notification: "<what> <name>" and the arguments, and
// notes whether each came on the client thread.
class RecordingObjectListener : public Pelmora::Object::Listener {
public:
    explicit RecordingObjectListener(Pelmora::Client& owner)
        : client(owner)
    {
    }

    void objectDeleted(Pelmora::Object*) override { record("deleted"); }
    void objectEnablementChanged(Pelmora::Object* o) override { record(std::string("enabled ") + (o->isEnabled() ? "1" : "0")); }
    void objectRenamed(Pelmora::Object* o) override { record("renamed " + o->getName()); }
    void objectValueAboutToChange(Pelmora::Object* o) override { record("valueAboutToChange " + o->getValue().toString()); }
    void objectValueChanged(Pelmora::Object* o) override { record("valueChanged " + o->getValue().toString()); }
    void objectValueDescriptorReassigned(Pelmora::Object*) override { record("descriptorReassigned"); }
    void objectInfoChanged(Pelmora::Object*) override { record("infoChanged"); }
    void objectDatabaseIdChanged(Pelmora::Object* o) override { record("databaseIdChanged " + std::to_string(o->getDatabaseRowId())); }
    void childChanged(Pelmora::Object*, int index, Pelmora::Object* child) override
    {
        record("childChanged " + std::to_string(index) + " " + (child ? child->getName() : std::string("-")));
    }
    void childrenAdded(Pelmora::Object*, int start, int count) override
    {
        record("childrenAdded " + std::to_string(start) + " " + std::to_string(count));
    }
    void childrenRemoved(Pelmora::Object*, int start, int count) override
    {
        record("childrenRemoved " + std::to_string(start) + " " + std::to_string(count));
    }
    void childrenRearranged(Pelmora::Object*, const std::vector<int>& order) override
    {
        std::string text = "childrenRearranged";
        for (int position : order)
            text += " " + std::to_string(position);
        record(text);
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();
    }

    bool allOnClientThread() const { return offClientThread == 0; }

private:
    void record(const std::string& line)
    {
        if (!client.isClientThread())
            ++offClientThread;
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(line);
    }

    Pelmora::Client& client;
    mutable std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<int> offClientThread{0};
};

// Counts the publications of one marker id: once a marker published after
// some publications has been dispatched, so have they.
class MarkerListener : public Pelmora::ServerMessageListener {
public:
    void handleServerMessage(const NebuProtocolMessage::ServerPublishMessage&) override { ++count; }
    std::atomic<int> count{0};
};

// Holds the client thread inside a publication of its own id until the test
// lets it go: meanwhile nothing is dispatched, and nothing released is
// deleted.
class ClientThreadHold : public Pelmora::ServerMessageListener {
public:
    void handleServerMessage(const NebuProtocolMessage::ServerPublishMessage&) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait_for(lock, kGenerousWait, [&] { return released; });
        holding = false;
        released = false;
    }

    bool waitUntilHolding()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kGenerousWait, [&] { return holding; });
    }

    void letGo()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;  // guarded by mutex
    bool released = false; // guarded by mutex
};

class ObjectSessionFixture : public SessionFixture {
protected:
    static constexpr std::int64_t kMarkerId = 0x7777;
    static constexpr std::int64_t kHoldId = 0x7778;

    void SetUp() override
    {
        SessionFixture::SetUp();
        connectAndSubscribe(*client);
        client->addServerMessageListener(kMarkerId, &marker);
        client->addServerMessageListener(kHoldId, &hold);
    }

    // Keeps the client thread from dispatching and deleting until
    // letClientThreadGo.
    void holdClientThread()
    {
        instrument.publish(Publications::objectEnablementChanged(kHoldId, true));
        ASSERT_TRUE(hold.waitUntilHolding());
    }

    void letClientThreadGo() { hold.letGo(); }

    Pelmora::Simulator::SimulatedObjectService& objects()
    {
        return *instrument.findService<Pelmora::Simulator::SimulatedObjectService>();
    }

    Pelmora::Simulator::SimulatedParameterDescriptorService& descriptors()
    {
        return *instrument.findService<Pelmora::Simulator::SimulatedParameterDescriptorService>();
    }

    Pelmora::Simulator::SimulatedUndoService& undoHistories()
    {
        return *instrument.findService<Pelmora::Simulator::SimulatedUndoService>();
    }

    std::size_t objectCalls(const char* method) { return instrument.requestCount("ObjectService", method); }

    // Waits until everything published so far has been dispatched, and the
    // client thread has deleted what was released before this call.
    void settle()
    {
        const int before = marker.count.load();
        instrument.publish(Publications::objectEnablementChanged(kMarkerId, true));
        ASSERT_TRUE(waitUntil([&] { return marker.count.load() > before; }));
        // One more step: deletions queued during the marker's step are done
        // after the next poll step.
        const int after = marker.count.load();
        instrument.publish(Publications::objectEnablementChanged(kMarkerId, true));
        ASSERT_TRUE(waitUntil([&] { return marker.count.load() > after; }));
    }

    // The ids of the children, each fetched; the null id for one that
    // cannot be had.
    std::vector<Pelmora::ObjectId> childIds(Pelmora::Object& parent)
    {
        std::vector<Pelmora::ObjectId> ids;
        for (int i = 0; i < parent.getNumChildren(); ++i) {
            ObjectPtr child = parent.getChild(i);
            ids.push_back(child ? child->getID() : Pelmora::ObjectId());
        }
        return ids;
    }

    ObjectPtr lookUp(const std::string& path)
    {
        ObjectPtr object = client->getObjectByPath(path);
        EXPECT_TRUE(object) << path;
        return object;
    }

    // Every child that a slot of the object holds names the object as its
    // parent.
    static void expectSlotsNameTheirOwner(Pelmora::Object& owner)
    {
        for (int i = 0; i < owner.getNumChildren(); ++i) {
            ObjectPtr child = owner.getCachedChild(i);
            if (child) {
                EXPECT_EQ(child->getParent().get(), &owner) << owner.getFullPath() << " slot " << i;
            }
        }
    }

    MarkerListener marker;
    ClientThreadHold hold;
};

} // namespace ObjectTest
