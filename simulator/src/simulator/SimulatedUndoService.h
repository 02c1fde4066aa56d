#pragma once

#include "simulator/ServiceKnobs.h"
#include "simulator/SimulatedService.h"

#include "API/Message/UndoStatus.pb.h"
#include "Parameter/Value.pb.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Pelmora::Simulator {

// One undo history as tests see it: transactions by their descriptions,
// oldest first; the last one of undo is what Undo takes back, the last one of
// redo what Redo does again.
struct UndoHistory {
    std::vector<std::string> undo;
    std::vector<std::string> redo;
    bool dirty = false;
};

// One value change that an undo manager records.
struct UndoableChange {
    std::int64_t objectId = 0;
    NebuProtocolMessage::Value before;
    NebuProtocolMessage::Value after;
};

// UndoService of the simulated instrument: one history per undo-manager id,
// in which the object service records the value changes of the objects whose
// digest names that undo manager. Every change of a history publishes its
// status (case 100) under the undo-manager id; an id without a history is
// answered RESULT_NO_OBJECT. It starts with the undo managers of the default
// object tree (DefaultObjects.h), their histories empty.
//
// The rules of a history:
// - BeginNewTransaction opens a transaction of that name; the recorded
//   changes join it until it is closed by Undo, Redo, ClearUndoHistory or the
//   next BeginNewTransaction. A change recorded while none is open is a
//   transaction of its own, closed at once.
// - Undo takes back the last transaction: it restores the values its changes
//   found, the last change first, publishing case 41 for each, then case 100.
//   With current_transaction_only it does so only while that transaction is
//   open. Redo does the last one taken back again, the first change first.
// - A new transaction or change drops what Redo could do; every change of
//   the history's content makes it dirty; ClearUndoHistory empties it and
//   makes it clean again.
class SimulatedUndoService : public SimulatedService {
public:
    static constexpr const char* kServiceName = "UndoService";
    // At most this many transactions are kept to undo, the oldest dropped
    // first, so that a long run does not grow a history without end.
    static constexpr std::size_t kMostTransactionsKept = 1000;

    using History = UndoHistory;

    SimulatedUndoService();

    void install(Instrument& instrument) override;

    // Adds or replaces the history of an id without publishing it.
    void addUndoManager(std::int64_t undoManagerId, const History& history = History());
    void removeUndoManager(std::int64_t undoManagerId);
    void clear();
    // Replaces the history and publishes the new status. Its transactions
    // hold no value changes.
    void setHistory(std::int64_t undoManagerId, const History& history);
    History history(std::int64_t undoManagerId) const;
    // The status as GetStatus answers it (the default status for an unknown id).
    NebuProtocolMessage::UndoStatus status(std::int64_t undoManagerId) const;

    // Records the changes that one request made under the undo manager, as
    // the rules above say, and appends the new status to publications;
    // nothing happens when the id has no history. The object service calls
    // it under its own lock: this service never calls the object service
    // under its lock.
    void record(std::int64_t undoManagerId, const std::string& description,
                const std::vector<UndoableChange>& changes, PublicationList& publications);

    ServiceKnobs& knobs() { return serviceKnobs; }

private:
    struct Transaction {
        std::string description;
        std::vector<UndoableChange> changes;
    };
    struct HistoryState {
        std::vector<Transaction> undo;
        std::vector<Transaction> redo;
        bool dirty = false;
        // The last transaction of undo still takes the changes recorded.
        bool open = false;
    };
    enum class Step { Undo, UndoCurrentTransactionOnly, Redo };

    static NebuProtocolMessage::UndoStatus statusOf(const HistoryState& state);
    static HistoryState stateOf(const History& history);
    static History historyOf(const HistoryState& state);
    static void keepBounded(std::vector<Transaction>& transactions);

    // Runs change on the history of the id and publishes the new status;
    // RESULT_NO_OBJECT when the id has no history. change answers a result.
    template <class Change>
    int changeHistory(std::int64_t undoManagerId, PublicationList& publications, Change change);
    // Undo or Redo: moves a transaction and puts back the values it names.
    int move(std::int64_t undoManagerId, Step step, PublicationList& publications);

    Instrument* instrument = nullptr;
    ServiceKnobs serviceKnobs;
    mutable std::mutex mutex;
    std::map<std::int64_t, HistoryState> histories; // guarded by mutex
};

} // namespace Pelmora::Simulator
