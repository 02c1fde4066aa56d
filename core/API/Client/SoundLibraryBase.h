#pragma once

#include "API/Client/LockedListenerList.h"
#include "API/Client/SparseSet.h"

#include <Poco/UUID.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Pelmora {

// The instrument's sound library as the client library sees it: a cache of
// its sound collections and listeners for changes of sounds and collections.
// The collection cache is guarded, so it may be read on any thread while the
// client thread applies publications to it.
class SoundLibraryBase {
public:
    struct CollectionEntry {
        std::string name;
        std::string vendorName;
        std::uint64_t storageSizeBytes = 0;
        std::uint64_t ramSizeBytes = 0;
        bool preload = false;
    };

    using CollectionMap = std::map<Poco::UUID, CollectionEntry>;
    using CollectionNames = std::map<Poco::UUID, std::string>;

    // Called on the thread that caused the change: the client thread for
    // publications, the destroying thread for soundLibraryDeleted.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void collectionsAdded(SoundLibraryBase* library, const CollectionNames& collections) = 0;
        virtual void collectionsRemoved(SoundLibraryBase* library, const CollectionNames& collections) = 0;
        virtual void soundsAdded(SoundLibraryBase* library, const SparseSet<long long>& rowIds) = 0;
        virtual void soundsRemoved(SoundLibraryBase* library, const SparseSet<long long>& rowIds) = 0;
        virtual void soundsChanged(SoundLibraryBase* library, const SparseSet<long long>& rowIds) = 0;
        virtual void collectionPreloadChanged(SoundLibraryBase* library, const Poco::UUID& collection, bool preload) = 0;
        virtual void soundLibraryDeleted(SoundLibraryBase* library) = 0;
    };

    SoundLibraryBase() = default;
    // Tells every listener soundLibraryDeleted before the cache goes.
    virtual ~SoundLibraryBase();
    SoundLibraryBase(const SoundLibraryBase&) = delete;
    SoundLibraryBase& operator=(const SoundLibraryBase&) = delete;

    // Sets the cached preload flag of a known collection and tells the
    // listeners when it changed. Always true.
    virtual bool setCollectionPreload(const Poco::UUID& collection, bool preload);

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    CollectionMap getCollections() const;
    // False when the collection is not known.
    bool findCollection(const Poco::UUID& collection, CollectionEntry& entry) const;

protected:
    // An entry under a UUID that is already known leaves the known one as it is.
    void insertCollection(const Poco::UUID& collection, const CollectionEntry& entry);
    void eraseCollection(const Poco::UUID& collection);

    LockedListenerList<Listener> listeners;

private:
    mutable std::mutex collectionsMutex;
    CollectionMap collections; // guarded by collectionsMutex
};

} // namespace Pelmora
