#pragma once

#include "API/Client/LockedListenerList.h"
#include "API/Client/SparseSet.h"
#include "Database/SoundDatabase.pb.h"

#include <Poco/Path.h>
#include <Poco/UUID.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace NebuProtocolMessage {
class ObjectInfo;
namespace SoundDatabase {
class Record;
}
} // namespace NebuProtocolMessage

namespace Pelmora {

// The instrument's sound library as the client library sees it: its
// operations, a cache of its sound collections and listeners for changes of
// sounds and collections. The collection cache is guarded, so it may be read
// on any thread while the client thread applies publications to it.
//
// Every operation blocks the calling thread until its answer or its deadline
// and reports a failed call, or an answer that is not RESULT_OK, as false
// (or 0); what it does to its outputs then is said per operation.
class SoundLibraryBase {
public:
    using Column = NebuProtocolMessage::SoundDatabase::Column;
    using DataType = NebuProtocolMessage::SoundDatabase::DataType;
    using Record = NebuProtocolMessage::SoundDatabase::Record;
    using RowIdSet = SparseSet<long long>;
    using ColumnSet = std::set<Column>;
    // Multisample UUIDs and names, in the instrument's order.
    using MultiSampleList = std::vector<std::pair<Poco::UUID, std::string>>;
    // Multisample UUID to the UUID that replaces it.
    using RemapTable = std::map<Poco::UUID, Poco::UUID>;

    struct ImportOptions {
        Poco::Path path;
        std::string soundListNameToCreate;
        bool makeUnique = false;
        bool dryRun = false;
    };

    struct ImportedRecordInfo {
        // The null UUID unless the instrument sent exactly 16 bytes.
        Poco::UUID uuid;
        long long rowId = 0;
        std::vector<std::string> files;
        std::vector<bool> fileDifferences;
        std::string name;
        bool hasVariation = false;
        bool isUpdated = false;
        bool alreadyExisted = false;
    };

    struct ImportResult {
        std::int32_t numFilesImported = 0;
        std::int32_t numRecordsImported = 0;
        std::int32_t numRecordsUpdated = 0;
        std::int32_t numObjectInfosUpdated = 0;
        std::int32_t numPcmBankFilesImported = 0;
        std::vector<std::string> skippedFiles;
        std::vector<ImportedRecordInfo> importedRecords;

        void clear() { *this = ImportResult(); }
    };

    struct ExportOptions {
        Poco::Path folder;
        bool writeObjectInfoOnly = false;
    };

    struct DuplicateOptions {
        bool shouldRename = false;
        bool shouldClearWriteProtect = false;
    };

    struct DuplicateResult {
        std::vector<long long> resultIds;
        std::vector<long long> failedIds;
        std::vector<Poco::UUID> resultUuids;
    };

    struct UpdateProgramInPerformanceResult {
        struct Entry {
            std::int64_t performanceRowId = 0;
            std::int64_t backupRowId = 0;
            std::vector<std::string> oldProgramNames;
            std::vector<std::string> newProgramNames;
        };
        std::vector<Entry> entries;
    };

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
        virtual void collectionPreloadChanged(SoundLibraryBase* library, const Poco::UUID& collection,
                                              bool preload) = 0;
        virtual void soundLibraryDeleted(SoundLibraryBase* library) = 0;
    };

    SoundLibraryBase() = default;
    // Tells every listener soundLibraryDeleted before the cache goes.
    virtual ~SoundLibraryBase();
    SoundLibraryBase(const SoundLibraryBase&) = delete;
    SoundLibraryBase& operator=(const SoundLibraryBase&) = delete;

    // Imports: the result is cleared and filled only on success.
    virtual bool importFolder(const ImportOptions& options, ImportResult& result) = 0;
    // The result is cleared first, also when the import fails.
    virtual bool importFile(const ImportOptions& options, ImportResult& result) = 0;
    virtual bool importFromBuffer(const std::string& buffer, const ImportOptions& options, ImportResult& result) = 0;
    // The smallest row id that the info updated, 0 when none; unchanged on failure.
    virtual bool updateObjectInfo(const NebuProtocolMessage::ObjectInfo& info, long long& rowId) = 0;
    // The result is cleared first.
    virtual bool rebuildDatabase(ImportResult& result) = 0;
    // The columns are what to ask for, and become those the instrument
    // answers; once the instrument has answered they are cleared, whatever it
    // answered.
    virtual bool getExampleRecord(const RowIdSet& rowIds, ColumnSet& columns, Record& record) = 0;
    virtual bool updateMetadata(const RowIdSet& rowIds, ColumnSet columns, const Record& example) = 0;
    // The same for one row.
    virtual bool updateMetadata(long long rowId, ColumnSet columns, const Record& example);
    virtual bool addTag(const RowIdSet& rowIds, const std::vector<std::string>& tags) = 0;
    virtual bool removeTag(const RowIdSet& rowIds, const std::vector<std::string>& tags) = 0;
    virtual bool deleteSound(const RowIdSet& rowIds) = 0;
    virtual bool deleteAllSoundsForType(const std::vector<DataType>& dataTypes) = 0;
    // Appends to the result's lists; what they held stays.
    virtual bool duplicateSound(const std::vector<long long>& sourceIds, const DuplicateOptions& options,
                                DuplicateResult& result) = 0;
    virtual bool getIdsMatchingDataTypes(const std::vector<DataType>& dataTypes, RowIdSet& rowIds) = 0;
    // Appends to the list.
    virtual bool getCollectionMultiSampleList(MultiSampleList& multiSamples,
                                              const std::set<std::string>& bankNames) = 0;
    // The number of references changed, whatever the instrument's result;
    // 0 and the log unchanged when the call fails.
    virtual int remapMultiSampleReferences(const CollectionNames& source, const std::set<std::string>& targetBankNames,
                                           std::string& log) = 0;
    // Adds to the table (an entry present is overwritten) and sets the log.
    virtual bool getMultiSampleRemapTable(const CollectionNames& source, const std::set<std::string>& targetBankNames,
                                          RemapTable& table, std::string& log) = 0;
    virtual bool getCollectionNames(const std::vector<DataType>& dataTypes, std::vector<std::string>& names) = 0;
    virtual bool getUniqueStringValues(Column column, std::set<std::string>& values, DataType dataType) = 0;
    // One row id per UUID, in order; false unless every UUID got one.
    virtual bool getRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<long long>& rowIds) = 0;

    // Sets the cached preload flag of a known collection and tells the
    // listeners when it changed. Always true.
    virtual bool setCollectionPreload(const Poco::UUID& collection, bool preload);

    // The size whatever the instrument's result; 0 when the call fails.
    virtual std::uint64_t getTotalWaveMotionDataSize() = 0;
    virtual bool exportToBuffer(long long rowId, std::string& buffer) = 0;
    // Appends the instrument's entries to the result, also when its result
    // is not RESULT_OK (the return value is false then).
    virtual bool updateProgramInPerformance(const RowIdSet& performances, const bool& makeBackup,
                                            UpdateProgramInPerformanceResult& result) = 0;
    // The set is emptied when the instrument answers with another result
    // than RESULT_OK, and unchanged when the call fails.
    virtual bool performSoundConversionTasks(RowIdSet& rowIds, bool createDerivedObjects) = 0;

    void addListener(Listener* listener) { listeners.add(listener); }
    // Returns once no call of the listener runs on another thread, so the
    // caller may destroy it; inside any listener call of the library it
    // returns at once.
    void removeListener(Listener* listener) { listeners.removeAndWaitForCalls(listener); }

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
