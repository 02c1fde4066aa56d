#include "API/Client/Client.h"

#include "API/Client/ClientCheckpointWaiter.h"
#include "API/Client/ClientThread.h"
#include "API/Client/ServerMessageListener.h"
#include "API/Message/ServerMessages.pb.h"

#include <zmq.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <limits>

namespace Pelmora {

using NebuProtocolMessage::ServerPublishMessage;

namespace {

constexpr int kClientThreadPriority = 5;
constexpr int kClientThreadIgnored = 2;
// Publications taken from the queue in one step of the loop. Under a burst a
// poll per publication costs more than its dispatch; the bound keeps the
// stop signal, the disconnect request and a checkpoint waiter's turn near.
constexpr int kPublicationsPerStep = 256;

} // namespace

void Client::startClientThread()
{
    if (!clientThread)
        clientThread = std::make_unique<ClientThread>(*this);
    clientThread->startThread(kClientThreadPriority, kClientThreadIgnored, Thread::noCpuCore);
}

void Client::stopClientThread()
{
    if (clientThread)
        clientThread->stopThread(-1);
}

void Client::runClientThread()
{
    clientThreadId = std::this_thread::get_id();
    stopSignalled = false;
    publicationNoted = false;
    while (!clientThread->threadShouldExit()) {
        if (!processServerMessages(0, false))
            break;
        if (disconnectRequested) {
            endSession(false);
            break;
        }
    }
    clientThreadId = std::thread::id();
}

bool parsePublication(const void* bytes, std::size_t size, ServerPublishMessage& message)
{
    // The protocol library counts sizes in int; a larger one would be cut.
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false;
    return message.ParseFromArray(bytes, static_cast<int>(size));
}

bool Client::processServerMessages(std::uint32_t awaitedCheckpointId, bool awaiting)
{
    // A checkpoint wait inside a listener may have ended the session below us.
    if (sessionEnding || !eventSocket || !controlSocket)
        return false;
    zmq::pollitem_t items[] = {
        {eventSocket->handle(), 0, ZMQ_POLLIN, 0},
        {controlSocket->handle(), 0, ZMQ_POLLIN, 0},
    };
    try {
        zmq::poll(items, 2, std::chrono::milliseconds(kPollTimeoutMs));
    } catch (const zmq::error_t& error) {
        // An interrupted poll goes on with the events it has.
        if (error.num() != EINTR) {
            endSession(true);
            return false;
        }
    }
    if (items[1].revents & ZMQ_POLLIN) {
        // The byte is left unread: the socket is closed at the session end.
        stopSignalled = true;
        return false;
    }
    if (!(items[0].revents & ZMQ_POLLIN)) {
        if (++silentPolls >= kSilentPollLimit) {
            endSession(true);
            return false;
        }
        deletePendingObjects();
        return !awaiting;
    }

    ServerPublishMessage message;
    for (int taken = 0; taken < kPublicationsPerStep; ++taken) {
        // The poll saw the first; the others are taken while they are queued.
        const auto flags = taken == 0 ? zmq::recv_flags::none : zmq::recv_flags::dontwait;
        bool received = false;
        try {
            received = eventSocket->recv(*receivedMessage, flags).has_value();
        } catch (const zmq::error_t& error) {
            if (error.num() != EINTR) {
                endSession(true);
                return false;
            }
        }
        if (taken > 0 && !received)
            break;
        // Anything at all, even what does not parse, is a sign of life.
        silentPolls = 0;
        if (!publicationNoted) {
            publicationNoted = true;
            notePublicationStream();
        }

        if (received && parsePublication(receivedMessage->data(), receivedMessage->size(), message)) {
            switch (message.server_message_type_case()) {
            case ServerPublishMessage::kServerQuitting:
                endSession(true);
                return false;
            case ServerPublishMessage::kServerPing:
                break;
            case ServerPublishMessage::kObjectRenamed:
                handleObjectRenamed(message.object_id(), message.object_renamed().name());
                dispatchServerMessage(message);
                break;
            case ServerPublishMessage::kObjectChildChanged:
                forgetDescendants(message.object_child_changed().old_child_object_id());
                dispatchServerMessage(message);
                break;
            case ServerPublishMessage::kCheckpoint: {
                std::uint32_t checkpointId = message.checkpoint().checkpoint_id();
                signalCheckpoint(checkpointId);
                if (awaiting && checkpointId == awaitedCheckpointId)
                    return true;
                break;
            }
            default:
                dispatchServerMessage(message);
                break;
            }
        }
        // A checkpoint wait inside a listener may have ended the session.
        if (sessionEnding || !eventSocket)
            return false;
    }
    deletePendingObjects();
    return !awaiting;
}

void Client::notePublicationStream()
{
    std::lock_guard<std::mutex> lock(publicationMutex);
    publicationStreamKnown = true;
    publicationStreamChanged.notify_all();
}

void Client::waitForPublicationStream()
{
    std::unique_lock<std::mutex> lock(publicationMutex);
    publicationStreamChanged.wait_for(lock, std::chrono::milliseconds(kPollTimeoutMs),
                                      [this] { return publicationStreamKnown; });
}

void Client::signalCheckpoint(std::uint32_t checkpointId)
{
    std::lock_guard<std::mutex> lock(checkpointMutex);
    for (const auto& waiter : checkpointWaiters) {
        if (waiter->checkpointId != checkpointId)
            continue;
        waiter->arrived = true;
        waiter->wakeUp.set();
    }
}

std::shared_ptr<Client::ServerMessageListenerList> Client::listenersOf(const ObjectId& id)
{
    std::lock_guard<std::mutex> lock(listenerMutex);
    auto entry = serverMessageListeners.find(id);
    return entry != serverMessageListeners.end() ? entry->second : nullptr;
}

void Client::dispatchServerMessage(const ServerPublishMessage& message)
{
    const ObjectId id(message.object_id());
    if (message.server_message_type_case() == ServerPublishMessage::kObjectDeleted)
        forgetObject(id);

    const std::shared_ptr<ServerMessageListenerList> listeners = listenersOf(id);
    if (!listeners)
        return;
    listeners->call([&message](ServerMessageListener* listener) {
        try {
            listener->handleServerMessage(message);
        } catch (const std::exception&) {
            // One faulty listener must not cost the others the message, nor
            // the session its client thread.
        }
    });
}

void Client::addServerMessageListener(const ObjectId& id, ServerMessageListener* listener)
{
    if (listener == nullptr)
        return;
    // Checked under the lock: the session end empties the registry under it
    // after marking the end, so a registration racing that end cannot slip
    // in behind the emptying and outlive the session.
    std::lock_guard<std::mutex> lock(listenerMutex);
    if (!sessionActive())
        return;
    auto& listeners = serverMessageListeners[id];
    if (!listeners)
        listeners = std::make_shared<ServerMessageListenerList>();
    listeners->add(listener);
}

void Client::removeServerMessageListener(const ObjectId& id, ServerMessageListener* listener)
{
    // Allowed at any time: outside a session the registry is empty anyway,
    // and while a session ends a listener must still be able to leave.
    const std::shared_ptr<ServerMessageListenerList> listeners = listenersOf(id);
    if (!listeners)
        return;
    // Not under listenerMutex: a listener that is running may register or
    // remove listeners itself.
    listeners->removeAndWaitForCalls(listener);

    std::lock_guard<std::mutex> lock(listenerMutex);
    auto entry = serverMessageListeners.find(id);
    if (entry != serverMessageListeners.end() && entry->second == listeners && listeners->isEmpty())
        serverMessageListeners.erase(entry);
}

} // namespace Pelmora
