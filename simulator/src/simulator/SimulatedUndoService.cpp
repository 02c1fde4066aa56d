/*
 * Simulates undo managers as a mutex-guarded map from undo manager id to HistoryState, which holds
 * undo and redo stacks of transactions (a description plus the recorded value changes), an open
 * flag and a dirty flag. Simple edits from the install handlers go through changeHistory, which
 * publishes the new status on success. move performs undo and redo: it collects the values to
 * restore under the lock and hands them to SimulatedObjectService only after releasing it. record
 * is called with the value changes to store, and either joins them into an open transaction or
 * pushes a new one. Test accessors convert to History, which keeps only descriptions.
 */
#include "simulator/SimulatedUndoService.h"

#include "simulator/DefaultObjects.h"
#include "simulator/Instrument.h"
#include "simulator/ObjectPublications.h"
#include "simulator/SimulatedObjectService.h"

#include "API/Message/UndoMessages.pb.h"

#include <cstddef>
#include <utility>

namespace Pelmora::Simulator {

using namespace NebuProtocolMessage;

SimulatedUndoService::SimulatedUndoService()
{
    // Default histories have descriptions only, so their transactions carry no changes, and
    // undoing them restores no values.
    for (const auto& [id, history] : DefaultObjects::undoHistories())
        histories[id] = stateOf(history);
}

// The descriptions come from the top of each stack, which is the back of its vector.
UndoStatus SimulatedUndoService::statusOf(const HistoryState& state)
{
    UndoStatus status;
    status.set_can_undo(!state.undo.empty());
    status.set_can_redo(!state.redo.empty());
    if (!state.undo.empty())
        status.set_undo_description(state.undo.back().description);
    if (!state.redo.empty())
        status.set_redo_description(state.redo.back().description);
    status.set_is_dirty(state.dirty);
    return status;
}

// Transactions built from a History have empty change lists.
SimulatedUndoService::HistoryState SimulatedUndoService::stateOf(const History& history)
{
    HistoryState state;
    for (const auto& description : history.undo)
        state.undo.push_back({description, {}});
    for (const auto& description : history.redo)
        state.redo.push_back({description, {}});
    state.dirty = history.dirty;
    return state;
}

// The change lists and the open flag are dropped, so a History round trip does not keep them.
SimulatedUndoService::History SimulatedUndoService::historyOf(const HistoryState& state)
{
    History history;
    for (const auto& transaction : state.undo)
        history.undo.push_back(transaction.description);
    for (const auto& transaction : state.redo)
        history.redo.push_back(transaction.description);
    history.dirty = state.dirty;
    return history;
}

void SimulatedUndoService::keepBounded(std::vector<Transaction>& transactions)
{
    // The oldest transactions sit at the front and are the ones removed. For example, three more
    // transactions than the limit means the first three are erased.
    if (transactions.size() > kMostTransactionsKept)
        transactions.erase(transactions.begin(),
                           transactions.begin() + static_cast<std::ptrdiff_t>(transactions.size() - kMostTransactionsKept));
}

template <class Change>
int SimulatedUndoService::changeHistory(std::int64_t undoManagerId, PublicationList& publications, Change change)
{
    std::lock_guard<std::mutex> lock(mutex);
    // An unknown manager answers RESULT_NO_OBJECT without running change.
    auto found = histories.find(undoManagerId);
    if (found == histories.end())
        return RESULT_NO_OBJECT;
    const int result = change(found->second);
    // Only a successful change publishes, and the status is taken after the change while the lock
    // is still held.
    if (result == RESULT_OK)
        publications.push_back(Publications::undoStatusChanged(undoManagerId, statusOf(found->second)));
    return result;
}

int SimulatedUndoService::move(std::int64_t undoManagerId, Step step, PublicationList& publications)
{
    std::vector<std::pair<std::int64_t, Value>> values;
    UndoStatus newStatus;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = histories.find(undoManagerId);
        if (found == histories.end())
            return RESULT_NO_OBJECT;
        HistoryState& state = found->second;
        // Undoing just the current transaction requires one to be open. Without that, the call
        // fails even if there are older transactions.
        if (step == Step::UndoCurrentTransactionOnly && !state.open)
            return RESULT_GENERIC_FAILURE;
        // Redo moves a transaction from the redo stack to the undo stack. Both kinds of undo move
        // one the other way.
        auto& from = step == Step::Redo ? state.redo : state.undo;
        auto& to = step == Step::Redo ? state.undo : state.redo;
        // Fails without changing anything when there is nothing to move.
        if (from.empty())
            return RESULT_GENERIC_FAILURE;
        Transaction transaction = std::move(from.back());
        from.pop_back();
        // Redo reapplies the after values in recorded order.
        if (step == Step::Redo) {
            for (const auto& change : transaction.changes)
                values.emplace_back(change.objectId, change.after);
        } else {
            // Undo applies the before values in reverse order, so an object changed twice ends at
            // its earliest value. For example, changes A 1→2 then A 2→3 yield (A,2) then (A,1),
            // leaving A at 1.
            for (auto change = transaction.changes.rbegin(); change != transaction.changes.rend(); ++change)
                values.emplace_back(change->objectId, change->before);
        }
        to.push_back(std::move(transaction));
        // Any undo or redo closes the open transaction, so the next record starts a new one.
        state.open = false;
        state.dirty = true;
        // The status is taken under the lock because it is published only after the lock is
        // released.
        newStatus = statusOf(state);
    }
    // The values go back after the history's lock is released: the object
    // service calls into this one under its own lock.
    if (instrument != nullptr)
        if (auto* objects = instrument->findService<SimulatedObjectService>())
            objects->restoreValues(values, publications);
    // Queued after whatever publications restoreValues added, so the status change follows the
    // value changes.
    publications.push_back(Publications::undoStatusChanged(undoManagerId, newStatus));
    return RESULT_OK;
}

void SimulatedUndoService::record(std::int64_t undoManagerId, const std::string& description,
                                  const std::vector<UndoableChange>& changes, PublicationList& publications)
{
    // Empty change lists and unknown managers are ignored silently, without publishing.
    if (changes.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = histories.find(undoManagerId);
    if (found == histories.end())
        return;
    HistoryState& state = found->second;
    // While a transaction is open, new changes join the top one and its description is kept. The
    // description passed in is then unused.
    if (state.open && !state.undo.empty()) {
        auto& joined = state.undo.back().changes;
        joined.insert(joined.end(), changes.begin(), changes.end());
    } else {
        state.undo.push_back({description, changes});
        keepBounded(state.undo);
    }
    // Any new change discards the redo stack, as a fresh edit does.
    state.redo.clear();
    state.dirty = true;
    publications.push_back(Publications::undoStatusChanged(undoManagerId, statusOf(state)));
}

void SimulatedUndoService::install(Instrument& target)
{
    instrument = &target;
    // Converts the int results of changeHistory and move into the response's QueryResult.
    auto answer = [](auto& response, int result) { response.set_result(static_cast<QueryResult>(result)); };

    serviceKnobs.serve<GetStatusRequest, GetStatusResponse>(
        target, kServiceName, "GetStatus",
        [this](const GetStatusRequest& request, GetStatusResponse& response, PublicationList&) {
            std::lock_guard<std::mutex> lock(mutex);
            auto found = histories.find(request.undo_manager_id());
            if (found == histories.end()) {
                response.set_result(RESULT_NO_OBJECT);
                return;
            }
            *response.mutable_status() = statusOf(found->second);
        });

    serviceKnobs.serve<ClearUndoHistoryRequest, ClearUndoHistoryResponse>(
        target, kServiceName, "ClearUndoHistory",
        [this, answer](const ClearUndoHistoryRequest& request, ClearUndoHistoryResponse& response,
                       PublicationList& publications) {
            answer(response, changeHistory(request.undo_manager_id(), publications, [](HistoryState& state) {
                // Resets the manager to a default-constructed state: both stacks become empty and
                // the flags take their defaults.
                state = HistoryState();
                return RESULT_OK;
            }));
        });

    serviceKnobs.serve<BeginNewTransactionRequest, BeginNewTransactionResponse>(
        target, kServiceName, "BeginNewTransaction",
        [this, answer](const BeginNewTransactionRequest& request, BeginNewTransactionResponse& response,
                       PublicationList& publications) {
            answer(response, changeHistory(request.undo_manager_id(), publications, [&request](HistoryState& state) {
                // Opens an empty transaction under the requested name. Every later record joins it
                // until an undo or redo closes it.
                state.undo.push_back({request.action_name(), {}});
                keepBounded(state.undo);
                state.redo.clear();
                state.open = true;
                state.dirty = true;
                return RESULT_OK;
            }));
        });

    serviceKnobs.serve<UndoRequest, UndoResponse>(
        target, kServiceName, "Undo",
        [this, answer](const UndoRequest& request, UndoResponse& response, PublicationList& publications) {
            // The flag in the request chooses whether the undo needs an open transaction.
            const Step step = request.current_transaction_only() ? Step::UndoCurrentTransactionOnly : Step::Undo;
            answer(response, move(request.undo_manager_id(), step, publications));
        });

    serviceKnobs.serve<RedoRequest, RedoResponse>(
        target, kServiceName, "Redo",
        [this, answer](const RedoRequest& request, RedoResponse& response, PublicationList& publications) {
            answer(response, move(request.undo_manager_id(), Step::Redo, publications));
        });

    serviceKnobs.serve<ClearFutureTransactionsRequest, ClearFutureTransactionsResponse>(
        target, kServiceName, "ClearFutureTransactions",
        [this, answer](const ClearFutureTransactionsRequest& request, ClearFutureTransactionsResponse& response,
                       PublicationList& publications) {
            // Only the redo stack is cleared. The dirty and open flags are left as they were.
            answer(response, changeHistory(request.undo_manager_id(), publications, [](HistoryState& state) {
                state.redo.clear();
                return RESULT_OK;
            }));
        });

    serviceKnobs.serve<SetDirtyRequest, SetDirtyResponse>(
        target, kServiceName, "SetDirty",
        [this, answer](const SetDirtyRequest& request, SetDirtyResponse& response, PublicationList& publications) {
            // Only sets the flag. No handler here sets it back to false except ClearUndoHistory's
            // reset.
            answer(response, changeHistory(request.undo_manager_id(), publications, [](HistoryState& state) {
                state.dirty = true;
                return RESULT_OK;
            }));
        });
}

void SimulatedUndoService::addUndoManager(std::int64_t undoManagerId, const History& history)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Adds a manager or replaces an existing one without publishing.
    histories[undoManagerId] = stateOf(history);
}

void SimulatedUndoService::removeUndoManager(std::int64_t undoManagerId)
{
    std::lock_guard<std::mutex> lock(mutex);
    histories.erase(undoManagerId);
}

void SimulatedUndoService::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    histories.clear();
}

void SimulatedUndoService::setHistory(std::int64_t undoManagerId, const History& history)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Creates the manager if the id is new, and replaces its history otherwise.
    const HistoryState& state = histories[undoManagerId] = stateOf(history);
    // Published under the lock, so that publications leave in the order of
    // the changes they report.
    if (instrument != nullptr)
        instrument->publish(Publications::undoStatusChanged(undoManagerId, statusOf(state)));
}

SimulatedUndoService::History SimulatedUndoService::history(std::int64_t undoManagerId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = histories.find(undoManagerId);
    // An unknown id yields an empty History, which cannot be told apart from a manager with no
    // transactions.
    return found == histories.end() ? History() : historyOf(found->second);
}

UndoStatus SimulatedUndoService::status(std::int64_t undoManagerId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = histories.find(undoManagerId);
    // An unknown id yields a default UndoStatus.
    return found == histories.end() ? UndoStatus() : statusOf(found->second);
}

} // namespace Pelmora::Simulator
