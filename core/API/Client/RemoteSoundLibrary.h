#pragma once

#include "API/Client/ServerMessageListener.h"
#include "API/Client/SoundLibraryBase.h"

#include <boost/intrusive_ptr.hpp>
#include <google/protobuf/repeated_field.h>

#include <cstdint>

namespace Pelmora {

class Client;
class Object;

// The client's proxy of the instrument's sound library, one per session. It
// fills its collection cache from GetAllCollectionInfo when it is made and
// keeps it current from the publications under object id 1.
//
// Asynchronous operations return at once; their callback runs exactly once,
// on a worker thread of the RPC runtime, with false when the call failed, did
// not end RESULT_OK or was cut off by the runtime's shut-down. They carry no
// deadline. Pointers handed to them stay the caller's and must stay valid
// until the callback has returned; nothing of the library is touched after
// the call was started, so the library may go first. Without a stub (never
// the case within a session) the callback runs at once with false.
class RemoteSoundLibrary : public SoundLibraryBase, public ServerMessageListener {
public:
    static constexpr std::int64_t kPublishingObjectId = 1;
    static constexpr std::size_t kUuidSize = 16;
    // Conversions and program updates may take the instrument a while,
    // whatever the client's timeouts are.
    static constexpr std::int32_t kUpdateProgramInPerformanceDeadlineMs = 60000;
    static constexpr std::int32_t kSoundConversionDeadlineMs = 60000;
    static constexpr std::int32_t kMinimumRemapTableDeadlineMs = 30000;

    using RecordList = google::protobuf::RepeatedPtrField<Record>;
    using SoundLists = std::vector<boost::intrusive_ptr<Object>>;

    using ImportFolderCallback = void (*)(bool succeeded, const Poco::Path& path, const ImportResult& result);
    using ExportAllCallback = void (*)(bool succeeded, int numFilesExported);
    using ExportLibraryCallback = void (*)(bool succeeded, const RowIdSet& rowIds, int numFilesExported);
    using ExportSoundListCallback = void (*)(bool succeeded, const SoundLists& soundLists, int numFilesExported);
    using ExportSoundListBundleCallback = void (*)(bool succeeded, boost::intrusive_ptr<Object> soundList,
                                                   int numFilesExported);
    using MultiSampleListCallback = void (*)(bool succeeded, MultiSampleList* multiSamples);
    using RemapCallback = void (*)(bool succeeded, std::string* log);
    using RemapTableCallback = void (*)(bool succeeded, RemapTable* table, std::string* log);
    using UpdateProgramInPerformanceCallback = void (*)(bool succeeded, const UpdateProgramInPerformanceResult& result);
    using SoundConversionCallback = void (*)(bool succeeded, RowIdSet* rowIds);

    // Blocks for one GetAllCollectionInfo call with the client's default
    // timeout; a failed call leaves the cache empty.
    explicit RemoteSoundLibrary(Client* owner);
    ~RemoteSoundLibrary() override;

    void handleServerMessage(const NebuProtocolMessage::ServerPublishMessage& message) override;

    using SoundLibraryBase::updateMetadata;

    bool importFolder(const ImportOptions& options, ImportResult& result) override;
    bool importFile(const ImportOptions& options, ImportResult& result) override;
    bool importFromBuffer(const std::string& buffer, const ImportOptions& options, ImportResult& result) override;
    // Sends the buffers with makeUnique and dryRun; the result is cleared
    // first and filled only when every buffer gave one imported record.
    bool importFromBuffers(const std::vector<std::string>& buffers, const ImportOptions& options, ImportResult& result);
    bool updateObjectInfo(const NebuProtocolMessage::ObjectInfo& info, long long& rowId) override;
    // The set is cleared first.
    bool updateObjectInfos(const std::vector<NebuProtocolMessage::ObjectInfo>& infos, RowIdSet& updatedRowIds);
    bool rebuildDatabase(ImportResult& result) override;
    bool getExampleRecord(const RowIdSet& rowIds, ColumnSet& columns, Record& record) override;
    bool updateMetadata(const RowIdSet& rowIds, ColumnSet columns, const Record& example) override;
    bool addTag(const RowIdSet& rowIds, const std::vector<std::string>& tags) override;
    bool removeTag(const RowIdSet& rowIds, const std::vector<std::string>& tags) override;
    bool deleteSound(const RowIdSet& rowIds) override;
    bool deleteAllSoundsForType(const std::vector<DataType>& dataTypes) override;
    bool duplicateSound(const std::vector<long long>& sourceIds, const DuplicateOptions& options,
                        DuplicateResult& result) override;
    bool getIdsMatchingDataTypes(const std::vector<DataType>& dataTypes, RowIdSet& rowIds) override;
    bool getCollectionMultiSampleList(MultiSampleList& multiSamples, const std::set<std::string>& bankNames) override;
    int remapMultiSampleReferences(const CollectionNames& source, const std::set<std::string>& targetBankNames,
                                   std::string& log) override;
    bool getMultiSampleRemapTable(const CollectionNames& source, const std::set<std::string>& targetBankNames,
                                  RemapTable& table, std::string& log) override;
    bool getCollectionNames(const std::vector<DataType>& dataTypes, std::vector<std::string>& names) override;
    bool getUniqueStringValues(Column column, std::set<std::string>& values, DataType dataType) override;
    bool getRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<long long>& rowIds) override;
    // Asks the instrument only when the flag differs from the cached one; the
    // cache follows the instrument's publication, not this call.
    bool setCollectionPreload(const Poco::UUID& collection, bool preload) override;
    std::uint64_t getTotalWaveMotionDataSize() override;
    // The buffer is replaced only when the instrument sent exactly one.
    bool exportToBuffer(long long rowId, std::string& buffer) override;
    bool updateProgramInPerformance(const RowIdSet& performances, const bool& makeBackup,
                                    UpdateProgramInPerformanceResult& result) override;
    bool performSoundConversionTasks(RowIdSet& rowIds, bool createDerivedObjects) override;
    // Only the log is delivered, set on success; returns 0 at once.
    virtual int remapMultiSampleReferencesAsync(const CollectionNames& source,
                                                const std::set<std::string>& targetBankNames, std::string* log,
                                                RemapCallback callback);

    void importFolderAsync(const ImportOptions& options, ImportFolderCallback callback);
    void exportAll(const Poco::Path& folder, ExportAllCallback callback);
    void exportLibrary(const RowIdSet& rowIds, const ExportOptions& options, ExportLibraryCallback callback);
    // Exports the sound lists that are there (empty entries are not sent);
    // the callback gets the whole list, each object held until it returns.
    void exportSoundList(const SoundLists& soundLists, const Poco::Path& folder, ExportSoundListCallback callback);
    // Without a sound list nothing is asked: the callback runs at once with
    // false.
    void exportSoundListBundle(boost::intrusive_ptr<Object> soundList, const Poco::Path& file,
                               ExportSoundListBundleCallback callback);
    // The buffers are resized to the number of ids first, whatever happens;
    // they are filled only when the instrument sent one buffer per id.
    bool exportToBuffers(const std::vector<long long>& rowIds, std::vector<std::string>& buffers);

    bool getRowIdForUuid(const Poco::UUID& uuid, long long& rowId);
    bool readRecord(long long rowId, Record& record);
    bool readRecord(const Poco::UUID& uuid, Record& record);
    // The UUID of the record's object info; the null UUID when it does not
    // hold exactly 16 bytes.
    bool getUuidForRowId(long long rowId, Poco::UUID& uuid);
    // The records replace the list's only when the instrument sent one per row.
    bool readMultipleRecords(const RowIdSet& rowIds, RecordList& records);
    bool readMultipleRecords(const std::vector<long long>& rowIds, RecordList& records);

    void getCollectionMultiSampleListAsync(MultiSampleList* multiSamples, const std::set<std::string>& bankNames,
                                           MultiSampleListCallback callback);
    void getMultiSampleRemapTableAsync(const CollectionNames& source, const std::set<std::string>& targetBankNames,
                                       RemapTable* table, std::string* log, RemapTableCallback callback);
    void updateProgramInPerformanceAsync(const RowIdSet& performances, const bool& makeBackup,
                                         UpdateProgramInPerformanceCallback callback);
    void performSoundConversionTasksAsync(RowIdSet* rowIds, bool createDerivedObjects,
                                          SoundConversionCallback callback);
    // Appends (main category, sub category) pairs, an empty sub category
    // where the instrument sent fewer; nothing changes on failure.
    void getInstruments(DataType dataType, std::vector<std::pair<std::string, std::string>>& instruments,
                        int& numPresets);

    // The deadline of getMultiSampleRemapTable for a default timeout.
    static std::int32_t remapTableDeadline(std::int32_t defaultTimeoutMs);

private:
    void fetchCollections();
    template <class Notification>
    void applyCollectionsAdded(const Notification& notification);
    template <class Notification>
    void applyCollectionsRemoved(const Notification& notification);

    Client* const client;
};

} // namespace Pelmora
