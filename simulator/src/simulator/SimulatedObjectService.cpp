/*
 * Keeps the simulated instrument's object tree, its program and performance pools, stored files
 * and database records, and offers direct ways to read and change them. Each change here happens
 * under one mutex and collects ServerPublishMessages in a PublicationList, which publishNow sends
 * while the lock is still held, so notices leave in the order of the changes. Every outgoing
 * message passes through stamped, which can break it in the way the current Malformation asks.
 * Value text, limits and undo come from the SimulatedParameterDescriptorService and
 * SimulatedUndoService found on the instrument; without them values pass unchecked and nothing is
 * recorded. Until install has set the instrument, publishNow sends nothing.
 */
#include "simulator/SimulatedObjectService.h"

#include "simulator/DefaultObjects.h"
#include "simulator/Instrument.h"
#include "simulator/ObjectPublications.h"
#include "simulator/SimulatedParameterDescriptorService.h"
#include "simulator/SimulatedUndoService.h"
#include "simulator/Values.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace Pelmora::Simulator {

using namespace NebuProtocolMessage;

namespace {

// What IdHighBitsChanged puts over the high 32 bits of a published id.
constexpr std::int64_t kOtherHighBits = std::int64_t{0x5a} << 32;
// A malformed child index lies this far past the last child.
constexpr std::int32_t kIndexPastTheEnd = 3;

} // namespace

// Starts from the same defaults that reset restores.
SimulatedObjectService::SimulatedObjectService()
    : tree(DefaultObjects::tree()),
      programPool(DefaultObjects::programPool()),
      performancePool(DefaultObjects::performancePool())
{
}

void SimulatedObjectService::install(Instrument& target)
{
    // Set first: publishNow and every lookup of another service go through this pointer.
    instrument = &target;
    installLookups(target);
    installQueries(target);
    installValues(target);
    installChildren(target);
    installStorage(target);
}

// Throws invalid_argument for an unknown id instead of returning null, so the callers below need
// no null checks.
ObjectNode& SimulatedObjectService::existing(std::int64_t id)
{
    ObjectNode* node = tree.find(id);
    if (node == nullptr)
        throw std::invalid_argument("The simulated instrument has no object " + std::to_string(id) + ".");
    return *node;
}

// The message is taken by value and changed only when it carries the kind that the malformation
// targets. ChildIndexOutOfRange makes the child index the parent's child count plus three, so 4
// children give 7, and an unknown parent counts as 0. OrderNotAPermutation copies entry 0 over
// entry 1, so [2,0,1] becomes [2,2,1]; a shorter order gains the entry size plus three, so [0]
// becomes [0,4] and [] becomes [3]. IdHighBitsChanged XORs every message's id with kOtherHighBits,
// leaving the low 32 bits as they were.
ServerPublishMessage SimulatedObjectService::stamped(ServerPublishMessage message) const
{
    switch (malformation) {
    case Malformation::ChildIndexOutOfRange:
        if (message.has_object_child_changed()) {
            const ObjectNode* parent = tree.find(message.object_id());
            const auto count = parent != nullptr ? static_cast<std::int32_t>(parent->children.size()) : 0;
            message.mutable_object_child_changed()->set_child_index(count + kIndexPastTheEnd);
        }
        break;
    case Malformation::OrderNotAPermutation:
        if (message.has_object_child_rearranged()) {
            auto* order = message.mutable_object_child_rearranged()->mutable_index();
            if (order->size() >= 2)
                order->Set(1, order->Get(0));
            else
                order->Add(order->size() + kIndexPastTheEnd);
        }
        break;
    case Malformation::StartIndexNearInt32Max:
        if (message.has_object_child_added())
            message.mutable_object_child_added()->set_start_index(std::numeric_limits<std::int32_t>::max());
        break;
    case Malformation::IdHighBitsChanged:
        message.set_object_id(message.object_id() ^ kOtherHighBits);
        break;
    case Malformation::None:
        break;
    }
    return message;
}

void SimulatedObjectService::publishNow(const PublicationList& publications)
{
    // Called under the lock, so that publications leave in the order of the
    // changes they report.
    if (instrument == nullptr)
        return;
    // The caller holds the lock; with no instrument the list is dropped without error.
    for (const auto& publication : publications)
        instrument->publish(publication);
}

// A node without a value gives empty text. Otherwise the descriptor service's text is used when it
// has one, and Values::plainText when there is no service or the descriptor gives no text.
std::string SimulatedObjectService::valueText(const ObjectNode& node) const
{
    if (!node.value)
        return std::string();
    if (instrument != nullptr) {
        if (auto* descriptors = instrument->findService<SimulatedParameterDescriptorService>())
            if (auto text = descriptors->textOf(node.valueDescriptorId, *node.value))
                return *text;
    }
    return Values::plainText(*node.value);
}

// Refuses when the node holds no value or the new value is unset, and when the kinds differ,
// unless the node currently holds a null value, which takes any kind. Without an instrument or
// descriptor the value passes as it is. A string longer than a positive max_text_length is refused
// rather than cut, so with 8 as the limit a 9-character text gives nullopt; every other value goes
// through the descriptor's clip.
std::optional<Value> SimulatedObjectService::limited(const ObjectNode& node, const Value& value) const
{
    if (!node.value || value.value_type_case() == Value::VALUE_TYPE_NOT_SET)
        return std::nullopt;
    if (!Values::sameKind(*node.value, value) && node.value->value_type_case() != Value::kNullValue)
        return std::nullopt;
    if (instrument == nullptr)
        return value;
    auto* descriptors = instrument->findService<SimulatedParameterDescriptorService>();
    auto descriptor = descriptors != nullptr ? descriptors->descriptor(node.valueDescriptorId) : std::nullopt;
    if (!descriptor)
        return value;
    const auto maxLength = descriptor->description.max_text_length();
    if (value.value_type_case() == Value::kStringValue && maxLength > 0 &&
        value.string_value().size() > static_cast<std::size_t>(maxLength))
        return std::nullopt;
    return descriptor->clip(value);
}

void SimulatedObjectService::storeValue(ObjectNode& node, const Value& value, PublicationList& publications)
{
    node.value = value;
    // The text is made after storing, so it describes the new value; the caller holds the lock.
    publications.push_back(stamped(Publications::objectValueChanged(node.id, value, valueText(node))));
}

// A change is skipped when its node is unknown, has undo manager 0, did not really change, or its
// descriptor is missing or does not allow undo. The rest are grouped per undo manager, and the
// std::map hands the groups to record in ascending id order, all with the same description and
// into the same publications.
void SimulatedObjectService::recordForUndo(const std::vector<UndoableChange>& changes, const std::string& description,
                                           PublicationList& publications)
{
    if (instrument == nullptr)
        return;
    auto* undoManagers = instrument->findService<SimulatedUndoService>();
    auto* descriptors = instrument->findService<SimulatedParameterDescriptorService>();
    if (undoManagers == nullptr || descriptors == nullptr)
        return;
    std::map<std::int64_t, std::vector<UndoableChange>> byUndoManager;
    for (const auto& change : changes) {
        const ObjectNode* node = tree.find(change.objectId);
        if (node == nullptr || node->undoManagerId == 0 || Values::equal(change.before, change.after))
            continue;
        const auto descriptor = descriptors->descriptor(node->valueDescriptorId);
        if (descriptor && descriptor->description.allow_undo())
            byUndoManager[node->undoManagerId].push_back(change);
    }
    for (const auto& [undoManagerId, recorded] : byUndoManager)
        undoManagers->record(undoManagerId, description, recorded, publications);
}

void SimulatedObjectService::restoreValues(const std::vector<std::pair<std::int64_t, Value>>& values,
                                           PublicationList& publications)
{
    // Takes the lock itself; ids that are unknown or whose node holds no value are skipped, and
    // nothing is recorded for undo.
    Guard lock(mutex);
    for (const auto& [id, value] : values)
        if (ObjectNode* node = tree.find(id); node != nullptr && node->value)
            storeValue(*node, value, publications);
}

void SimulatedObjectService::deleteSubtree(std::int64_t parentId, std::int32_t start, std::int32_t count,
                                           PublicationList& publications)
{
    const ObjectNode& parent = existing(parentId);
    // The ids are copied first because tree.remove changes the parent's child list while the loop
    // runs.
    const std::vector<std::int64_t> doomed(parent.children.begin() + start, parent.children.begin() + start + count);
    std::vector<std::int64_t> removed;
    for (auto child : doomed)
        for (auto id : tree.remove(child))
            removed.push_back(id);
    // One childrenRemoved notice for the whole range goes first, then one objectDeleted for each
    // id that tree.remove returned, in that order.
    publications.push_back(stamped(Publications::childrenRemoved(parentId, start, count)));
    for (auto id : removed)
        publications.push_back(stamped(Publications::objectDeleted(id)));
}

void SimulatedObjectService::databaseIdChanged(const ObjectNode& node, PublicationList& publications)
{
    // A node without object info reports an empty uuid.
    const std::string uuid = node.objectInfo ? node.objectInfo->uuid() : std::string();
    publications.push_back(stamped(Publications::objectDatabaseIdChanged(
        node.id, uuid, node.databaseRowId, node.copiedFromDatabaseUuid, node.copiedFromDatabaseRowId)));
}

std::optional<ObjectNode> SimulatedObjectService::object(std::int64_t id) const
{
    Guard lock(mutex);
    const ObjectNode* node = tree.find(id);
    // A copy is returned, so the caller keeps a snapshot that later changes do not touch.
    return node != nullptr ? std::optional<ObjectNode>(*node) : std::nullopt;
}

std::optional<ObjectNode> SimulatedObjectService::objectAt(const std::string& path) const
{
    Guard lock(mutex);
    const ObjectNode* node = tree.findByPath(path);
    return node != nullptr ? std::optional<ObjectNode>(*node) : std::nullopt;
}

std::optional<std::int64_t> SimulatedObjectService::idOf(const std::string& path) const
{
    Guard lock(mutex);
    const ObjectNode* node = tree.findByPath(path);
    return node != nullptr ? std::optional<std::int64_t>(node->id) : std::nullopt;
}

std::string SimulatedObjectService::fullPath(std::int64_t id) const
{
    Guard lock(mutex);
    const ObjectNode* node = tree.find(id);
    return node != nullptr ? tree.fullPath(*node) : std::string();
}

GetDigestResponse SimulatedObjectService::digestOf(std::int64_t id) const
{
    Guard lock(mutex);
    const ObjectNode* node = tree.find(id);
    // An unknown id answers RESULT_NO_OBJECT instead of throwing.
    if (node == nullptr) {
        GetDigestResponse missing;
        missing.set_result(RESULT_NO_OBJECT);
        return missing;
    }
    return tree.digest(*node);
}

std::int64_t SimulatedObjectService::addObject(std::int64_t parentId, ObjectNode node,
                                               std::optional<std::int32_t> index, bool silent)
{
    Guard lock(mutex);
    const std::int64_t id = tree.add(parentId, std::move(node), index);
    // A silent add changes the tree and publishes nothing.
    if (silent)
        return id;
    const auto& siblings = existing(parentId).children;
    // The position is looked up after adding because index may be nullopt, in which case the tree
    // chooses the place.
    const auto position = static_cast<std::int32_t>(std::find(siblings.begin(), siblings.end(), id) - siblings.begin());
    publishNow({stamped(Publications::childrenAdded(parentId, position, {id}))});
    return id;
}

void SimulatedObjectService::renameObject(std::int64_t id, const std::string& name)
{
    // The name is checked before the lock, so a bad name throws and leaves the tree unchanged.
    if (!ObjectTree::isValidName(name))
        throw std::invalid_argument("An object name holds no \"|\" and no newline: " + name);
    Guard lock(mutex);
    existing(id).name = name;
    publishNow({stamped(Publications::objectRenamed(id, name))});
}

void SimulatedObjectService::setEnabled(std::int64_t id, bool enabled)
{
    Guard lock(mutex);
    existing(id).enabled = enabled;
    publishNow({stamped(Publications::objectEnablementChanged(id, enabled))});
}

void SimulatedObjectService::reassignDescriptor(std::int64_t id, std::int64_t valueDescriptorId)
{
    Guard lock(mutex);
    existing(id).valueDescriptorId = valueDescriptorId;
    publishNow({stamped(Publications::objectValueDescriptorReassigned(id, valueDescriptorId))});
}

void SimulatedObjectService::setValue(std::int64_t id, const Value& value)
{
    Guard lock(mutex);
    PublicationList publications;
    // Stores the value as given: limited and undo recording are not applied.
    storeValue(existing(id), value, publications);
    publishNow(publications);
}

bool SimulatedObjectService::setValueAt(const std::string& path, const Value& value)
{
    Guard lock(mutex);
    const ObjectNode* node = tree.findByPath(path);
    if (node == nullptr)
        return false;
    PublicationList publications;
    // findByPath gives a const node, so existing fetches the same node again for writing.
    storeValue(existing(node->id), value, publications);
    publishNow(publications);
    return true;
}

void SimulatedObjectService::setObjectInfo(std::int64_t id, const ObjectInfo& info)
{
    Guard lock(mutex);
    existing(id).objectInfo = info;
    publishNow({stamped(Publications::objectInfoChanged(id, info))});
}

void SimulatedObjectService::setDatabaseIds(std::int64_t id, const std::string& uuid, std::int64_t rowId,
                                            const std::string& copiedFromUuid, std::int64_t copiedFromRowId)
{
    Guard lock(mutex);
    ObjectNode& node = existing(id);
    // A node without object info gets an empty one, so the uuid has somewhere to live.
    if (!node.objectInfo)
        node.objectInfo = ObjectInfo();
    node.objectInfo->set_uuid(uuid);
    node.databaseRowId = rowId;
    node.copiedFromDatabaseUuid = copiedFromUuid;
    node.copiedFromDatabaseRowId = copiedFromRowId;
    PublicationList publications;
    databaseIdChanged(node, publications);
    publishNow(publications);
}

void SimulatedObjectService::deleteObject(std::int64_t id)
{
    Guard lock(mutex);
    const ObjectNode& node = existing(id);
    // The root check follows existing, so an unknown id throws that error first.
    if (id == tree.rootId())
        throw std::invalid_argument("The root cannot be deleted.");
    const auto& siblings = existing(node.parentId).children;
    // The node's position among its siblings becomes the start of a one-child range for
    // deleteSubtree.
    const auto position = static_cast<std::int32_t>(std::find(siblings.begin(), siblings.end(), id) - siblings.begin());
    PublicationList publications;
    deleteSubtree(node.parentId, position, 1, publications);
    publishNow(publications);
}

std::int64_t SimulatedObjectService::replaceChild(std::int64_t parentId, std::int32_t index, ObjectNode node)
{
    Guard lock(mutex);
    const auto& children = existing(parentId).children;
    if (index < 0 || static_cast<std::size_t>(index) >= children.size())
        throw std::invalid_argument("No child " + std::to_string(index) + " to replace.");
    const std::int64_t oldId = children[static_cast<std::size_t>(index)];
    const std::vector<std::int64_t> removed = tree.remove(oldId);
    // The new node takes the old node's place. A single childChanged notice carries both ids,
    // followed by objectDeleted for every id in the removed subtree.
    const std::int64_t newId = tree.add(parentId, std::move(node), index);
    PublicationList publications{stamped(Publications::childChanged(parentId, index, newId, oldId))};
    for (auto id : removed)
        publications.push_back(stamped(Publications::objectDeleted(id)));
    publishNow(publications);
    return newId;
}

void SimulatedObjectService::refreshChild(std::int64_t parentId, std::int32_t index)
{
    Guard lock(mutex);
    const auto& children = existing(parentId).children;
    if (index < 0 || static_cast<std::size_t>(index) >= children.size())
        throw std::invalid_argument("No child " + std::to_string(index) + " to read anew.");
    const std::int64_t id = children[static_cast<std::size_t>(index)];
    // Old and new id are the same, so the tree stays as it is while a client is told to read that
    // child again.
    publishNow({stamped(Publications::childChanged(parentId, index, id, id))});
}

void SimulatedObjectService::rearrangeChildren(std::int64_t parentId, const std::vector<std::int32_t>& order)
{
    Guard lock(mutex);
    existing(parentId);
    // tree.rearrange decides whether the order is valid; when it is not, this throws and publishes
    // nothing.
    if (!tree.rearrange(parentId, order))
        throw std::invalid_argument("The order is no permutation of the children's positions.");
    publishNow({stamped(Publications::childrenRearranged(parentId, order))});
}

void SimulatedObjectService::addPathAlias(const std::string& path, std::int64_t id)
{
    Guard lock(mutex);
    // Checks that the id exists before the alias is added.
    existing(id);
    tree.addAlias(path, id);
}

void SimulatedObjectService::updateObject(std::int64_t id, const std::function<void(ObjectNode&)>& change)
{
    // The callback works on a copy, and id, parentId and children are put back afterwards, so it
    // cannot move the node or change its children. If the callback throws or the new name is
    // invalid, the node stays as it was. No notice is published.
    Guard lock(mutex);
    ObjectNode& node = existing(id);
    ObjectNode changed = node;
    change(changed);
    changed.id = node.id;
    changed.parentId = node.parentId;
    changed.children = node.children;
    if (!ObjectTree::isValidName(changed.name))
        throw std::invalid_argument("An object name holds no \"|\" and no newline: " + changed.name);
    node = std::move(changed);
}

void SimulatedObjectService::reset()
{
    Guard lock(mutex);
    // Tree, pools, files, database and malformation go back to their defaults without any notice
    // being published.
    tree = DefaultObjects::tree();
    programPool = DefaultObjects::programPool();
    performancePool = DefaultObjects::performancePool();
    storedFiles.clear();
    database.clear();
    malformation = Malformation::None;
}

void SimulatedObjectService::setPoolEntry(std::map<std::int64_t, std::int64_t>& pool, std::int64_t poolId,
                                          std::optional<std::int64_t> objectId)
{
    Guard lock(mutex);
    // A nullopt object id removes the pool entry, and a given one replaces what was there.
    if (objectId)
        pool[poolId] = *objectId;
    else
        pool.erase(poolId);
}

void SimulatedObjectService::setProgramPoolEntry(std::int64_t poolId, std::optional<std::int64_t> objectId)
{
    setPoolEntry(programPool, poolId, objectId);
}

void SimulatedObjectService::setPerformancePoolEntry(std::int64_t poolId, std::optional<std::int64_t> objectId)
{
    setPoolEntry(performancePool, poolId, objectId);
}

std::map<std::string, std::string> SimulatedObjectService::files() const
{
    Guard lock(mutex);
    return storedFiles;
}

void SimulatedObjectService::setFile(const std::string& path, const std::string& state)
{
    Guard lock(mutex);
    // Replaces any state already stored under the same path.
    storedFiles[path] = state;
}

std::optional<SimulatedObjectService::DatabaseRecord> SimulatedObjectService::databaseRecord(std::int64_t rowId) const
{
    Guard lock(mutex);
    auto found = database.find(rowId);
    if (found == database.end())
        return std::nullopt;
    return found->second;
}

void SimulatedObjectService::setMalformation(Malformation newMalformation)
{
    Guard lock(mutex);
    // Applies to every message stamped from now on, until changed again or reset.
    malformation = newMalformation;
}

} // namespace Pelmora::Simulator
