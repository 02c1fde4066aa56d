#include "API/Client/RemoteObject.h"

#include "API/Client/Client.h"
#include "API/Client/RemoteObjectCall.h"
#include "API/Client/RemoteParameterDescriptor.h"
#include "API/Client/RemoteUndoManager.h"
#include "API/Client/UuidHelpers.h"
#include "Parameter/IntParameterDescriptor.h"

#include <boost/core/null_deleter.hpp>

#include <algorithm>
#include <utility>

namespace Pelmora {

using NebuProtocolMessage::GetDigestResponse;
using NebuProtocolMessage::ObjectPath;

namespace {

// The top bit of the reference word: the count has reached 0 once.
constexpr std::uint32_t kOnWayToDeletion = 0x80000000u;
constexpr std::uint32_t kCountMask = ~kOnWayToDeletion;

} // namespace

std::mutex RemoteObject::childrenMutex;

RemoteObject::RemoteObject(Client* owner)
    : client(owner)
    , session(owner != nullptr ? owner->getSessionToken() : std::weak_ptr<const void>())
{
}

RemoteObject::RemoteObject(Client* owner, const ObjectId& objectId)
    : RemoteObject(owner)
{
    ObjectPath path;
    path.set_id(objectId.value());
    fetchDigest(path);
}

RemoteObject::RemoteObject(Client* owner, const std::string& path)
    : RemoteObject(owner)
{
    ObjectPath objectPath;
    objectPath.set_path(path);
    fetchDigest(objectPath);
}

RemoteObject::RemoteObject(Client* owner, const GetDigestResponse& digest)
    : RemoteObject(owner)
{
    applyDigest(digest);
}

RemoteObject::~RemoteObject()
{
    // A proxy is normally unregistered by its last release; this covers one
    // deleted otherwise.
    unregisterFromClient();

    boost::shared_ptr<RemoteParameterDescriptor> descriptor;
    boost::shared_ptr<RemoteUndoManager> undo;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        descriptor = std::move(valueDescriptor);
        undo = std::move(undoManager);
    }
    if (descriptor)
        descriptor->removeListener(this);
    std::vector<ChildSlot> slots = takeChildSlots();
    {
        // A parent's slot holds a reference, so no parent can still name a
        // proxy whose count has gone to 0.
        std::lock_guard<std::mutex> lock(childrenMutex);
        parent = nullptr;
    }
    // Released outside every lock: a child's last release unregisters it.
    slots.clear();
}

Client* RemoteObject::sessionClient() const
{
    return sessionAlive() ? client : nullptr;
}

ObjectPath RemoteObject::ownPath() const
{
    ObjectPath path;
    path.set_id(id.load());
    return path;
}

bool RemoteObject::fetchDigest(const ObjectPath& path)
{
    const bool named = (path.object_path_type_case() == ObjectPath::kId && path.id() != 0)
        || (path.object_path_type_case() == ObjectPath::kPath && !path.path().empty());
    if (!named) {
        invalidate();
        return false;
    }
    NebuProtocolMessage::GetDigestRequest request;
    *request.mutable_object_path() = path;
    GetDigestResponse response;
    const bool answered = send(&NebuProtocolMessage::ObjectService_Stub::GetDigest, request, response);
    if (!answered || response.result() != NebuProtocolMessage::RESULT_OK) {
        invalidate();
        return false;
    }
    applyDigest(response);
    return isValid();
}

void RemoteObject::applyDigest(const GetDigestResponse& digest)
{
    const ObjectId newId(digest.object_id());
    if (newId.isNull()) {
        invalidate();
        return;
    }

    // The descriptor and the undo manager first, outside every lock: either
    // may have to ask the instrument.
    boost::shared_ptr<RemoteParameterDescriptor> descriptor;
    Variant newValue;
    if (digest.has_value()) {
        descriptor = RemoteParameterDescriptor::getOrCreate(client, digest.value_descriptor_id());
        if (!descriptor) {
            invalidate();
            return;
        }
        Variant wireValue;
        wireValue.setFromMessage(digest.value());
        newValue = descriptor->mapValue(wireValue);
    }
    boost::shared_ptr<RemoteUndoManager> undo;
    if (digest.undo_manager_id() != 0)
        undo = RemoteUndoManager::getOrCreate(client, digest.undo_manager_id());

    std::vector<ChildSlot> oldSlots;
    {
        std::lock_guard<std::mutex> lock(childrenMutex);
        for (ChildSlot& slot : children) {
            // The children leave with their slots: none may keep a link to
            // this object that its slot no longer backs.
            if (slot.child)
                releaseChild(*slot.child);
        }
        oldSlots.swap(children);
        children.reserve(static_cast<std::size_t>(digest.child_id_size()));
        for (std::int64_t childId : digest.child_id())
            children.push_back({nullptr, ObjectId(childId)});
    }

    std::vector<std::int32_t> types(digest.database_type().begin(), digest.database_type().end());
    types.push_back(0);
    Poco::UUID copiedFrom;
    uuidFromBytes(digest.copied_from_database_uuid(), copiedFrom);
    // The name ends at its first zero byte, as the instrument's texts do.
    std::string newName = digest.name().substr(0, digest.name().find('\0'));

    boost::shared_ptr<RemoteParameterDescriptor> previousDescriptor;
    boost::shared_ptr<RemoteUndoManager> previousUndo;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        id = newId.value();
        parentIds.assign(digest.parent_id().begin(), digest.parent_id().end());
        if (descriptor) {
            previousDescriptor = std::move(valueDescriptor);
            valueDescriptor = descriptor;
        }
        if (undo) {
            previousUndo = std::move(undoManager);
            undoManager = undo;
        }
        valueEditable = digest.value_editable();
        storable = digest.is_storable();
        storageTypeName = digest.storage_type_name();
        childStorageTypeName = digest.child_storage_type_name();
        storageVersion = digest.storage_version();
        databaseTypes = std::move(types);
        databaseRowId = digest.database_row_id();
        copiedFromDatabaseRowId = digest.copied_from_database_row_id();
        copiedFromDatabaseUuid = copiedFrom;
        if (digest.has_object_info())
            objectInfo = std::make_shared<const NebuProtocolMessage::ObjectInfo>(digest.object_info());
        name = std::move(newName);
        fullPath = digest.full_path();
        setEnabled(digest.enabled());
    }
    if (descriptor != previousDescriptor) {
        if (previousDescriptor)
            previousDescriptor->removeListener(this);
        if (descriptor)
            descriptor->addListener(this);
    }
    {
        std::lock_guard<std::mutex> lock(valueMutex);
        value = newValue;
        valueTextStale = true;
        ++valueTextVersion;
    }
    registerWithClient(newId);
    // The old children, descriptor and undo manager go here, outside every
    // lock.
}

void RemoteObject::invalidate()
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    id = 0;
    valueEditable = false;
    storable = false;
    storageVersion = 0;
}

void RemoteObject::registerWithClient(const ObjectId& newId)
{
    Client* owner = sessionClient();
    if (owner == nullptr)
        return;
    ObjectId previous;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        previous = registeredId;
        registeredId = newId;
    }
    if (!previous.isNull() && previous != newId)
        owner->removeServerMessageListener(previous, this);
    owner->addServerMessageListener(newId, this);
    // The session may have ended just before, and the registration gone to
    // the next one, whose publications are not for this proxy.
    if (!sessionAlive())
        owner->removeServerMessageListener(newId, this);
}

void RemoteObject::unregisterFromClient()
{
    ObjectId registered;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        registered = registeredId;
        registeredId = ObjectId();
    }
    // After the session the client has dropped every registration and every
    // entry of it already.
    Client* owner = sessionClient();
    if (owner == nullptr)
        return;
    if (!registered.isNull())
        owner->removeServerMessageListener(registered, this);
    owner->removeFromObjectIndex(this);
}

void RemoteObject::addReference()
{
    references.fetch_add(1, std::memory_order_relaxed);
}

bool RemoteObject::tryAddReference()
{
    std::uint32_t word = references.load();
    do {
        if ((word & kOnWayToDeletion) != 0)
            return false;
    } while (!references.compare_exchange_weak(word, word + 1));
    return true;
}

void RemoteObject::releaseReference()
{
    std::uint32_t word = references.load();
    std::uint32_t next = 0;
    do {
        next = word - 1;
        if ((next & kCountMask) == 0)
            next |= kOnWayToDeletion;
    } while (!references.compare_exchange_weak(word, next));
    // Only the first time the count reaches 0 sends the proxy on its way.
    if ((next & kCountMask) != 0 || (word & kOnWayToDeletion) != 0)
        return;
    unregisterFromClient();
    Client* owner = sessionClient();
    if (owner != nullptr && owner->queueObjectForDeletion(this))
        return;
    // No client thread of this session is left to do it.
    delete this;
}

bool RemoteObject::claimForDeletion()
{
    std::uint32_t word = references.load();
    while ((word & kCountMask) != 0) {
        // Taken again after it was queued: it waits for its next last release.
        if (references.compare_exchange_weak(word, word & kCountMask))
            return false;
    }
    return true;
}

int RemoteObject::getReferenceCount() const
{
    return static_cast<int>(references.load() & kCountMask);
}

bool RemoteObject::isValid() const
{
    return !ObjectId(id.load()).isNull() && client != nullptr && sessionAlive();
}

ObjectId RemoteObject::getID() const
{
    return ObjectId(id.load());
}

void RemoteObject::setName(const std::string& newName)
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    name = newName;
}

std::string RemoteObject::getName() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return name;
}

std::string RemoteObject::getFullPath() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return fullPath;
}

void RemoteObject::setFullPath(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    fullPath = path;
}

std::string RemoteObject::getDisplayPathRelativeTo(const Object* base) const
{
    if (base == nullptr)
        return std::string();
    return displayPathBelow(base->getFullPath(), getFullPath());
}

std::string RemoteObject::getStorageTypeName() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return storageTypeName;
}

int RemoteObject::getStorageVersion() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return storageVersion;
}

std::shared_ptr<const NebuProtocolMessage::ObjectInfo> RemoteObject::getObjectInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return objectInfo;
}

bool RemoteObject::isStorable() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return storable;
}

std::vector<std::int32_t> RemoteObject::getDatabaseTypes() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return databaseTypes;
}

Poco::UUID RemoteObject::getUuid() const
{
    Poco::UUID uuid;
    std::shared_ptr<const NebuProtocolMessage::ObjectInfo> info = getObjectInfo();
    if (info)
        uuidFromBytes(info->uuid(), uuid);
    return uuid;
}

std::int64_t RemoteObject::getDatabaseRowId() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return databaseRowId;
}

Poco::UUID RemoteObject::getCopiedFromDatabaseUuid() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return copiedFromDatabaseUuid;
}

std::int64_t RemoteObject::getCopiedFromDatabaseRowId() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return copiedFromDatabaseRowId;
}

std::string RemoteObject::getChildStorageTypeName() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return childStorageTypeName;
}

bool RemoteObject::isValueEditable() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return valueEditable;
}

std::vector<ObjectId> RemoteObject::getParentIds() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return parentIds;
}

int RemoteObject::getParentIdIndex(const ObjectId& ancestor) const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    const auto found = std::find(parentIds.begin(), parentIds.end(), ancestor);
    return found == parentIds.end() ? -1 : static_cast<int>(found - parentIds.begin());
}

boost::shared_ptr<ParameterDescriptor> RemoteObject::getValueDescriptor() const
{
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        if (valueDescriptor)
            return valueDescriptor;
    }
    // The shared default lives for the whole process.
    return boost::shared_ptr<ParameterDescriptor>(&defaultValueDescriptor, boost::null_deleter());
}

bool RemoteObject::hasValue() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return valueDescriptor != nullptr;
}

Variant RemoteObject::getValue() const
{
    std::lock_guard<std::mutex> lock(valueMutex);
    return value;
}

boost::shared_ptr<UndoManagerBase> RemoteObject::getUndoManager() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return undoManager;
}

int RemoteObject::getNumChildren() const
{
    std::lock_guard<std::mutex> lock(childrenMutex);
    return static_cast<int>(children.size());
}

boost::intrusive_ptr<Object> RemoteObject::getCachedChild(int index) const
{
    std::lock_guard<std::mutex> lock(childrenMutex);
    if (index < 0 || static_cast<std::size_t>(index) >= children.size())
        return nullptr;
    return children[static_cast<std::size_t>(index)].child;
}

boost::intrusive_ptr<Object> RemoteObject::getParent() const
{
    // Most objects that notify have no parent proxy: no lock for them.
    if (parent.load() == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(childrenMutex);
    // Only proxies attach children, and a parent whose last release is
    // under way is not handed out again.
    auto* owner = static_cast<RemoteObject*>(parent.load());
    if (owner == nullptr || !owner->tryAddReference())
        return nullptr;
    return boost::intrusive_ptr<Object>(owner, false);
}

std::vector<RemoteObject::ChildSlot> RemoteObject::takeChildSlots()
{
    std::lock_guard<std::mutex> lock(childrenMutex);
    for (ChildSlot& slot : children) {
        if (slot.child)
            releaseChild(*slot.child);
    }
    return std::exchange(children, {});
}

void RemoteObject::adoptChild(RemoteObject& child, std::vector<boost::intrusive_ptr<RemoteObject>>& released)
{
    // A link is set only while a slot holds the child and cleared, under
    // this lock, before that slot lets go: the parent it names is alive.
    // The child leaves every slot that holds it, this parent's own too: a
    // swap told as two changes names it in two slots for a moment, and the
    // second change would clear the link the first one set.
    if (auto* holder = static_cast<RemoteObject*>(child.parent.load())) {
        for (ChildSlot& slot : holder->children) {
            if (slot.child.get() == &child)
                released.push_back(std::move(slot.child));
        }
    }
    child.parent = this;
}

void RemoteObject::releaseChild(RemoteObject& child)
{
    Object* expected = this;
    child.parent.compare_exchange_strong(expected, nullptr);
}

bool RemoteObject::isSelfOrAncestor(const RemoteObject* candidate) const
{
    // Only proxies attach children, so every parent is one.
    for (const RemoteObject* link = this; link != nullptr; link = static_cast<const RemoteObject*>(link->parent.load()))
        if (link == candidate)
            return true;
    return false;
}

void RemoteObject::descriptorChanged(ParameterDescriptor*)
{
    std::lock_guard<std::mutex> lock(valueMutex);
    valueTextStale = true;
    ++valueTextVersion;
}

} // namespace Pelmora
