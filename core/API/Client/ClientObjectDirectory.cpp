// The client's object directory: one proxy per object of the instrument's
// tree, found by path or id, kept in step with renames and child changes,
// and deleted on the client thread once its last reference has gone.
#include "API/Client/Client.h"

#include "API/Client/RemoteObject.h"

#include <algorithm>

namespace Pelmora {

namespace {

using Lock = boost::recursive_mutex::scoped_lock;

std::string pathKey(const std::string& path)
{
    return path.empty() ? std::string(Object::pathSeparator) : path;
}

// The position of the separator that is number n counted from the end of
// the path (the last one is number 0), or npos.
std::string::size_type separatorFromEnd(const std::string& path, int n)
{
    std::string::size_type position = path.size();
    for (int seen = 0; position != 0;) {
        position = path.rfind('|', position - 1);
        if (position == std::string::npos)
            return std::string::npos;
        if (seen++ == n)
            return position;
    }
    return std::string::npos;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

boost::intrusive_ptr<Object> Client::getObject(const std::string& path)
{
    return getObjectByID(getObjectID(path));
}

boost::intrusive_ptr<Object> Client::getObjectByPath(const std::string& path)
{
    return findOrMakeObject(path);
}

boost::intrusive_ptr<Object> Client::getObjectByID(const ObjectId& id)
{
    return findOrMakeObject(id);
}

boost::intrusive_ptr<RemoteObject> Client::findOrMakeObject(const std::string& path)
{
    if (!sessionActive())
        return nullptr;
    if (boost::intrusive_ptr<RemoteObject> cached = findCachedObjectByPath(path))
        return cached;
    boost::intrusive_ptr<RemoteObject> made(new RemoteObject(this, pathKey(path)), false);
    if (!made->isValid() || !addToObjectIndex(made->getFullPath(), made.get()))
        return nullptr;
    return made;
}

boost::intrusive_ptr<RemoteObject> Client::findOrMakeObject(const ObjectId& id)
{
    if (!sessionActive())
        return nullptr;
    if (boost::intrusive_ptr<RemoteObject> cached = findCachedObjectByID(id))
        return cached;
    boost::intrusive_ptr<RemoteObject> made(new RemoteObject(this, id), false);
    if (!made->isValid() || !addToObjectIndex(made->getFullPath(), made.get()))
        return nullptr;
    return made;
}

boost::intrusive_ptr<RemoteObject> Client::findCachedObjectByPath(const std::string& path)
{
    Lock lock(directoryMutex);
    auto entry = objectsByPath.find(pathKey(path));
    return entry == objectsByPath.end() ? nullptr : takeIndexedObject(entry->second);
}

boost::intrusive_ptr<RemoteObject> Client::findCachedObjectByID(const ObjectId& id)
{
    Lock lock(directoryMutex);
    auto entry = objectsById.find(id);
    return entry == objectsById.end() ? nullptr : takeIndexedObject(entry->second);
}

boost::intrusive_ptr<RemoteObject> Client::takeIndexedObject(RemoteObject* object)
{
    // Under directoryMutex: a proxy leaves the indexes before its deletion,
    // so an indexed one is alive. The reference is taken here, under the
    // lock, and refused when the proxy's last release is already under way.
    if (object->isValid() && object->tryAddReference())
        return boost::intrusive_ptr<RemoteObject>(object, false);
    removeFromObjectIndex(object);
    return nullptr;
}

bool Client::addToObjectIndex(const std::string& path, RemoteObject* object)
{
    if (!object->isValid())
        return false;
    Lock lock(directoryMutex);
    // Asked again under the lock: the session end expires its token and
    // empties the indexes while holding it.
    if (!object->isValid())
        return false;
    const ObjectId id = object->getID();
    IndexedObject& record = indexedObjects[object];

    if (!record.id.isNull() && record.id != id) {
        auto old = objectsById.find(record.id);
        if (old != objectsById.end() && old->second == object)
            objectsById.erase(old);
    }
    record.id = id;
    objectsById[id] = object;

    enterPath(pathKey(path), object);

    for (const ObjectId& ancestor : record.ancestors) {
        auto range = objectsByAncestor.equal_range(ancestor);
        auto entry = std::find_if(range.first, range.second, [&](const auto& e) { return e.second == object; });
        if (entry != range.second)
            objectsByAncestor.erase(entry);
    }
    record.ancestors = object->getParentIds();
    for (const ObjectId& ancestor : record.ancestors)
        objectsByAncestor.emplace(ancestor, object);
    return true;
}

void Client::removeFromObjectIndex(RemoteObject* object)
{
    Lock lock(directoryMutex);
    auto record = indexedObjects.find(object);
    if (record == indexedObjects.end())
        return;
    // Only entries that still name this proxy: a successor may have taken
    // over its keys.
    auto byId = objectsById.find(record->second.id);
    if (byId != objectsById.end() && byId->second == object)
        objectsById.erase(byId);
    for (const std::string& path : record->second.paths) {
        auto byPath = objectsByPath.find(path);
        if (byPath != objectsByPath.end() && byPath->second == object)
            objectsByPath.erase(byPath);
    }
    for (const ObjectId& ancestor : record->second.ancestors) {
        auto range = objectsByAncestor.equal_range(ancestor);
        auto entry = std::find_if(range.first, range.second, [&](const auto& e) { return e.second == object; });
        if (entry != range.second)
            objectsByAncestor.erase(entry);
    }
    indexedObjects.erase(record);
}

void Client::dropPathEntry(const std::string& path)
{
    auto entry = objectsByPath.find(path);
    if (entry == objectsByPath.end())
        return;
    auto record = indexedObjects.find(entry->second);
    if (record != indexedObjects.end()) {
        auto& paths = record->second.paths;
        paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    }
    objectsByPath.erase(entry);
}

void Client::dropPathEntries(RemoteObject* object)
{
    auto record = indexedObjects.find(object);
    if (record == indexedObjects.end())
        return;
    for (const std::string& path : record->second.paths) {
        auto entry = objectsByPath.find(path);
        if (entry != objectsByPath.end() && entry->second == object)
            objectsByPath.erase(entry);
    }
    record->second.paths.clear();
}

void Client::enterPath(const std::string& path, RemoteObject* object)
{
    auto entry = objectsByPath.find(path);
    if (entry != objectsByPath.end() && entry->second != object)
        dropPathEntry(path);
    objectsByPath[path] = object;
    auto& paths = indexedObjects[object].paths;
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
        paths.push_back(path);
}

void Client::forgetObject(const ObjectId& id)
{
    Lock lock(directoryMutex);
    objectsById.erase(id);
}

void Client::handleObjectRenamed(const ObjectId& id, const std::string& newName)
{
    {
        Lock lock(directoryMutex);
        auto entry = objectsById.find(id);
        if (entry != objectsById.end()) {
            RemoteObject* object = entry->second;
            const std::string path = object->getFullPath();
            const auto last = path.rfind('|');
            if (!object->isValid()) {
                removeFromObjectIndex(object);
            } else if (last != std::string::npos) {
                const std::string newPath = path.substr(0, last + 1) + newName;
                object->setFullPath(newPath);
                dropPathEntry(newPath);
                dropPathEntries(object);
                enterPath(newPath, object);
            }
        }
    }
    renameDescendants(id, newName);
}

void Client::renameDescendants(const ObjectId& id, const std::string& newName)
{
    Lock lock(directoryMutex);
    // Worked out from the first descendant whose path shows the renamed
    // ancestor, then applied to all.
    std::string oldPrefix;
    std::string newPrefix;
    std::vector<std::pair<RemoteObject*, std::string>> renames;
    auto range = objectsByAncestor.equal_range(id);
    for (auto entry = range.first; entry != range.second; ++entry) {
        RemoteObject* descendant = entry->second;
        const bool listed = std::any_of(renames.begin(), renames.end(),
                                        [&](const auto& rename) { return rename.first == descendant; });
        if (listed)
            continue;
        const std::string path = descendant->getFullPath();
        if (oldPrefix.empty()) {
            const int k = descendant->getParentIdIndex(id);
            if (k < 0)
                continue;
            const auto oldEnd = separatorFromEnd(path, k);
            const auto newEnd = separatorFromEnd(path, k + 1);
            // A path too short to hold the ancestor tells nothing.
            if (oldEnd == std::string::npos || newEnd == std::string::npos)
                continue;
            if (path.compare(newEnd + 1, oldEnd - newEnd - 1, newName) == 0)
                continue;
            oldPrefix = path.substr(0, oldEnd + 1);
            newPrefix = path.substr(0, newEnd + 1) + newName + Object::pathSeparator;
        } else if (startsWith(path, newPrefix)) {
            continue;
        }
        // A cached path that disagrees with the ancestor list is left alone.
        if (!startsWith(path, oldPrefix))
            continue;
        renames.emplace_back(descendant, newPrefix + path.substr(oldPrefix.size()));
    }
    for (const auto& rename : renames)
        dropPathEntries(rename.first);
    for (const auto& rename : renames) {
        enterPath(rename.second, rename.first);
        rename.first->setFullPath(rename.second);
    }
}

void Client::forgetDescendants(const ObjectId& id)
{
    Lock lock(directoryMutex);
    std::vector<RemoteObject*> below;
    auto range = objectsByAncestor.equal_range(id);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (std::find(below.begin(), below.end(), entry->second) == below.end())
            below.push_back(entry->second);
    }
    for (RemoteObject* object : below)
        removeFromObjectIndex(object);
}

void Client::clearObjectDirectory()
{
    Lock lock(directoryMutex);
    // The proxies are not touched: some may already be gone, deleted by
    // their last release once the session's token had expired.
    objectsById.clear();
    objectsByAncestor.clear();
    objectsByPath.clear();
    indexedObjects.clear();
    // Proxies queued since the session end began; releases from now on
    // delete their proxies themselves.
    deletePendingObjects();
}

bool Client::queueObjectForDeletion(RemoteObject* object)
{
    std::lock_guard<std::mutex> lock(deletionMutex);
    // Decided under the lock that the session end drains the queue with,
    // after the token has expired: nothing is left behind in it.
    if (!object->sessionAlive())
        return false;
    pendingDeletions.insert(object);
    return true;
}

void Client::deletePendingObjects()
{
    for (;;) {
        RemoteObject* next = nullptr;
        {
            std::lock_guard<std::mutex> lock(deletionMutex);
            if (pendingDeletions.empty())
                return;
            next = *pendingDeletions.begin();
            pendingDeletions.erase(pendingDeletions.begin());
        }
        // Deleted without the lock: a destructor may release children, which
        // queue themselves and are deleted in this same loop.
        if (next->claimForDeletion())
            delete next;
    }
}

} // namespace Pelmora
