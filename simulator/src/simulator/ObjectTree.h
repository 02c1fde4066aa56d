#pragma once

#include "API/Message/ObjectMessages.pb.h"
#include "Parameter/Value.pb.h"
#include "Storage/ObjectInfo.pb.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Pelmora::Simulator {

// What WriteAsDefaults keeps of one object and RecallDefaultSettings puts back.
struct ObjectSnapshot {
    std::optional<NebuProtocolMessage::Value> value;
    std::string state;
};

// One object of the simulated instrument's tree. Tests fill these to add
// objects; the tree keeps the structure (id, parent, children) itself.
struct ObjectNode {
    // 0 when added: the tree gives the next free id.
    std::int64_t id = 0;
    std::string name;
    std::optional<NebuProtocolMessage::Value> value;
    std::int64_t valueDescriptorId = 0;
    bool valueEditable = false;
    bool enabled = true;
    bool deprecated = false;
    std::int64_t undoManagerId = 0;
    bool storable = false;
    std::string storageTypeName;
    std::int32_t storageVersion = 0;
    std::string childStorageTypeName;
    std::vector<std::int32_t> databaseTypes;
    std::int64_t databaseRowId = 0;
    // Its uuid is the object's database UUID.
    std::optional<NebuProtocolMessage::ObjectInfo> objectInfo;
    std::string copiedFromDatabaseUuid;
    std::int64_t copiedFromDatabaseRowId = 0;
    // The full path that digests report instead of the one the tree
    // derives: an instrument whose answers disagree with themselves.
    std::optional<std::string> reportedFullPath;

    // The object's stored state: what WriteToBuffer answers, ReadFromBuffer
    // replaces and the files and the database keep.
    std::string state;
    bool hasDynamicChildren = false;
    bool canCreateChild = false;
    // Types that CanCreateType accepts besides childStorageTypeName.
    std::vector<std::string> creatableTypes;
    std::vector<std::int64_t> modulationTargets;
    std::optional<NebuProtocolMessage::GetPatchStepSequenceLaneStatusResponse> laneStatus;
    std::string debugText;
    // The last value that SuggestValue brought.
    std::optional<NebuProtocolMessage::Value> suggestedValue;
    // Set by WriteAsDefaults: the snapshots of this object and its descendants.
    std::optional<std::map<std::int64_t, ObjectSnapshot>> defaults;

    // Kept by the tree.
    std::int64_t parentId = 0;
    std::vector<std::int64_t> children;
};

// The instrument's object tree: one root ("|"), objects found by their whole
// 64-bit id or by their full path, the path and the ancestors derived from
// the parent links. Not thread-safe: its owner guards it.
class ObjectTree {
public:
    explicit ObjectTree(std::int64_t firstFreeId);

    // Makes node the root; throws std::logic_error when there is one.
    std::int64_t addRoot(ObjectNode node);
    // Inserts node as a child of the parent at index (appended when index is
    // missing or outside 0..children); returns its id. Throws
    // std::invalid_argument for an unknown parent, a taken id or a name
    // holding "|" or a newline.
    std::int64_t add(std::int64_t parentId, ObjectNode node, std::optional<std::int32_t> index = std::nullopt);
    // Removes an object with its descendants; returns their ids, the object
    // first, parents before children. The root cannot be removed.
    std::vector<std::int64_t> remove(std::int64_t id);
    // Puts the child at position i to position order[i]; false unless order
    // is a permutation of the positions.
    bool rearrange(std::int64_t parentId, const std::vector<std::int32_t>& order);
    std::int64_t nextFreeId();
    // Another spelling that names the object wherever a path may name it;
    // digests still report the object's own path.
    void addAlias(const std::string& path, std::int64_t id);

    ObjectNode* find(std::int64_t id);
    const ObjectNode* find(std::int64_t id) const;
    const ObjectNode* findByPath(const std::string& path) const;
    ObjectNode* find(const NebuProtocolMessage::ObjectPath& path);
    std::int64_t rootId() const { return root; }

    std::string fullPath(const ObjectNode& node) const;
    // Ancestor ids, the parent first.
    std::vector<std::int64_t> ancestors(const ObjectNode& node) const;
    // The object and its descendants, parents before children.
    std::vector<std::int64_t> subtree(std::int64_t id) const;
    NebuProtocolMessage::GetDigestResponse digest(const ObjectNode& node) const;
    // What defaults keep of a subtree now: every state, and the values that
    // may be changed.
    std::map<std::int64_t, ObjectSnapshot> snapshot(std::int64_t id) const;

    static bool isValidName(const std::string& name);

private:
    std::map<std::int64_t, ObjectNode> nodes;
    std::map<std::string, std::int64_t> aliases;
    std::int64_t root = 0;
    std::int64_t nextId;
};

} // namespace Pelmora::Simulator
