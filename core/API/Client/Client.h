#pragma once

#include "API/Client/LockedListenerList.h"
#include "API/Client/ObjectDirectory.h"
#include "API/Client/ObjectId.h"
#include "API/Client/StubHandle.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zmq {
class socket_t;
class message_t;
} // namespace zmq

namespace pelrpc {
class application;
}

namespace NebuProtocolMessage {
class ServerPublishMessage;
class ClientService_Stub;
class ObjectService_Stub;
class ParameterDescriptorService_Stub;
class UndoService_Stub;
class EventService_Stub;
class SoundLibraryService_Stub;
class FileSystemService_Stub;
} // namespace NebuProtocolMessage

namespace Pelmora {

class Object;
class ParameterDescriptorRemapping;
class ParameterDescriptorRemappingList;
class RemoteObject;
class RemoteEventManager;
class RemoteFileSystem;
class RemotePerformanceMixerFeedback;
class RemoteSoundLibrary;
class ServerMessageListener;

// One session with the server of one instrument. A client is created
// unconnected; connect starts a session (identification, session add, the
// client thread "Client" that receives the published messages, the
// per-session proxies), and the session ends by disconnect, by the server's
// quit notice, after three silent polls of the publication stream, or when
// that stream fails. A client may connect again after any session end.
//
// Threads: connect and disconnect run on the caller's thread (one
// controlling thread at a time); published messages are handled on the
// client thread; listener registration and server commands may come from
// any thread.
class Client : public ObjectDirectory {
public:
    // Told of session start and end. clientConnected runs on the connecting
    // thread, and is left out when the server ended the session before
    // connect got to it; the two end notices on the thread that ends the
    // session (the client thread when the server ended it). A listener must
    // be removed before it is destroyed.
    class ConnectionListener {
    public:
        virtual ~ConnectionListener() = default;
        virtual void clientConnected(Client* client) = 0;
        virtual void clientAboutToDisconnect(Client* client) = 0;
        virtual void clientDisconnected(Client*) {}
    };

    static constexpr std::int32_t kDefaultTimeoutMs = 5000;
    static constexpr std::int32_t kLongTimeoutMs = 300000;
    // The server's heartbeat period; the client thread polls with it.
    static constexpr int kPollTimeoutMs = 1000;
    static constexpr int kSilentPollLimit = 3;
    static constexpr std::int32_t kRemoveTimeoutMs = 500;
    static constexpr int kRpcWorkerThreads = 3;

    Client();
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The vendor name and protocol version that the server must report.
    virtual const char* getVendorName() { return ""; }
    virtual int getProtocolVersion() { return 0; }

    std::int32_t getDefaultTimeout() const { return defaultTimeoutMs.load(); }
    std::int32_t getLongTimeout() const { return longTimeoutMs.load(); }
    void setDefaultTimeout(std::int32_t timeoutMs) { defaultTimeoutMs = timeoutMs; }
    void setLongTimeout(std::int32_t timeoutMs) { longTimeoutMs = timeoutMs; }

    std::string getClientName() const;
    std::string getProductName() const;
    std::string getProductNameCode() const;
    std::string getProductVersion() const;
    std::string getRpcEndpoint() const;
    std::string getEventEndpoint() const;
    std::int32_t getSessionId() const { return sessionId.load(); }
    // True from a successful connect until the session has begun to end.
    bool isConnected() const;
    // Stands for the running session and expires when it ends (destroying
    // the client ends it too), so that a proxy which may outlive its session
    // learns of the end without calling into the client. Empty outside a
    // session.
    std::weak_ptr<const void> getSessionToken() const;
    // True on the client thread, which must never wait without a limit.
    bool isClientThread() const { return onClientThread(); }

    // The stubs of the latest connect; empty before the first one and once
    // the client has begun to go. Hold the handle for the duration of a call:
    // a connect may replace the stub meanwhile (the call goes on on the old
    // one), and the client's destruction ends the call with a failure and
    // waits for the handle to be dropped. When the session ends, synchronous
    // calls still waiting on its stubs end with a failure
    // (pelrpc::status::TERMINATED), and so does at once a later one without
    // a deadline; calls with a deadline and asynchronous calls are still sent.
    StubHandle<NebuProtocolMessage::ClientService_Stub> getClientService() const { return read(clientService); }
    StubHandle<NebuProtocolMessage::ObjectService_Stub> getObjectService() const { return read(objectService); }
    StubHandle<NebuProtocolMessage::ParameterDescriptorService_Stub> getParameterDescriptorService() const
    {
        return read(parameterDescriptorService);
    }
    StubHandle<NebuProtocolMessage::UndoService_Stub> getUndoService() const { return read(undoService); }
    StubHandle<NebuProtocolMessage::EventService_Stub> getEventService() const { return read(eventService); }
    StubHandle<NebuProtocolMessage::SoundLibraryService_Stub> getSoundLibraryService() const
    {
        return read(soundLibraryService);
    }
    StubHandle<NebuProtocolMessage::FileSystemService_Stub> getFileSystemService() const
    {
        return read(fileSystemService);
    }

    RemoteEventManager* getEventManager() const { return eventManager.get(); }
    RemoteFileSystem* getFileSystem() const { return fileSystem.get(); }
    // The per-session proxies, null outside a session. They are deleted when
    // the session ends, possibly on the client thread: use them from
    // connection and server-message listeners, or while the caller itself
    // keeps the session up.
    RemoteSoundLibrary* getSoundLibrary() const;
    RemotePerformanceMixerFeedback* getMixerFeedback() const;
    pelrpc::application* getRpcApplication() const { return rpcApplication.get(); }

    // 0 when a session was started, 1 otherwise (also when the host cannot be
    // resolved). A host that resolves to "::1" is connected as "localhost";
    // one trailing dot is dropped. The publications come from port + 1.
    int connectTo(const std::string& clientName, const std::string& host, int port,
                  const std::string& expectedProductName);
    // The text that names the host in the endpoints connectTo makes for it;
    // empty when the host cannot be resolved. May wait for the resolver.
    static std::string endpointHost(const std::string& host);
    // 0 when a session was started, 1 otherwise. Refused while a session runs
    // and on the client thread. A socket that cannot be set up (the shared
    // context full, say) fails it too, after what was made is closed.
    int connect(const std::string& clientName, const std::string& rpcEndpoint, const std::string& eventEndpoint,
                const std::string& expectedProductName);
    // Ends a running session and asks the server to remove it (500 ms at
    // most). After a session that the server ended it sends nothing and only
    // waits for the client thread to finish that end. Called on the client
    // thread (from a listener) it only asks: the session ends when the
    // listener returns.
    void disconnect();

    // A listener removed while the client thread tells it of a session end
    // may still be told; disconnect waits until that thread is done with it.
    void addConnectionListener(ConnectionListener* listener);
    void removeConnectionListener(ConnectionListener* listener);

    // Registration for the publications about one object id; ids are the
    // same when their low 32 bits are. Registering outside a session does
    // nothing; the registry is emptied when a session ends.
    void addServerMessageListener(const ObjectId& id, ServerMessageListener* listener);
    // Once this returns the listener is not called again, and a call to it
    // on the client thread has returned, so it may be destroyed at once (a
    // listener may remove itself, or others, from its own callback). It waits
    // for that call: the caller must not hold a lock that a listener takes on
    // the client thread.
    void removeServerMessageListener(const ObjectId& id, ServerMessageListener* listener);

    // Server commands. Without a stub (before the first connect) they fail
    // at once; failures of the call are not reported beyond the result.
    void serverQuit();
    // Sends the current UTC time, month counted from 0.
    void setDateTime();
    // True when the server reached a fresh checkpoint within timeoutMs.
    bool checkpoint(std::uint32_t timeoutMs);
    bool writeGlobalSettings();

    // The object directory: one proxy per object of the instrument's tree,
    // handed out with one more reference and followed by the instrument's
    // publications; the last release deletes it on the client thread.
    // Outside a session the look-ups find nothing and send nothing.
    //
    // The object at the path, through its id (GetID, then getObjectByID).
    boost::intrusive_ptr<Object> getObject(const std::string& path) override;
    // The proxy of the object at the path ("" names the root "|"), or none.
    boost::intrusive_ptr<Object> getObjectByPath(const std::string& path);
    boost::intrusive_ptr<Object> getObjectByID(const ObjectId& id);
    // The id of the object at the path; the null id when there is none.
    ObjectId getObjectID(const std::string& path);
    // Appends one entry per path, none where no object was found, asking the
    // instrument once for all the paths not held yet. With one path, true
    // when it was found; with more, true even when the call failed.
    bool getObjectsByPath(const std::vector<std::string>& paths, std::vector<boost::intrusive_ptr<Object>>& objects);
    // Appends the objects that can modulate the object with the id.
    bool collectModulationTargets(const ObjectId& id, std::vector<boost::intrusive_ptr<Object>>& targets);
    boost::intrusive_ptr<Object> getProgramFromPool(std::int64_t poolId);
    boost::intrusive_ptr<Object> getPerformanceFromPool(std::int64_t poolId);

    void addParameterDescriptorRemappingList(const boost::shared_ptr<ParameterDescriptorRemappingList>& list);
    void removeParameterDescriptorRemappingList(const boost::shared_ptr<ParameterDescriptorRemappingList>& list);
    // The first registered list's remapping of the descriptor name, or empty.
    boost::shared_ptr<ParameterDescriptorRemapping> findParameterDescriptorRemapping(const std::string& name) const;

protected:
    // Called by connect once the service stubs exist; a derived client makes
    // its own stubs here with createStub.
    virtual void createProductServices() {}

    // A stub of the given class on a channel of its own to the session's RPC
    // endpoint. The client treats it as one of its own when it goes: calls
    // in flight on it end with a failure, and the client waits until the
    // last handle to it is gone. Defined in "API/Client/ClientStubs.h".
    template <class Stub>
    StubHandle<Stub> createStub();

    template <class Stub>
    StubHandle<Stub> read(const StubHandle<Stub>& field) const
    {
        std::lock_guard<std::mutex> lock(stubMutex);
        return field;
    }

private:
    friend class RemoteObject;
    class ClientThread;
    class StubRegistry;
    struct CheckpointWaiter;
    using ServerMessageListenerList = LockedListenerList<ServerMessageListener>;
    // The lists live as long as a dispatch over them runs, even when the
    // session end or the last removal has taken them out of the registry.
    using ListenerRegistry = std::map<ObjectId, std::shared_ptr<ServerMessageListenerList>>;

    int identifyServer(const std::string& expectedProductName);
    // The session's event, control and signal sockets; throws zmq::error_t.
    void openSessionSockets(const std::string& controlText, const std::string& eventEndpointText);
    void createServiceStubs();
    template <class Stub>
    void replaceStub(StubHandle<Stub>& field);
    void closeSessionSockets(bool disconnectFromServer);
    void signalClientThreadToStop();
    bool sessionActive() const;
    bool onClientThread() const;
    // The client thread's body.
    void runClientThread();
    void startClientThread();
    // Waits without limit for the client thread to end.
    void stopClientThread();

    // One poll step of the client thread. Not awaiting: false when the loop
    // must end. Awaiting: true when the awaited checkpoint arrived.
    bool processServerMessages(std::uint32_t awaitedCheckpointId, bool awaiting);
    void dispatchServerMessage(const NebuProtocolMessage::ServerPublishMessage& message);
    // The listeners of the id, or null.
    std::shared_ptr<ServerMessageListenerList> listenersOf(const ObjectId& id);
    // The first publication of a session shows its subscription live; the
    // session end also ends connect's wait for it.
    void notePublicationStream();
    void waitForPublicationStream();
    void signalCheckpoint(std::uint32_t checkpointId);
    // Ends the session once, whoever asks first; false when it had already
    // been ended.
    bool endSession(bool serverInitiated);
    // Takes the per-session proxies out of their fields and deletes them.
    void releaseSessionProxies();

    // Object directory hooks, run under directoryMutex where they touch its
    // indexes.
    void forgetObject(const ObjectId& id);
    void handleObjectRenamed(const ObjectId& id, const std::string& newName);
    void renameDescendants(const ObjectId& id, const std::string& newName);
    void forgetDescendants(const ObjectId& id);
    void clearObjectDirectory();
    void deletePendingObjects();
    // The look-ups behind getObjectByPath and getObjectByID: the indexed
    // proxy, else a new one entered under the full path that the instrument
    // reports.
    boost::intrusive_ptr<RemoteObject> findOrMakeObject(const std::string& path);
    boost::intrusive_ptr<RemoteObject> findOrMakeObject(const ObjectId& id);
    // The indexed proxy with one more reference, or none. A proxy that has
    // gone stale, or whose last release is under way, is not handed out.
    boost::intrusive_ptr<RemoteObject> findCachedObjectByPath(const std::string& path);
    boost::intrusive_ptr<RemoteObject> findCachedObjectByID(const ObjectId& id);
    boost::intrusive_ptr<RemoteObject> takeIndexedObject(RemoteObject* object);
    // Path index edits that keep each proxy's record of its keys in step.
    void dropPathEntry(const std::string& path);
    void dropPathEntries(RemoteObject* object);
    void enterPath(const std::string& path, RemoteObject* object);
    // Enters a valid proxy of the running session under the path, its id and
    // its ancestors; false when it was not entered.
    bool addToObjectIndex(const std::string& path, RemoteObject* object);
    // Removes the entries that still name the proxy, under the keys it was
    // entered with.
    void removeFromObjectIndex(RemoteObject* object);
    // False when the proxy's session has ended: the caller deletes it.
    bool queueObjectForDeletion(RemoteObject* object);

    std::atomic<std::int32_t> defaultTimeoutMs{kDefaultTimeoutMs};
    std::atomic<std::int32_t> longTimeoutMs{kLongTimeoutMs};
    std::atomic<std::int32_t> sessionId{-1};
    std::atomic<bool> disconnected{true};
    // Set by whoever begins to end the session, cleared when one starts.
    std::atomic<bool> sessionEnding{false};
    // A disconnect asked for on the client thread, acted on after the step.
    std::atomic<bool> disconnectRequested{false};
    // The control socket signalled the client thread to stop.
    bool stopSignalled = false; // client thread only
    bool publicationNoted = false; // client thread only
    std::mutex publicationMutex;
    std::condition_variable publicationStreamChanged;
    bool publicationStreamKnown = false; // guarded by publicationMutex
    std::atomic<std::thread::id> clientThreadId{};
    // Held by connect, disconnect and the destructor: they start, stop and
    // join the client thread, which two threads must not do at once.
    std::recursive_mutex sessionControlMutex;
    // A thread object of its own rather than a base, so that the thread never
    // calls into an object whose destruction has begun.
    std::unique_ptr<ClientThread> clientThread;

    mutable std::mutex textMutex;
    std::string clientName = "Unnamed Client"; // guarded by textMutex
    std::string productName;                   // guarded by textMutex
    std::string productNameCode;               // guarded by textMutex
    std::string productVersion;                // guarded by textMutex
    std::string rpcEndpoint;                   // guarded by textMutex
    std::string eventEndpoint;                 // guarded by textMutex
    std::string controlEndpoint;               // guarded by textMutex
    std::uint64_t sessionCounter = 0;          // guarded by textMutex
    std::shared_ptr<const void> sessionToken;  // guarded by textMutex

    LockedListenerList<ConnectionListener> connectionListeners;

    mutable std::mutex listenerMutex;
    ListenerRegistry serverMessageListeners; // guarded by listenerMutex

    boost::recursive_mutex directoryMutex;
    // The keys under which one proxy is entered in the indexes.
    struct IndexedObject {
        ObjectId id;
        std::vector<ObjectId> ancestors;
        std::vector<std::string> paths;
    };
    // The directory holds no reference: a proxy leaves it before its last
    // release queues it for deletion.
    std::map<ObjectId, RemoteObject*> objectsById;                  // guarded by directoryMutex
    std::multimap<ObjectId, RemoteObject*> objectsByAncestor;        // guarded by directoryMutex
    std::map<std::string, RemoteObject*> objectsByPath;             // guarded by directoryMutex
    std::map<const RemoteObject*, IndexedObject> indexedObjects;    // guarded by directoryMutex

    std::mutex deletionMutex;
    std::set<RemoteObject*> pendingDeletions; // guarded by deletionMutex

    mutable std::mutex remappingMutex;
    std::vector<boost::shared_ptr<ParameterDescriptorRemappingList>> remappingLists; // guarded by remappingMutex

    std::mutex checkpointMutex;
    std::vector<std::shared_ptr<CheckpointWaiter>> checkpointWaiters; // guarded by checkpointMutex

    // Owned by the controlling thread while no session runs, by the client
    // thread while it runs.
    std::unique_ptr<zmq::socket_t> eventSocket;
    std::unique_ptr<zmq::socket_t> controlSocket;
    // The far end of controlSocket, owned by the controlling threads: under
    // sessionControlMutex, from connect to disconnect.
    std::unique_ptr<zmq::socket_t> signalSocket;
    std::unique_ptr<zmq::message_t> receivedMessage;
    int silentPolls = 0;

    std::unique_ptr<pelrpc::application> rpcApplication;
    // Every stub the client made, so that it can end their calls and wait for
    // their handles when it goes; it goes after them.
    std::unique_ptr<StubRegistry> stubRegistry;
    mutable std::mutex stubMutex;
    StubHandle<NebuProtocolMessage::ClientService_Stub> clientService;                             // guarded by stubMutex
    StubHandle<NebuProtocolMessage::ObjectService_Stub> objectService;                             // guarded by stubMutex
    StubHandle<NebuProtocolMessage::ParameterDescriptorService_Stub> parameterDescriptorService;   // guarded by stubMutex
    StubHandle<NebuProtocolMessage::UndoService_Stub> undoService;                                 // guarded by stubMutex
    StubHandle<NebuProtocolMessage::EventService_Stub> eventService;                               // guarded by stubMutex
    StubHandle<NebuProtocolMessage::SoundLibraryService_Stub> soundLibraryService;                 // guarded by stubMutex
    StubHandle<NebuProtocolMessage::FileSystemService_Stub> fileSystemService;                     // guarded by stubMutex

    std::unique_ptr<RemoteEventManager> eventManager;
    std::unique_ptr<RemoteFileSystem> fileSystem;

    mutable std::mutex sessionProxyMutex;
    std::unique_ptr<RemoteSoundLibrary> soundLibrary;                 // guarded by sessionProxyMutex
    std::unique_ptr<RemotePerformanceMixerFeedback> mixerFeedback;    // guarded by sessionProxyMutex
};

} // namespace Pelmora
