#pragma once

#include "simulator/ServiceKnobs.h"
#include "simulator/SimulatedService.h"

#include "API/Message/UndoStatus.pb.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Pelmora::Simulator {

// One undo history: transactions by their descriptions, oldest first; the
// last one of undo is what Undo takes back, the last one of redo what Redo
// does again.
struct UndoHistory {
    std::vector<std::string> undo;
    std::vector<std::string> redo;
    bool dirty = false;
};

// UndoService of the simulated instrument: one history per undo-manager id.
// Every change of a history publishes its status (case 100) under the
// undo-manager id; an id without a history is answered RESULT_NO_OBJECT.
// It starts with the undo managers of the default object tree
// (DefaultObjects.h), their histories empty.
class SimulatedUndoService : public SimulatedService {
public:
    static constexpr const char* kServiceName = "UndoService";

    using History = UndoHistory;

    SimulatedUndoService();

    void install(Instrument& instrument) override;

    // Adds or replaces the history of an id without publishing it.
    void addUndoManager(std::int64_t undoManagerId, const History& history = History());
    void removeUndoManager(std::int64_t undoManagerId);
    void clear();
    // Replaces the history and publishes the new status.
    void setHistory(std::int64_t undoManagerId, const History& history);
    History history(std::int64_t undoManagerId) const;
    // The status as GetStatus answers it (the default status for an unknown id).
    NebuProtocolMessage::UndoStatus status(std::int64_t undoManagerId) const;

    ServiceKnobs& knobs() { return serviceKnobs; }

    static NebuProtocolMessage::UndoStatus statusOf(const History& history);

private:
    // Runs change on the history of the id and publishes the new status;
    // RESULT_NO_OBJECT when the id has no history. change answers a result.
    template <class Change>
    int changeHistory(std::int64_t undoManagerId, PublicationList& publications, Change change);

    Instrument* instrument = nullptr;
    ServiceKnobs serviceKnobs;
    mutable std::mutex mutex;
    std::map<std::int64_t, History> histories; // guarded by mutex
};

} // namespace Pelmora::Simulator
