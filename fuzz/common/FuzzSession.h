#pragma once

#include "API/Client/Client.h"
#include "API/Client/ServerMessageListener.h"
#include "KeptAcrossInputs.h"

#include <boost/shared_ptr.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zmq {
class socket_t;
}

namespace Pelmora {
class Object;
class RemoteParameterDescriptor;
class RemoteUndoManager;
namespace Simulator {
class Instrument;
}
} // namespace Pelmora

namespace PelmoraFuzz {

// One session of a client with the simulated instrument, kept alive across
// inputs (made again when an input ends it), with the proxies a running
// updater has: the sound library and mixer feedback of every connect, the
// undo managers and parameter descriptors of the instrument's objects, and
// the object proxies, each with a listener that reads what changed.
//
// The client's publications come from a socket of this harness rather than
// from the instrument, so an input's publications reach the client thread
// without a network hop, followed by a marker whose arrival ends the wait.
class FuzzSession : private Pelmora::Client::ConnectionListener, private Pelmora::ServerMessageListener {
public:
    // An object id that no instrument object has: the marker's.
    static constexpr std::int64_t kMarkerId = 0x7ffffff0;

    static FuzzSession& get();
    // Ends the session and stops the instrument (the replay's last step).
    static void tearDown();

    ~FuzzSession() override;

    Pelmora::Client& client() { return *sessionClient; }
    Pelmora::Simulator::Instrument& instrument() { return *simulator; }

    // True when a session runs, connecting again after one has ended.
    bool ensureSession();
    // Publishes the frames in order and waits until the client thread has
    // handled them, or the session has ended.
    void publish(const std::vector<std::string>& frames);

private:
    class Readers;
    friend class KeptAcrossInputs<FuzzSession>;

    FuzzSession();
    void clientConnected(Pelmora::Client* client) override;
    void clientAboutToDisconnect(Pelmora::Client* client) override;
    void clientDisconnected(Pelmora::Client* client) override;
    void handleServerMessage(const NebuProtocolMessage::ServerPublishMessage& message) override;
    void sendFrame(const std::string& frame);
    void heartbeat();
    void attachProxies();
    void releaseProxies();

    std::unique_ptr<Pelmora::Simulator::Instrument> simulator;
    std::unique_ptr<Pelmora::Client> sessionClient;
    std::unique_ptr<Readers> readers;

    std::mutex publisherMutex;
    std::unique_ptr<zmq::socket_t> publisher; // guarded by publisherMutex

    std::mutex markerMutex;
    std::condition_variable markerChanged;
    std::uint64_t markersSent = 0; // guarded by markerMutex
    std::uint64_t markersSeen = 0; // guarded by markerMutex
    bool sessionEnded = true;      // guarded by markerMutex
    bool stopping = false;         // guarded by markerMutex
    std::thread heartbeatThread;

    // Held while a session runs (fuzzing thread only).
    std::vector<boost::shared_ptr<Pelmora::RemoteUndoManager>> undoManagers;
    std::vector<boost::shared_ptr<Pelmora::RemoteParameterDescriptor>> descriptors;
    std::vector<boost::intrusive_ptr<Pelmora::Object>> objects;
};

} // namespace PelmoraFuzz
