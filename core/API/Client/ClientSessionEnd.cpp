#include "API/Client/Client.h"

#include "API/Client/ClientCheckpointWaiter.h"
#include "API/Client/ClientStubs.h"
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Message/ClientMessages.pelrpc.h"
#include "pelrpc/rpc.h"

#include <boost/thread/locks.hpp>

#include <zmq.hpp>


namespace Pelmora {

namespace {

constexpr unsigned char kStopSignal = 1;

} // namespace

void Client::disconnect()
{
    if (onClientThread()) {
        // Waiting for the client thread here would wait for ourselves.
        if (sessionActive())
            disconnectRequested = true;
        return;
    }
    // Two threads must not stop and join the client thread at once.
    std::lock_guard<std::recursive_mutex> control(sessionControlMutex);
    if (sessionActive()) {
        signalClientThreadToStop();
        stopClientThread();
        // When the server ended the session meanwhile, the client thread has
        // done so already and nothing is left to remove.
        endSession(false);
    } else {
        // A session the server ended: its thread may still be telling the
        // listeners. Once this returns it has finished with them.
        stopClientThread();
    }
    signalSocket.reset();
}

// One byte on the control socket wakes the client thread's poll. A byte that
// cannot be queued is not needed: the thread then has already stopped
// listening, or sees its stop flag within one poll step.
void Client::signalClientThreadToStop()
{
    if (!signalSocket)
        return;
    try {
        signalSocket->send(zmq::const_buffer(&kStopSignal, sizeof kStopSignal), zmq::send_flags::dontwait);
    } catch (const zmq::error_t&) {
    }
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
    notePublicationStream();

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
            // Best effort: the local session ends in any case, also when the
            // call fails
        } catch (const zmq::error_t&) {
            // or cannot even be handed to the RPC runtime.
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
    // A call without a deadline would wait for ever on a lost instrument:
    // whatever still waits on the session's stubs ends now with a failure,
    // and so does any later call on them that has no deadline. Only now,
    // with the session's token expired: a look-up freed from its call must
    // not enter the directory a proxy of the session that has ended.
    stubRegistry->endSynchronousCalls();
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
