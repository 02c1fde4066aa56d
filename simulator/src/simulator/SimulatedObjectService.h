#pragma once

#include "simulator/ObjectTree.h"
#include "simulator/ServiceKnobs.h"
#include "simulator/SimulatedService.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pelmora::Simulator {

struct UndoableChange;

// ObjectService of the simulated instrument over a mutable object tree. It
// starts with the default tree (DefaultObjects.h). An object is named by its
// whole 64-bit id or by its full path; one that does not exist is answered
// RESULT_NO_OBJECT. Every change publishes what a client needs to follow it:
// SetValue and the other value changes case 41 with the value's text,
// SetObjectInfo 43, the database methods 44, CreateChildObject 61,
// DeleteChildObject 62 on the parent and then 20 for each deleted object,
// RearrangeChildObject 64. The value changes that requests make are recorded
// by the undo manager that the object names (SimulatedUndoService) when its
// descriptor allows undo; the test mutators record nothing.
class SimulatedObjectService : public SimulatedService {
public:
    static constexpr const char* kServiceName = "ObjectService";

    // A stored record of the simulated sound database.
    struct DatabaseRecord {
        NebuProtocolMessage::ObjectInfo info;
        std::string state;
    };

    // Publications made wrong on purpose, each until it is switched off.
    enum class Malformation {
        None,
        // Case 60 names a child index past the last child.
        ChildIndexOutOfRange,
        // Case 64 carries an order that is not a permutation of the positions.
        OrderNotAPermutation,
        // Case 61 carries a start index near INT32_MAX.
        StartIndexNearInt32Max,
        // Every object publication names its object with other high 32 bits.
        IdHighBitsChanged,
    };

    SimulatedObjectService();

    void install(Instrument& instrument) override;

    // Reading the tree (copies).
    std::optional<ObjectNode> object(std::int64_t id) const;
    std::optional<ObjectNode> objectAt(const std::string& path) const;
    std::optional<std::int64_t> idOf(const std::string& path) const;
    std::string fullPath(std::int64_t id) const;
    NebuProtocolMessage::GetDigestResponse digestOf(std::int64_t id) const;

    // Changing the tree as the instrument would, publishing each change. They
    // throw std::invalid_argument for an object that does not exist.
    // Adds an object (publishing case 61 unless silent); returns its id.
    std::int64_t addObject(std::int64_t parentId, ObjectNode node, std::optional<std::int32_t> index = std::nullopt,
                           bool silent = false);
    void renameObject(std::int64_t id, const std::string& name);                     // 22
    void setEnabled(std::int64_t id, bool enabled);                                  // 21
    void reassignDescriptor(std::int64_t id, std::int64_t valueDescriptorId);        // 42
    void setValue(std::int64_t id, const NebuProtocolMessage::Value& value);         // 41
    // The value of the object at a path (the reported firmware version at
    // "|System Preferences|Version|Version", for example); false when no
    // object is there.
    bool setValueAt(const std::string& path, const NebuProtocolMessage::Value& value); // 41
    void setObjectInfo(std::int64_t id, const NebuProtocolMessage::ObjectInfo& info); // 43
    void setDatabaseIds(std::int64_t id, const std::string& uuid, std::int64_t rowId,
                        const std::string& copiedFromUuid, std::int64_t copiedFromRowId); // 44
    // 62 on the parent, then 20 for the object and each of its descendants.
    void deleteObject(std::int64_t id);
    // Another object at a child position: 60, then 20 for the old subtree.
    // Returns the new object's id.
    std::int64_t replaceChild(std::int64_t parentId, std::int32_t index, ObjectNode node);
    // 60 naming the same child again: a client reads it anew.
    void refreshChild(std::int64_t parentId, std::int32_t index);
    // 64; throws std::invalid_argument unless order is a permutation.
    void rearrangeChildren(std::int64_t parentId, const std::vector<std::int32_t>& order);
    // Any other change of an object's fields, silently; its id, parent and
    // children stay as the tree keeps them.
    void updateObject(std::int64_t id, const std::function<void(ObjectNode&)>& change);
    // The default tree again, silently.
    void reset();
    // Lets another text name the object (a differently spelt path); the
    // object's digest still reports its own full path.
    void addPathAlias(const std::string& path, std::int64_t id);

    // Pool entries name objects; nullopt removes the entry.
    void setProgramPoolEntry(std::int64_t poolId, std::optional<std::int64_t> objectId);
    void setPerformancePoolEntry(std::int64_t poolId, std::optional<std::int64_t> objectId);
    // Files that WriteToFile wrote (and ReadFromFile reads), by path.
    std::map<std::string, std::string> files() const;
    void setFile(const std::string& path, const std::string& state);
    std::optional<DatabaseRecord> databaseRecord(std::int64_t rowId) const;

    // Puts back values that an undo manager recorded, publishing case 41 for
    // each; an object that is gone is passed over. Records nothing.
    void restoreValues(const std::vector<std::pair<std::int64_t, NebuProtocolMessage::Value>>& values,
                       PublicationList& publications);

    void setMalformation(Malformation malformation);
    ServiceKnobs& knobs() { return serviceKnobs; }

private:
    using Guard = std::lock_guard<std::mutex>;

    void installQueries(Instrument& instrument);
    void installValues(Instrument& instrument);
    void installChildren(Instrument& instrument);
    void installStorage(Instrument& instrument);
    void installLookups(Instrument& instrument);

    // Runs answer on the object that path names; RESULT_NO_OBJECT without one.
    template <class Response, class Answer>
    void withObject(const NebuProtocolMessage::ObjectPath& path, Response& response, Answer answer);

    ObjectNode& existing(std::int64_t id);
    // The publications of a change, made wrong as the malformation asks.
    NebuProtocolMessage::ServerPublishMessage stamped(NebuProtocolMessage::ServerPublishMessage message) const;
    void publishNow(const PublicationList& publications);
    void storeValue(ObjectNode& node, const NebuProtocolMessage::Value& value, PublicationList& publications);
    // Hands the changes that one request made to the undo managers of their
    // objects, as one transaction each.
    void recordForUndo(const std::vector<UndoableChange>& changes, const std::string& description,
                       PublicationList& publications);
    std::string valueText(const ObjectNode& node) const;
    std::optional<NebuProtocolMessage::Value> limited(const ObjectNode& node,
                                                      const NebuProtocolMessage::Value& value) const;
    void deleteSubtree(std::int64_t parentId, std::int32_t start, std::int32_t count, PublicationList& publications);
    void databaseIdChanged(const ObjectNode& node, PublicationList& publications);
    void setPoolEntry(std::map<std::int64_t, std::int64_t>& pool, std::int64_t poolId,
                      std::optional<std::int64_t> objectId);

    Instrument* instrument = nullptr;
    ServiceKnobs serviceKnobs;
    mutable std::mutex mutex;
    ObjectTree tree;                                      // guarded by mutex
    std::map<std::int64_t, std::int64_t> programPool;     // guarded by mutex
    std::map<std::int64_t, std::int64_t> performancePool; // guarded by mutex
    std::map<std::string, std::string> storedFiles;       // guarded by mutex
    std::map<std::int64_t, DatabaseRecord> database;      // guarded by mutex
    std::int64_t nextDatabaseRow = 1;                     // guarded by mutex
    Malformation malformation = Malformation::None;       // guarded by mutex
};

} // namespace Pelmora::Simulator
