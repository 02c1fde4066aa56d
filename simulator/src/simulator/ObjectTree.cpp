/*
 * Keeps the simulated instrument's objects in an id-keyed map and derives the tree from each
 * node's parentId and ordered children, which add, remove and rearrange keep in step. Paths are
 * resolved on demand: first an exact match in the alias table, otherwise a walk down child names
 * from the root. Full paths and ancestor lists are rebuilt by climbing parent links. addRoot must
 * run before add can find any parent, and id 0 is never handed out, so it stands for no parent and
 * no root yet.
 */
#include "simulator/ObjectTree.h"

#include <algorithm>
#include <stdexcept>

namespace Pelmora::Simulator {

namespace {

// Separates path elements and alone names the root; names may not hold it, so paths split
// unambiguously.
constexpr char kSeparator = '|';

} // namespace

ObjectTree::ObjectTree(std::int64_t firstFreeId)
    : nextId(firstFreeId)
{
}

bool ObjectTree::isValidName(const std::string& name)
{
    return name.find(kSeparator) == std::string::npos && name.find('\n') == std::string::npos;
}

std::int64_t ObjectTree::nextFreeId()
{
    // Skips taken ids, including ones set by hand, and 0: with nextId 5 and ids 5 and 6 taken it
    // returns 7 and leaves nextId at 8.
    while (nodes.count(nextId) > 0 || nextId == 0)
        ++nextId;
    return nextId++;
}

std::int64_t ObjectTree::addRoot(ObjectNode node)
{
    if (root != 0)
        throw std::logic_error("The object tree has a root already.");
    if (node.id == 0)
        node.id = nextFreeId();
    // Parent, children and name are reset, so the root's path is always the bare separator and its
    // children come only through add.
    node.parentId = 0;
    node.children.clear();
    node.name.clear();
    root = node.id;
    nodes[root] = std::move(node);
    return root;
}

std::int64_t ObjectTree::add(std::int64_t parentId, ObjectNode node, std::optional<std::int32_t> index)
{
    ObjectNode* parent = find(parentId);
    if (parent == nullptr)
        throw std::invalid_argument("No object " + std::to_string(parentId) + " to add a child to.");
    if (!isValidName(node.name))
        throw std::invalid_argument("An object name holds no \"|\" and no newline: " + node.name);
    // Id 0 asks for a fresh id; a fixed id must be unused, or the new node would replace an
    // existing object in the map.
    if (node.id == 0)
        node.id = nextFreeId();
    else if (nodes.count(node.id) > 0)
        throw std::invalid_argument("Object id " + std::to_string(node.id) + " is taken.");

    const std::int64_t id = node.id;
    node.parentId = parentId;
    node.children.clear();
    auto& siblings = parent->children;
    // An index equal to the child count inserts last; with three children, index 3 goes at the
    // end, while -1 or 5 is appended.
    if (index && *index >= 0 && static_cast<std::size_t>(*index) <= siblings.size())
        siblings.insert(siblings.begin() + *index, id);
    else
        siblings.push_back(id);
    nodes[id] = std::move(node);
    return id;
}

std::vector<std::int64_t> ObjectTree::remove(std::int64_t id)
{
    const ObjectNode* node = find(id);
    if (node == nullptr || id == root)
        return {};
    if (ObjectNode* parent = find(node->parentId)) {
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    }
    // Collected before any erasing, because subtree looks every id up in the map.
    std::vector<std::int64_t> removed = subtree(id);
    for (auto each : removed)
        nodes.erase(each);
    return removed;
}

bool ObjectTree::rearrange(std::int64_t parentId, const std::vector<std::int32_t>& order)
{
    ObjectNode* parent = find(parentId);
    if (parent == nullptr || order.size() != parent->children.size())
        return false;
    // The new order is built aside and committed only once every position is in range and
    // distinct, so a rejected order leaves the children untouched; A,B,C with {2,0,1} becomes
    // B,C,A.
    std::vector<std::int64_t> arranged(order.size(), 0);
    std::vector<bool> taken(order.size(), false);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto position = order[i];
        if (position < 0 || static_cast<std::size_t>(position) >= order.size() || taken[position])
            return false;
        taken[position] = true;
        arranged[position] = parent->children[i];
    }
    parent->children = std::move(arranged);
    return true;
}

ObjectNode* ObjectTree::find(std::int64_t id)
{
    auto found = nodes.find(id);
    return found == nodes.end() ? nullptr : &found->second;
}

const ObjectNode* ObjectTree::find(std::int64_t id) const
{
    auto found = nodes.find(id);
    return found == nodes.end() ? nullptr : &found->second;
}

void ObjectTree::addAlias(const std::string& path, std::int64_t id)
{
    aliases[path] = id;
}

const ObjectNode* ObjectTree::findByPath(const std::string& path) const
{
    // An alias matches only the exact string, and it wins over the tree walk even when the path
    // also names a real object.
    auto alias = aliases.find(path);
    if (alias != aliases.end())
        return find(alias->second);
    if (path.empty() || path[0] != kSeparator)
        return nullptr;
    const ObjectNode* current = find(root);
    if (path.size() == 1)
        return current;
    std::size_t start = 1;
    // Each round takes the text up to the next separator and descends to the first child with that
    // name; "|a|b" reads "a", then "b". An unknown name makes current null, which ends the search
    // with nullptr. A trailing separator yields an empty element.
    while (current != nullptr) {
        const std::size_t end = std::min(path.find(kSeparator, start), path.size());
        const std::string element = path.substr(start, end - start);
        const ObjectNode* next = nullptr;
        for (auto childId : current->children) {
            const ObjectNode* child = find(childId);
            if (child != nullptr && child->name == element) {
                next = child;
                break;
            }
        }
        current = next;
        if (end == path.size())
            return current;
        start = end + 1;
    }
    return nullptr;
}

ObjectNode* ObjectTree::find(const NebuProtocolMessage::ObjectPath& path)
{
    switch (path.object_path_type_case()) {
    case NebuProtocolMessage::ObjectPath::kId:
        return find(path.id());
    case NebuProtocolMessage::ObjectPath::kPath:
        // The cast is sound because this overload runs only on a non-const tree, whose nodes may
        // be changed.
        return const_cast<ObjectNode*>(findByPath(path.path()));
    default:
        return nullptr;
    }
}

std::string ObjectTree::fullPath(const ObjectNode& node) const
{
    if (node.id == root)
        return std::string(1, kSeparator);
    std::string path;
    // Prepends "|name" while climbing toward the root, so root, synth, osc gives "|synth|osc"; the
    // climb also stops at a parent link that leads nowhere.
    for (const ObjectNode* current = &node; current != nullptr && current->id != root;
         current = find(current->parentId))
        path.insert(0, kSeparator + current->name);
    return path;
}

std::vector<std::int64_t> ObjectTree::ancestors(const ObjectNode& node) const
{
    std::vector<std::int64_t> ids;
    // Stops after the root: its parentId is 0 and no node ever gets id 0.
    for (const ObjectNode* parent = find(node.parentId); parent != nullptr; parent = find(parent->parentId))
        ids.push_back(parent->id);
    return ids;
}

std::vector<std::int64_t> ObjectTree::subtree(std::int64_t id) const
{
    std::vector<std::int64_t> ids;
    if (find(id) == nullptr)
        return ids;
    ids.push_back(id);
    // The vector doubles as a breadth-first queue that grows while it is walked, giving the
    // object, then its children, then theirs.
    for (std::size_t next = 0; next < ids.size(); ++next)
        for (auto child : find(ids[next])->children)
            ids.push_back(child);
    return ids;
}

std::map<std::int64_t, ObjectSnapshot> ObjectTree::snapshot(std::int64_t id) const
{
    std::map<std::int64_t, ObjectSnapshot> snapshots;
    for (auto each : subtree(id)) {
        const ObjectNode* node = find(each);
        // Values that cannot be edited are left out, so recalling defaults restores only editable
        // values; state is always kept.
        snapshots[each] = ObjectSnapshot{node->valueEditable ? node->value : std::nullopt, node->state};
    }
    return snapshots;
}

NebuProtocolMessage::GetDigestResponse ObjectTree::digest(const ObjectNode& node) const
{
    NebuProtocolMessage::GetDigestResponse digest;
    digest.set_object_id(node.id);
    digest.set_name(node.name);
    if (node.value)
        *digest.mutable_value() = *node.value;
    digest.set_value_editable(node.valueEditable);
    digest.set_value_descriptor_id(node.valueDescriptorId);
    digest.set_enabled(node.enabled);
    digest.set_deprecated(node.deprecated);
    for (auto child : node.children)
        digest.add_child_id(child);
    digest.set_undo_manager_id(node.undoManagerId);
    digest.set_is_storable(node.storable);
    digest.set_storage_type_name(node.storageTypeName);
    digest.set_storage_version(node.storageVersion);
    digest.set_child_storage_type_name(node.childStorageTypeName);
    for (auto type : node.databaseTypes)
        digest.add_database_type(type);
    digest.set_database_row_id(node.databaseRowId);
    if (node.objectInfo)
        *digest.mutable_object_info() = *node.objectInfo;
    for (auto ancestor : ancestors(node))
        digest.add_parent_id(ancestor);
    digest.set_copied_from_database_uuid(node.copiedFromDatabaseUuid);
    digest.set_copied_from_database_row_id(node.copiedFromDatabaseRowId);
    // A reported path replaces the derived one when set; an alias is never reported.
    digest.set_full_path(node.reportedFullPath ? *node.reportedFullPath : fullPath(node));
    return digest;
}

} // namespace Pelmora::Simulator
