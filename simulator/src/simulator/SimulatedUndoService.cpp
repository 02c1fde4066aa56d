#include "simulator/SimulatedUndoService.h"

#include "simulator/DefaultObjects.h"
#include "simulator/Instrument.h"
#include "simulator/ObjectPublications.h"

#include "API/Message/UndoMessages.pb.h"

namespace Pelmora::Simulator {

using namespace NebuProtocolMessage;

namespace {

// Undo and Redo: the last transaction of one list goes to the other.
int moveLast(std::vector<std::string>& from, std::vector<std::string>& to, UndoHistory& history)
{
    if (from.empty())
        return RESULT_GENERIC_FAILURE;
    to.push_back(from.back());
    from.pop_back();
    history.dirty = true;
    return RESULT_OK;
}

} // namespace

SimulatedUndoService::SimulatedUndoService()
    : histories(DefaultObjects::undoHistories())
{
}

UndoStatus SimulatedUndoService::statusOf(const History& history)
{
    UndoStatus status;
    status.set_can_undo(!history.undo.empty());
    status.set_can_redo(!history.redo.empty());
    if (!history.undo.empty())
        status.set_undo_description(history.undo.back());
    if (!history.redo.empty())
        status.set_redo_description(history.redo.back());
    status.set_is_dirty(history.dirty);
    return status;
}

template <class Change>
int SimulatedUndoService::changeHistory(std::int64_t undoManagerId, PublicationList& publications, Change change)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = histories.find(undoManagerId);
    if (found == histories.end())
        return RESULT_NO_OBJECT;
    const int result = change(found->second);
    if (result == RESULT_OK)
        publications.push_back(Publications::undoStatusChanged(undoManagerId, statusOf(found->second)));
    return result;
}

void SimulatedUndoService::install(Instrument& target)
{
    instrument = &target;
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
            answer(response, changeHistory(request.undo_manager_id(), publications, [](History& history) {
                history.undo.clear();
                history.redo.clear();
                return RESULT_OK;
            }));
        });

    serviceKnobs.serve<BeginNewTransactionRequest, BeginNewTransactionResponse>(
        target, kServiceName, "BeginNewTransaction",
        [this, answer](const BeginNewTransactionRequest& request, BeginNewTransactionResponse& response,
                       PublicationList& publications) {
            answer(response, changeHistory(request.undo_manager_id(), publications, [&request](History& history) {
                history.undo.push_back(request.action_name());
                history.redo.clear();
                history.dirty = true;
                return RESULT_OK;
            }));
        });

    // Undo of the current transaction only takes back the same last
    // transaction: the simulated history has no steps inside a transaction.
    serviceKnobs.serve<UndoRequest, UndoResponse>(
        target, kServiceName, "Undo",
        [this, answer](const UndoRequest& request, UndoResponse& response, PublicationList& publications) {
            answer(response, changeHistory(request.undo_manager_id(), publications, [](History& history) {
                return moveLast(history.undo, history.redo, history);
            }));
        });

    serviceKnobs.serve<RedoRequest, RedoResponse>(
        target, kServiceName, "Redo",
        [this, answer](const RedoRequest& request, RedoResponse& response, PublicationList& publications) {
            answer(response, changeHistory(request.undo_manager_id(), publications, [](History& history) {
                return moveLast(history.redo, history.undo, history);
            }));
        });

    serviceKnobs.serve<ClearFutureTransactionsRequest, ClearFutureTransactionsResponse>(
        target, kServiceName, "ClearFutureTransactions",
        [this, answer](const ClearFutureTransactionsRequest& request, ClearFutureTransactionsResponse& response,
                       PublicationList& publications) {
            answer(response, changeHistory(request.undo_manager_id(), publications, [](History& history) {
                history.redo.clear();
                return RESULT_OK;
            }));
        });

    serviceKnobs.serve<SetDirtyRequest, SetDirtyResponse>(
        target, kServiceName, "SetDirty",
        [this, answer](const SetDirtyRequest& request, SetDirtyResponse& response, PublicationList& publications) {
            answer(response, changeHistory(request.undo_manager_id(), publications, [](History& history) {
                history.dirty = true;
                return RESULT_OK;
            }));
        });
}

void SimulatedUndoService::addUndoManager(std::int64_t undoManagerId, const History& history)
{
    std::lock_guard<std::mutex> lock(mutex);
    histories[undoManagerId] = history;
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
    histories[undoManagerId] = history;
    // Published under the lock, so that publications leave in the order of
    // the changes they report.
    if (instrument != nullptr)
        instrument->publish(Publications::undoStatusChanged(undoManagerId, statusOf(history)));
}

SimulatedUndoService::History SimulatedUndoService::history(std::int64_t undoManagerId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = histories.find(undoManagerId);
    return found == histories.end() ? History() : found->second;
}

UndoStatus SimulatedUndoService::status(std::int64_t undoManagerId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = histories.find(undoManagerId);
    return found == histories.end() ? UndoStatus() : statusOf(found->second);
}

} // namespace Pelmora::Simulator
