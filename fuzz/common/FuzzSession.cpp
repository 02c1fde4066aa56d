/*
 * Keeps one client session with the simulated instrument alive across fuzz inputs, and feeds the
 * client publications from the harness's own PUB socket instead of from the instrument. publish
 * sends an input's frames, then a numbered marker. handleServerMessage runs on the client thread
 * and records the marker's number, so publish can wait until the frames ahead of it were taken off
 * the stream. A heartbeat thread sends a ping frame every 50 ms. Proxies and their Readers
 * listeners are attached after each connect and released before each disconnect. markerMutex
 * guards the counters and session flags shared by the fuzzing, client and heartbeat threads, and
 * publisherMutex serializes the sends on the one socket.
 */
#include "FuzzSession.h"

#include "API/Client/Object.h"
#include "API/Client/RemoteParameterDescriptor.h"
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/RemoteUndoManager.h"
#include "API/Client/ZmqContext.h"
#include "API/Message/ServerMessages.pb.h"
#include "Frames.h"
#include "InstrumentTransport.h"
#include "KeptAcrossInputs.h"
#include "simulator/DefaultObjects.h"
#include "simulator/DefaultServices.h"
#include "simulator/Instrument.h"

#include <zmq.hpp>

#include <chrono>

namespace PelmoraFuzz {

namespace {

using namespace std::chrono_literals;
namespace Defaults = Pelmora::Simulator::DefaultObjects;

// ensureSession passes this to connect as the client's publication endpoint, so the client
// subscribes to the harness's socket bound here.
constexpr const char* kPublicationEndpoint = "inproc://pelmora-fuzz-publications";
// Faster than the client's silence rule, slow enough to cost nothing.
constexpr auto kHeartbeatInterval = 50ms;
// An input's publications are handled in microseconds; a bound only for a
// client thread that hangs, which is then a finding (libFuzzer's time-out).
constexpr auto kMarkerWait = 20s;

// A client of the simulated instrument's vendor, with deadlines that a
// loaded machine meets.
class FuzzClient : public Pelmora::Client {
public:
    FuzzClient() { setDefaultTimeout(20000); }
    const char* getVendorName() override { return "Pelmora Development"; }
    int getProtocolVersion() override { return 1; }
};

// Undo managers whose proxies attachProxies makes, and listens to, on every connect.
const std::int64_t kUndoManagerIds[] = {Defaults::kSystemUndoManagerId, Defaults::kProgramUndoManagerId};
// Fetched together in one fetchDescriptors call on every connect.
const std::int64_t kDescriptorIds[] = {
    Defaults::kVersionDescriptorId,     Defaults::kBrightnessDescriptorId, Defaults::kVolumeDescriptorId,
    Defaults::kVoiceModeDescriptorId,   Defaults::kMasterTuneDescriptorId, Defaults::kTargetDescriptorId,
    Defaults::kArpeggiatorDescriptorId, Defaults::kStepsDescriptorId,
};
// Looked up one by one on every connect; a path for which getObjectByPath returns nothing is
// skipped.
const char* const kObjectPaths[] = {
    "|",
    Defaults::kVersionPath,
    "|marivelle|Program",
    "|marivelle|Program|Layer 1",
    "|marivelle|Program|Layer 1|Volume",
    "|marivelle|Program|Layer 1|Modulation Target",
    "|marivelle|Steps",
};

} // namespace

// Listeners that read what every notification says changed, as an
// application's would, so that what a publication put there is used.
class FuzzSession::Readers : public Pelmora::SoundLibraryBase::Listener,
                             public Pelmora::RemotePerformanceMixerFeedback::Listener,
                             public Pelmora::ChangeBroadcaster::Listener,
                             public Pelmora::ParameterDescriptor::Listener,
                             public Pelmora::Object::Listener {
public:
    // Added and removed collections are read the same way: each name and UUID, then the library's
    // whole collection list.
    void collectionsAdded(Pelmora::SoundLibraryBase* library, const Pelmora::SoundLibraryBase::CollectionNames& names) override
    {
        read(library, names);
    }
    void collectionsRemoved(Pelmora::SoundLibraryBase* library, const Pelmora::SoundLibraryBase::CollectionNames& names) override
    {
        read(library, names);
    }
    // Row sets are only counted.
    void soundsAdded(Pelmora::SoundLibraryBase*, const Pelmora::SparseSet<long long>& rows) override { read(rows); }
    void soundsRemoved(Pelmora::SoundLibraryBase*, const Pelmora::SparseSet<long long>& rows) override { read(rows); }
    void soundsChanged(Pelmora::SoundLibraryBase*, const Pelmora::SparseSet<long long>& rows) override { read(rows); }
    // The lookup itself is the read; the entry it fills is discarded.
    void collectionPreloadChanged(Pelmora::SoundLibraryBase* library, const Poco::UUID& collection, bool) override
    {
        Pelmora::SoundLibraryBase::CollectionEntry entry;
        library->findCollection(collection, entry);
    }
    void soundLibraryDeleted(Pelmora::SoundLibraryBase*) override {}

    void performanceMixerFeedbackChanged(const std::vector<std::int64_t>& ids) override { sink += ids.size(); }

    void broadcasterChanged(Pelmora::ChangeBroadcaster* broadcaster) override
    {
        // Any ChangeBroadcaster may call here; only undo managers are read, and other broadcasters
        // are ignored.
        auto* manager = dynamic_cast<Pelmora::UndoManagerBase*>(broadcaster);
        if (manager == nullptr)
            return;
        // Each bool adds 0 or 1.
        sink += manager->canUndo() + manager->canRedo() + manager->isDirty();
        sink += manager->getUndoDescription().size() + manager->getRedoDescription().size();
    }

    void descriptorChanged(Pelmora::ParameterDescriptor* descriptor) override
    {
        // Only what the proxy holds: questions that call the instrument would
        // block the client thread on it.
        sink += static_cast<std::size_t>(descriptor->getMinimum()) + static_cast<std::size_t>(descriptor->getMaximum())
                + static_cast<std::size_t>(descriptor->getType());
        // The value group names are converted to std::string only to take their length.
        for (int i = 0; i < descriptor->getNumValueGroups(); ++i)
            sink += std::string(descriptor->getValueGroupName(i)).size();
    }

    void objectRenamed(Pelmora::Object* object) override { sink += object->getFullPath().size(); }
    void objectValueChanged(Pelmora::Object* object) override { sink += object->getValue().toString().size(); }
    void objectInfoChanged(Pelmora::Object* object) override { sink += object->getUuid().version(); }
    // Every kind of child event re-reads the name of each current child, whatever indices the
    // event carried.
    void childrenAdded(Pelmora::Object* object, int, int) override { readChildren(object); }
    void childrenRemoved(Pelmora::Object* object, int, int) override { readChildren(object); }
    void childrenRearranged(Pelmora::Object* object, const std::vector<int>&) override { readChildren(object); }
    void childChanged(Pelmora::Object* object, int, Pelmora::Object*) override { readChildren(object); }

    // Accumulates lengths and counts so that every read feeds a value that is kept.
    std::size_t sink = 0;

private:
    void read(Pelmora::SoundLibraryBase* library, const Pelmora::SoundLibraryBase::CollectionNames& names)
    {
        for (const auto& [uuid, name] : names)
            sink += name.size() + uuid.version();
        sink += library->getCollections().size();
    }
    void read(const Pelmora::SparseSet<long long>& rows) { sink += static_cast<std::size_t>(rows.size()); }
    // getChild may yield nothing for an index; such children are skipped.
    void readChildren(Pelmora::Object* object)
    {
        for (int i = 0; i < object->getNumChildren(); ++i)
            if (auto child = object->getChild(i))
                sink += child->getName().size();
    }
};

// Made on the first call and kept until tearDown.
FuzzSession& FuzzSession::get()
{
    return KeptAcrossInputs<FuzzSession>::get();
}

// Runs the destructor; a later get builds a new session, instrument and client.
void FuzzSession::tearDown()
{
    KeptAcrossInputs<FuzzSession>::end();
}

// sessionEnded starts true, so the first ensureSession connects.
FuzzSession::FuzzSession()
    : simulator(std::make_unique<Pelmora::Simulator::Instrument>(Pelmora::API::ZmqContext::getContext()))
    , sessionClient(std::make_unique<FuzzClient>())
    , readers(std::make_unique<Readers>())
{
    // Services are installed before the instrument starts serving.
    Pelmora::Simulator::installDefaultServices(*simulator);
    // On the client's context, so that calls reach it over inproc.
    startInstrument(*simulator, "pelmora-fuzz-instrument");
    // The socket lives on the same ZeroMQ context as the client, which is required for an inproc
    // endpoint to connect.
    publisher = std::make_unique<zmq::socket_t>(Pelmora::API::ZmqContext::getContext(), zmq::socket_type::pub);
    // With linger 0, closing the socket drops unsent frames instead of blocking the destructor.
    publisher->set(zmq::sockopt::linger, 0);
    publisher->bind(kPublicationEndpoint);
    // The thread sends pings through sendFrame, so the socket must exist first.
    heartbeatThread = std::thread([this] { heartbeat(); });
    // Registered last, once every member the callbacks touch exists.
    sessionClient->addConnectionListener(this);
}

FuzzSession::~FuzzSession()
{
    {
        // stopping is set under the lock, so the heartbeat's and publish's predicates cannot check
        // it just before it changes and then sleep through the notify.
        std::lock_guard<std::mutex> lock(markerMutex);
        stopping = true;
    }
    markerChanged.notify_all();
    // The join comes before any teardown, so the thread never sends on a socket being destroyed.
    heartbeatThread.join();
    // Listeners are removed while the client and its proxies still exist.
    releaseProxies();
    sessionClient->disconnect();
    sessionClient->removeConnectionListener(this);
    // The client is destroyed before the publisher and the instrument it talks to.
    sessionClient.reset();
    {
        std::lock_guard<std::mutex> lock(publisherMutex);
        publisher.reset();
    }
    // The instrument stops last, after nothing can call it.
    simulator->stop();
}

// Returns at once while a session runs. Otherwise it drops the old proxies, disconnects, connects
// again and attaches new proxies. It then probes with empty publishes until a marker comes back.
bool FuzzSession::ensureSession()
{
    {
        std::lock_guard<std::mutex> lock(markerMutex);
        if (!sessionEnded)
            return true;
    }
    // Old proxies are released first, so their listeners do not stay on objects from the ended
    // session.
    releaseProxies();
    sessionClient->disconnect();
    // Kept, the instrument's record of every request would grow with each
    // session an input ends.
    simulator->clearRequests();
    // A failed connect leaves sessionEnded true, so the next input tries again.
    if (sessionClient->connect("fuzz", simulator->rpcEndpoint(), kPublicationEndpoint, "") != 0)
        return false;
    attachProxies();
    // The subscription joins in the background: the first marker through
    // shows it live.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        // An empty publish sends only a marker. While markersSeen is 0 it waits at most 1 ms, so
        // 2000 attempts last about two seconds plus send time. For example, if the subscription
        // joins during the third attempt, marker 3 is echoed, markersSeen becomes 3, and the loop
        // stops.
        publish({});
        std::lock_guard<std::mutex> lock(markerMutex);
        if (markersSeen > 0 || sessionEnded)
            break;
    }
    std::lock_guard<std::mutex> lock(markerMutex);
    // Returns true unless the session ended, even if no probe marker arrived.
    return !sessionEnded;
}

void FuzzSession::attachProxies()
{
    Pelmora::Client* client = sessionClient.get();
    // Registered before the probes in ensureSession, so their markers reach handleServerMessage.
    client->addServerMessageListener(Pelmora::ObjectId(kMarkerId), this);
    for (std::int64_t id : kUndoManagerIds) {
        undoManagers.push_back(Pelmora::RemoteUndoManager::getOrCreate(client, id));
        undoManagers.back()->addChangeListener(readers.get());
    }
    // fetchDescriptors takes a vector of ids, and it fills the descriptors member.
    std::vector<std::int64_t> ids(std::begin(kDescriptorIds), std::end(kDescriptorIds));
    Pelmora::RemoteParameterDescriptor::fetchDescriptors(client, ids, descriptors);
    for (const auto& descriptor : descriptors)
        descriptor->addListener(readers.get());
    for (const char* path : kObjectPaths) {
        if (auto object = client->getObjectByPath(path)) {
            object->addListener(readers.get());
            objects.push_back(std::move(object));
        }
    }
}

// Undoes attachProxies in reverse and drops the harness's references; with empty vectors it does
// nothing.
void FuzzSession::releaseProxies()
{
    for (const auto& object : objects)
        object->removeListener(readers.get());
    objects.clear();
    for (const auto& descriptor : descriptors)
        descriptor->removeListener(readers.get());
    descriptors.clear();
    for (const auto& manager : undoManagers)
        manager->removeChangeListener(readers.get());
    undoManagers.clear();
}

// Resets the counters, so marker numbering starts again at 1 for each session.
void FuzzSession::clientConnected(Pelmora::Client* client)
{
    {
        std::lock_guard<std::mutex> lock(markerMutex);
        sessionEnded = false;
        markersSeen = 0;
        markersSent = 0;
    }
    // The sound library and mixer feedback belong to the connection and may be absent, so each is
    // checked.
    if (auto* library = client->getSoundLibrary())
        library->addListener(readers.get());
    if (auto* feedback = client->getMixerFeedback())
        feedback->addListener(readers.get());
}

// Listeners are removed while the client still holds these objects.
void FuzzSession::clientAboutToDisconnect(Pelmora::Client* client)
{
    if (auto* library = client->getSoundLibrary())
        library->removeListener(readers.get());
    if (auto* feedback = client->getMixerFeedback())
        feedback->removeListener(readers.get());
}

void FuzzSession::clientDisconnected(Pelmora::Client*)
{
    {
        std::lock_guard<std::mutex> lock(markerMutex);
        sessionEnded = true;
    }
    // Wakes a publish waiting on a marker, so it returns instead of waiting up to 20 s.
    markerChanged.notify_all();
}

// The marker's number rides in the value_descriptor_id of a descriptor-reassigned message. Only
// the number equal to the latest one sent counts, so a stale marker is dropped. For example, with
// markersSent at 5, an arriving 4 is ignored and an arriving 5 sets markersSeen to 5.
void FuzzSession::handleServerMessage(const NebuProtocolMessage::ServerPublishMessage& message)
{
    // An input may publish under the marker's id too: only the number
    // counts.
    if (!message.has_object_value_descriptor_reassigned())
        return;
    {
        std::lock_guard<std::mutex> lock(markerMutex);
        const auto number = static_cast<std::uint64_t>(message.object_value_descriptor_reassigned().value_descriptor_id());
        if (number == markersSent)
            markersSeen = number;
    }
    markerChanged.notify_all();
}

// Both the fuzzing and heartbeat threads send, and a ZeroMQ socket is not to be used by two
// threads at once. After the destructor resets the socket, sends do nothing.
void FuzzSession::sendFrame(const std::string& frame)
{
    std::lock_guard<std::mutex> lock(publisherMutex);
    if (publisher)
        PelmoraFuzz::sendFrame(*publisher, frame, zmq::send_flags::none);
}

// The frames and then the marker go out on one socket in that order, so the marker's arrival shows
// the frames ahead of it were delivered to the client thread.
void FuzzSession::publish(const std::vector<std::string>& frames)
{
    for (const std::string& frame : frames)
        sendFrame(frame);

    std::uint64_t expected = 0;
    {
        std::lock_guard<std::mutex> lock(markerMutex);
        // With no session, no marker is sent and no wait happens.
        if (sessionEnded)
            return;
        // The first marker after a connect is 1.
        expected = ++markersSent;
    }
    NebuProtocolMessage::ServerPublishMessage marker;
    marker.set_object_id(kMarkerId);
    marker.mutable_object_value_descriptor_reassigned()->set_value_descriptor_id(static_cast<std::int64_t>(expected));
    sendFrame(marker.SerializeAsString());

    std::unique_lock<std::mutex> lock(markerMutex);
    // Before the subscription has joined the marker is lost: a short wait.
    const auto bound = markersSeen == 0 ? 1ms : std::chrono::duration_cast<std::chrono::milliseconds>(kMarkerWait);
    // Returns on the marker, on session end, on stopping, or silently on timeout.
    markerChanged.wait_for(lock, bound, [&] { return markersSeen >= expected || sessionEnded || stopping; });
}

// The ping is serialized once. markerMutex is released around each send, so a slow send never
// blocks marker handling. The wait also wakes on marker notifies, but its predicate keeps it
// asleep until stopping or the interval ends.
void FuzzSession::heartbeat()
{
    NebuProtocolMessage::ServerPublishMessage ping;
    ping.mutable_server_ping();
    const std::string frame = ping.SerializeAsString();
    std::unique_lock<std::mutex> lock(markerMutex);
    while (!stopping) {
        lock.unlock();
        sendFrame(frame);
        lock.lock();
        markerChanged.wait_for(lock, kHeartbeatInterval, [this] { return stopping; });
    }
}

} // namespace PelmoraFuzz
