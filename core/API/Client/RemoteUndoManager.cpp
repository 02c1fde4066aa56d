/*
 * Implements the client-side proxy of one instrument undo manager. getOrCreate finds or builds a
 * proxy through a process-wide cache keyed by session token and id. start then registers the proxy
 * for publications and fetches the first status. Each operation sends a request carrying the id
 * through invoke, which turns a dead session, a missing stub or an rpc_error into false. The
 * cached status is shared between the publishing client thread and readers on any thread under
 * statusMutex, and a publication counter lets start drop an answer that a publication overtook.
 */
#include "API/Client/RemoteUndoManager.h"

#include "API/Client/Client.h"
#include "API/Client/SessionProxyCache.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/UndoMessages.pelrpc.h"
#include "pelrpc/rpc.h"

namespace Pelmora {

using namespace NebuProtocolMessage;

namespace {

// The deadline callTimeout gives for calls made off the client thread.
constexpr std::int32_t kNoDeadline = -1;

// Never destroyed: a proxy may be released after static destruction began.
SessionProxyCache<RemoteUndoManager>& managerCache()
{
    static auto* const cache = new SessionProxyCache<RemoteUndoManager>();
    return *cache;
}

} // namespace

boost::shared_ptr<RemoteUndoManager> RemoteUndoManager::getOrCreate(Client* client, std::int64_t undoManagerId)
{
    // Stays empty without a client, so findOrMake makes an uncached proxy whose sessionAlive is
    // false and which sends nothing.
    std::weak_ptr<const void> session;
    if (client != nullptr)
        session = client->getSessionToken();
    return managerCache().findOrMake(session, undoManagerId, [&] {
        // Built with new because the constructor is private; start runs only once the shared_ptr
        // owns the proxy, since a publication arriving after registration needs weak_from_this to
        // succeed.
        boost::shared_ptr<RemoteUndoManager> proxy(new RemoteUndoManager(client, undoManagerId, session));
        proxy->start();
        return proxy;
    });
}

RemoteUndoManager::RemoteUndoManager(Client* owner, std::int64_t id, std::weak_ptr<const void> madeIn)
    : client(owner)
    , undoManagerId(id)
    , session(std::move(madeIn))
{
}

RemoteUndoManager::~RemoteUndoManager()
{
    // Removes the entry only if it is expired, so a successor made meanwhile under the same key
    // stays cached.
    managerCache().forget(session, undoManagerId);
    // An ended session has dropped the registration, and its client may be
    // gone.
    if (sessionAlive())
        client->removeServerMessageListener(undoManagerId, this);
}

void RemoteUndoManager::start()
{
    if (!sessionAlive())
        return;
    client->addServerMessageListener(undoManagerId, this);
    // The session may have ended just before, and the registration gone to
    // the next one, whose publications are not for this proxy.
    if (!sessionAlive()) {
        client->removeServerMessageListener(undoManagerId, this);
        return;
    }

    // Taken before the request and compared after it: with 3 here, a publication during GetStatus
    // raises the count to 4, so the answer is dropped.
    std::uint64_t publicationsBefore = 0;
    {
        std::lock_guard<std::mutex> lock(statusMutex);
        publicationsBefore = statusPublications;
    }
    GetStatusRequest request;
    request.set_undo_manager_id(undoManagerId);
    GetStatusResponse response;
    const bool answered = invoke([&](auto& stub, std::int32_t deadline) {
        stub->GetStatus(request, &response, deadline);
    });
    // On failure the default Status (nothing to undo or redo, not dirty) stays until a publication
    // arrives.
    if (!answered || response.result() != RESULT_OK)
        return;
    // Held from the comparison through applyStatus, so no publication can slip in between.
    std::lock_guard<std::mutex> lock(statusMutex);
    // A publication that came while the call ran is newer than its answer.
    if (statusPublications != publicationsBefore)
        return;
    applyStatus(response.status());
}

std::int32_t RemoteUndoManager::callTimeout() const
{
    return client->isClientThread() ? client->getDefaultTimeout() : kNoDeadline;
}

template <class Call>
bool RemoteUndoManager::invoke(Call call) const
{
    if (!sessionAlive())
        return false;
    // Fetched on every call; an empty stub yields false without sending anything.
    auto stub = client->getUndoService();
    if (!stub)
        return false;
    try {
        // Only rpc_error is caught; true means only that the call completed, and callers check the
        // response's result themselves.
        call(stub, callTimeout());
    } catch (const pelrpc::rpc_error&) {
        return false;
    }
    return true;
}

void RemoteUndoManager::applyStatus(const UndoStatus& received)
{
    // Both callers hold statusMutex; this method takes no lock of its own.
    status.canUndo = received.can_undo();
    status.undoDescription = received.undo_description();
    status.canRedo = received.can_redo();
    status.redoDescription = received.redo_description();
    status.dirty = received.is_dirty();
}

RemoteUndoManager::Status RemoteUndoManager::cachedStatus() const
{
    std::lock_guard<std::mutex> lock(statusMutex);
    // Returns a copy, so readers never hold the lock while using the strings.
    return status;
}

void RemoteUndoManager::handleServerMessage(const ServerPublishMessage& message)
{
    if (message.server_message_type_case() != ServerPublishMessage::kUndoStatusChanged)
        return;
    if (!sessionAlive())
        return;
    // Held for the listeners, one of which may drop the last other
    // reference; empty while the proxy is being destroyed elsewhere.
    const boost::shared_ptr<RemoteUndoManager> self = weak_from_this().lock();
    if (!self)
        return;
    {
        std::lock_guard<std::mutex> lock(statusMutex);
        // Counted even though the new status replaces the old one, so start can tell that a
        // publication came during its request.
        ++statusPublications;
        applyStatus(message.undo_status_changed().status());
    }
    // Called after the lock is released, so a listener may read the getters without deadlocking.
    broadcastChange();
}

void RemoteUndoManager::clearUndoHistory()
{
    ClearUndoHistoryRequest request;
    request.set_undo_manager_id(undoManagerId);
    ClearUndoHistoryResponse response;
    // The response is discarded: failure is not reported, and this call leaves the cached status
    // as it is.
    invoke([&](auto& stub, std::int32_t deadline) { stub->ClearUndoHistory(request, &response, deadline); });
}

void RemoteUndoManager::beginNewTransaction(const std::string& actionName)
{
    BeginNewTransactionRequest request;
    request.set_undo_manager_id(undoManagerId);
    request.set_action_name(actionName);
    BeginNewTransactionResponse response;
    invoke([&](auto& stub, std::int32_t deadline) { stub->BeginNewTransaction(request, &response, deadline); });
}

bool RemoteUndoManager::undo()
{
    return sendUndo(false);
}

bool RemoteUndoManager::undoCurrentTransactionOnly()
{
    return sendUndo(true);
}

bool RemoteUndoManager::sendUndo(bool currentTransactionOnly)
{
    UndoRequest request;
    request.set_undo_manager_id(undoManagerId);
    request.set_current_transaction_only(currentTransactionOnly);
    UndoResponse response;
    // True only when the call completed and the instrument answered RESULT_OK; the cached canUndo
    // is not updated here.
    return invoke([&](auto& stub, std::int32_t deadline) { stub->Undo(request, &response, deadline); })
        && response.result() == RESULT_OK;
}

bool RemoteUndoManager::redo()
{
    RedoRequest request;
    request.set_undo_manager_id(undoManagerId);
    RedoResponse response;
    return invoke([&](auto& stub, std::int32_t deadline) { stub->Redo(request, &response, deadline); })
        && response.result() == RESULT_OK;
}

void RemoteUndoManager::clearFutureTransactions()
{
    ClearFutureTransactionsRequest request;
    request.set_undo_manager_id(undoManagerId);
    ClearFutureTransactionsResponse response;
    invoke([&](auto& stub, std::int32_t deadline) { stub->ClearFutureTransactions(request, &response, deadline); });
}

bool RemoteUndoManager::canUndo() const
{
    // Each getter copies the whole Status under the lock and reads the last applied status or
    // setDirty.
    return cachedStatus().canUndo;
}

std::string RemoteUndoManager::getUndoDescription() const
{
    return cachedStatus().undoDescription;
}

bool RemoteUndoManager::canRedo() const
{
    return cachedStatus().canRedo;
}

std::string RemoteUndoManager::getRedoDescription() const
{
    return cachedStatus().redoDescription;
}

bool RemoteUndoManager::isDirty() const
{
    return cachedStatus().dirty;
}

void RemoteUndoManager::setDirty()
{
    std::lock_guard<std::mutex> lock(statusMutex);
    // Overwritten by the next applyStatus, whether it comes from a publication or from start.
    status.dirty = true;
}

} // namespace Pelmora
