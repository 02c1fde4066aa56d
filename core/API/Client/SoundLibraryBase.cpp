/*
 * Implements the non-virtual parts of the sound library base: the mutex-guarded collection cache,
 * the one-row form of updateMetadata, the preload setter and the deletion notice to listeners.
 */
#include "API/Client/SoundLibraryBase.h"

#include <utility>

namespace Pelmora {

SoundLibraryBase::~SoundLibraryBase()
{
    // Runs after any derived destructor has finished, so during these calls the object is only a
    // SoundLibraryBase.
    listeners.call(&Listener::soundLibraryDeleted, this);
}

bool SoundLibraryBase::setCollectionPreload(const Poco::UUID& collection, bool preload)
{
    {
        std::lock_guard<std::mutex> lock(collectionsMutex);
        auto entry = collections.find(collection);
        // An unknown collection or an unchanged flag returns true without telling anyone;
        // listeners are called outside the lock, so they may read the cache.
        if (entry == collections.end() || entry->second.preload == preload)
            return true;
        entry->second.preload = preload;
    }
    listeners.call(&Listener::collectionPreloadChanged, this, collection, preload);
    return true;
}

bool SoundLibraryBase::updateMetadata(long long rowId, ColumnSet columns, const Record& example)
{
    RowIdSet rowIds;
    // Wraps the row in a set and forwards to the set overload that a derived class implements.
    rowIds.addValue(rowId);
    return updateMetadata(rowIds, std::move(columns), example);
}

SoundLibraryBase::CollectionMap SoundLibraryBase::getCollections() const
{
    std::lock_guard<std::mutex> lock(collectionsMutex);
    return collections;
}

bool SoundLibraryBase::findCollection(const Poco::UUID& collection, CollectionEntry& entry) const
{
    std::lock_guard<std::mutex> lock(collectionsMutex);
    auto found = collections.find(collection);
    if (found == collections.end())
        return false;
    entry = found->second;
    return true;
}

void SoundLibraryBase::insertCollection(const Poco::UUID& collection, const CollectionEntry& entry)
{
    std::lock_guard<std::mutex> lock(collectionsMutex);
    collections.emplace(collection, entry);
}

void SoundLibraryBase::eraseCollection(const Poco::UUID& collection)
{
    std::lock_guard<std::mutex> lock(collectionsMutex);
    collections.erase(collection);
}

} // namespace Pelmora
