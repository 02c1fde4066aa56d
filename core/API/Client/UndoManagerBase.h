#pragma once

#include "API/Client/ChangeBroadcaster.h"

#include <string>

namespace Pelmora {

// The history of changes that an application can take back and do again.
// Listeners hear of every change of the history's status.
class UndoManagerBase : public ChangeBroadcaster {
public:
    ~UndoManagerBase() override = default;

    virtual void clearUndoHistory() = 0;
    // Changes from now on belong to a new transaction named actionName.
    virtual void beginNewTransaction(const std::string& actionName) = 0;
    virtual bool canUndo() const = 0;
    virtual std::string getUndoDescription() const = 0;
    virtual bool undo() = 0;
    virtual bool undoCurrentTransactionOnly() = 0;
    virtual bool canRedo() const = 0;
    virtual std::string getRedoDescription() const = 0;
    virtual bool redo() = 0;
    virtual void clearFutureTransactions() = 0;
    virtual bool isDirty() const = 0;
    virtual void setDirty() = 0;
};

} // namespace Pelmora
