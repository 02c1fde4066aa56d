#include "API/Client/Client.h"

#include "API/Client/ClientCheckpointWaiter.h"
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/ZmqContext.h"
#include "API/Message/ClientMessages.pelrpc.h"
#include "pelrpc/rpc.h"

#include <boost/thread/locks.hpp>

#include <zmq.hpp>

#include <cerrno>

namespace Pelmora {

namespace {

constexpr unsigned char kStopSignal = 1;

// One byte on the control socket wakes the client thread's poll. A byte that
// cannot be queued is not needed: the thread then has already stopped
// listening, or sees its stop flag within one poll step.
void signalStop(const std::string& controlEndpoint)
{
    zmq::socket_t signal(API::ZmqContext::getContext(), zmq::socket_type::pair);
    signal.set(zmq::sockopt::linger, 0);
    signal.connect(controlEndpoint);
    for (;;) {
        if (zmq_send(signal.handle(), &kStopSignal, 1, ZMQ_DONTWAIT) >= 0)
            return;
        if (zmq_errno() == EINTR)
            continue;
        if (zmq_errno() == EAGAIN)
            return;
        throw zmq::error_t();
    }
}

} // namespace

void Client::disconnect()
{
    if (onClientThread()) {
        // Waiting for the client thread here would wait for ourselves.
        if (sessionActive())
            disconnectRequested = true;
        return;
    }
    if (!sessionActive()) {
        // A session the server ended: its thread may still be telling the
        // listeners. Once this returns it has finished with them.
        stopClientThread();
        return;
    }
    std::string control;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        control = controlEndpoint;
    }
    if (!control.empty())
        signalStop(control);
    stopClientThread();
    // When the server ended the session meanwhile, the client thread has
    // done so already and nothing is left to remove.
    endSession(false);
}

void Client::releaseSessionProxies()
{
    std::unique_ptr<RemoteSoundLibrary> library;
    std::unique_ptr<RemotePerformanceMixerFeedback> mixer;
    {
        std::lock_guard<std::mutex> lock(sessionProxyMutex);
        library = std::move(soundLibrary);
        mixer = std::move(mixerFeedback);
    }
    // Deleted outside the lock: their destructors call listeners, which may
    // ask the client for its proxies.
    library.reset();
    mixer.reset();
}

bool Client::endSession(bool serverInitiated)
{
    bool alreadyEnding = false;
    if (!sessionEnding.compare_exchange_strong(alreadyEnding, true))
        return false;

    connectionListeners.call(&ConnectionListener::clientAboutToDisconnect, this);

    releaseSessionProxies();
    deletePendingObjects();

    if (!serverInitiated) {
        try {
            eventSocket->set(zmq::sockopt::unsubscribe, "");
        } catch (const zmq::error_t&) {
        }
        NebuProtocolMessage::ClientRemoveRequest request;
        request.set_client_id(sessionId.load());
        NebuProtocolMessage::ClientRemoveResponse response;
        try {
            if (const auto stub = getClientService())
                stub->Remove(request, &response, kRemoveTimeoutMs);
        } catch (const pelrpc::rpc_error&) {
            // Best effort: the local session ends in any case.
        }
    }
    sessionId = -1;

    closeSessionSockets(true);
    {
        std::lock_guard<std::mutex> lock(textMutex);
        eventEndpoint.clear();
        controlEndpoint.clear();
    }

    boost::recursive_mutex::scoped_lock directoryLock(directoryMutex);
    {
        std::lock_guard<std::mutex> lock(listenerMutex);
        serverMessageListeners.clear();
    }
    {
        // Expired only now: a proxy that still sees it may unregister safely.
        std::lock_guard<std::mutex> lock(textMutex);
        sessionToken.reset();
    }
    clearObjectDirectory();
    {
        // Waiters still waiting are woken without their checkpoint; each
        // keeps its own event alive until it has returned.
        std::lock_guard<std::mutex> lock(checkpointMutex);
        for (const auto& waiter : checkpointWaiters)
            waiter->wakeUp.set();
        checkpointWaiters.clear();
    }
    disconnected = true;
    connectionListeners.call(&ConnectionListener::clientDisconnected, this);
    return true;
}

} // namespace Pelmora
