#pragma once

#include "API/Client/ServerMessageListener.h"
#include "API/Client/UndoManagerBase.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace NebuProtocolMessage {
class UndoStatus;
}

namespace Pelmora {

class Client;

// The proxy of one undo manager of the instrument. Its operations go to the
// instrument's UndoService; the status of the history is cached, fetched once
// when the proxy is made and replaced by every status the instrument
// publishes, after which the listeners are told (on the client thread).
//
// One proxy per undo-manager id and session is shared: getOrCreate finds the
// living one. A proxy whose session has ended keeps its last status, makes no
// more calls and hears no more publications, also after a new connect, and is
// never handed out again. Every operation may be called on any thread.
class RemoteUndoManager : public UndoManagerBase,
                          public ServerMessageListener,
                          public boost::enable_shared_from_this<RemoteUndoManager> {
public:
    // The living proxy of the id in the client's current session, or a new
    // one that has fetched its status. Never empty: without a client or a
    // session the proxy keeps the initial status and calls nothing.
    static boost::shared_ptr<RemoteUndoManager> getOrCreate(Client* client, std::int64_t undoManagerId);

    ~RemoteUndoManager() override;
    RemoteUndoManager(const RemoteUndoManager&) = delete;
    RemoteUndoManager& operator=(const RemoteUndoManager&) = delete;

    std::int64_t getUndoManagerId() const { return undoManagerId; }

    void clearUndoHistory() override;
    void beginNewTransaction(const std::string& actionName) override;
    bool canUndo() const override;
    std::string getUndoDescription() const override;
    bool undo() override;
    bool undoCurrentTransactionOnly() override;
    bool canRedo() const override;
    std::string getRedoDescription() const override;
    bool redo() override;
    void clearFutureTransactions() override;
    bool isDirty() const override;
    // Marks the cached status dirty until the next status arrives; the
    // instrument is not told and listeners are not called.
    void setDirty() override;

    void handleServerMessage(const NebuProtocolMessage::ServerPublishMessage& message) override;

private:
    struct Status {
        bool canUndo = false;
        std::string undoDescription;
        bool canRedo = false;
        std::string redoDescription;
        bool dirty = false;
    };

    RemoteUndoManager(Client* client, std::int64_t undoManagerId, std::weak_ptr<const void> session);

    // Registers for the publications, then asks for the status: a status
    // published meanwhile is newer than the answer and is kept.
    void start();
    bool sessionAlive() const { return !session.expired(); }
    // The deadline of an undo call: none, except on the client thread, which
    // a silent instrument must not hold for ever. Elsewhere the call ends at
    // the latest with the session, which the silence rule ends.
    std::int32_t callTimeout() const;
    void applyStatus(const NebuProtocolMessage::UndoStatus& status);
    Status cachedStatus() const;
    bool sendUndo(bool currentTransactionOnly);
    // Runs call(stub, deadline) on the client's undo stub; false when no
    // call could be made or it failed.
    template <class Call>
    bool invoke(Call call) const;

    Client* const client;
    const std::int64_t undoManagerId;
    // The session the proxy was made in; expired once it has ended.
    const std::weak_ptr<const void> session;

    mutable std::mutex statusMutex;
    Status status;                        // guarded by statusMutex
    std::uint64_t statusPublications = 0; // guarded by statusMutex
};

} // namespace Pelmora
