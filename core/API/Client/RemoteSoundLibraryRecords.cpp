// Records, metadata, tags and sounds of the sound database.
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/RemoteSoundLibraryCalls.h"
#include "API/Client/UuidHelpers.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "Storage/ObjectInfo.pb.h"

#include <limits>

namespace Pelmora {

using namespace NebuProtocolMessage;
using namespace SoundLibraryCalls;

namespace {

// Writes each column as its enum value, in the set's order.
void writeColumns(const SoundLibraryBase::ColumnSet& columns, google::protobuf::RepeatedField<int>& wire)
{
    wire.Reserve(static_cast<int>(columns.size()));
    for (SoundLibraryBase::Column column : columns)
        wire.Add(column);
}

// Shared by addTag and removeTag, which send the same row ids and tag list.
template <class Request>
Request tagRequest(const SoundLibraryBase::RowIdSet& rowIds, const std::vector<std::string>& tags)
{
    Request request;
    writeSparseSet(rowIds, *request.mutable_id_range());
    addAll(tags, *request.mutable_tag());
    return request;
}

} // namespace

bool RemoteSoundLibrary::updateObjectInfo(const ObjectInfo& info, long long& rowId)
{
    RowIdSet updated;
    if (!updateObjectInfos({info}, updated))
        return false;
    // rowId is 0 when the service reported no updated row, and the first of the updated ids
    // otherwise.
    rowId = updated.isEmpty() ? 0 : updated.valueAt(0);
    return true;
}

bool RemoteSoundLibrary::updateObjectInfos(const std::vector<ObjectInfo>& infos, RowIdSet& updatedRowIds)
{
    // Cleared before the call, so on any failure the caller gets an empty set.
    updatedRowIds.clear();
    UpdateObjectInfoRequest request;
    request.mutable_object_info()->Reserve(static_cast<int>(infos.size()));
    for (const ObjectInfo& info : infos)
        *request.add_object_info() = info;
    UpdateObjectInfoResponse response;
    if (!call(*client, [&](auto& stub) { stub->UpdateObjectInfo(request, &response, client->getLongTimeout()); })
        || !isOk(response.result()))
        return false;
    readSparseSet(response.updated_row_id_sparse_set(), updatedRowIds);
    return true;
}

bool RemoteSoundLibrary::rebuildDatabase(ImportResult& result)
{
    // Only the file and record counts are filled; every other count stays as clear() left it.
    result.clear();
    RebuildDatabaseResponse response;
    if (!call(*client,
              [&](auto& stub) {
                  // Uses the default timeout, unlike the imports, which use the long one.
                  stub->RebuildDatabase(RebuildDatabaseRequest(), &response, client->getDefaultTimeout());
              })
        || !isOk(response.result()))
        return false;
    result.numFilesImported = response.num_files_imported();
    result.numRecordsImported = response.num_records_imported();
    return true;
}

// columns is both input and output: it names the columns wanted and afterwards holds those the
// service returned.
bool RemoteSoundLibrary::getExampleRecord(const RowIdSet& rowIds, ColumnSet& columns, Record& record)
{
    GetExampleRecordRequest request;
    writeSparseSet(rowIds, *request.mutable_id_range());
    writeColumns(columns, *request.mutable_column());
    GetExampleRecordResponse response;
    if (!call(*client, [&](auto& stub) { stub->GetExampleRecord(request, &response, client->getDefaultTimeout()); }))
        return false;
    // Cleared once the call completed but before the result is checked, so a bad result leaves it
    // empty while a call that could not be made leaves it unchanged.
    columns.clear();
    if (!isOk(response.result()))
        return false;
    for (int column : response.column())
        columns.insert(static_cast<Column>(column));
    // Swap hands over the answer's record without a copy; the caller's old record goes into the
    // discarded response.
    record.Swap(response.mutable_record());
    return true;
}

bool RemoteSoundLibrary::updateMetadata(const RowIdSet& rowIds, ColumnSet columns, const Record& example)
{
    // Sends the row ids, the columns to update and the example record in one request; the answer
    // gives only a success flag.
    UpdateMetadataRequest request;
    writeSparseSet(rowIds, *request.mutable_id_range());
    writeColumns(columns, *request.mutable_column_to_update());
    *request.mutable_example_record() = example;
    UpdateMetadataResponse response;
    return call(*client, [&](auto& stub) { stub->UpdateMetadata(request, &response, client->getLongTimeout()); })
        && isOk(response.result());
}

bool RemoteSoundLibrary::addTag(const RowIdSet& rowIds, const std::vector<std::string>& tags)
{
    const auto request = tagRequest<AddTagRequest>(rowIds, tags);
    AddTagResponse response;
    return call(*client, [&](auto& stub) { stub->AddTag(request, &response, client->getDefaultTimeout()); })
        && isOk(response.result());
}

bool RemoteSoundLibrary::removeTag(const RowIdSet& rowIds, const std::vector<std::string>& tags)
{
    const auto request = tagRequest<RemoveTagRequest>(rowIds, tags);
    RemoveTagResponse response;
    return call(*client, [&](auto& stub) { stub->RemoveTag(request, &response, client->getDefaultTimeout()); })
        && isOk(response.result());
}

bool RemoteSoundLibrary::deleteSound(const RowIdSet& rowIds)
{
    DeleteSoundRequest request;
    writeSparseSet(rowIds, *request.mutable_id_range());
    DeleteSoundResponse response;
    return call(*client, [&](auto& stub) { stub->DeleteSound(request, &response, client->getDefaultTimeout()); })
        && isOk(response.result());
}

bool RemoteSoundLibrary::deleteAllSoundsForType(const std::vector<DataType>& dataTypes)
{
    DeleteAllSoundsForTypeRequest request;
    for (DataType dataType : dataTypes)
        request.add_data_type(dataType);
    DeleteAllSoundsForTypeResponse response;
    return call(*client,
                [&](auto& stub) { stub->DeleteAllSoundsForType(request, &response, client->getLongTimeout()); })
        && isOk(response.result());
}

bool RemoteSoundLibrary::duplicateSound(const std::vector<long long>& sourceIds, const DuplicateOptions& options,
                                        DuplicateResult& result)
{
    DuplicateSoundRequest request;
    request.mutable_source_id()->Add(sourceIds.begin(), sourceIds.end());
    request.set_should_rename(options.shouldRename);
    request.set_should_clear_write_protect(options.shouldClearWriteProtect);
    DuplicateSoundResponse response;
    if (!call(*client, [&](auto& stub) { stub->DuplicateSound(request, &response, client->getLongTimeout()); })
        || !isOk(response.result()))
        return false;
    // Ids and UUIDs are appended to whatever the result already holds.
    appendAll(response.result_id(), result.resultIds);
    appendAll(response.failed_id(), result.failedIds);
    result.resultUuids.reserve(result.resultUuids.size() + response.result_uuid_size());
    // A UUID too short to read becomes the null UUID, so resultUuids keeps one entry per UUID in
    // the answer.
    for (const std::string& uuid : response.result_uuid())
        result.resultUuids.push_back(leadingUuidOrNull(uuid));
    return true;
}

bool RemoteSoundLibrary::getIdsMatchingDataTypes(const std::vector<DataType>& dataTypes, RowIdSet& rowIds)
{
    GetIdsMatchingDataTypesRequest request;
    for (DataType dataType : dataTypes)
        request.add_data_type(dataType);
    GetIdsMatchingDataTypesResponse response;
    if (!call(*client,
              [&](auto& stub) { stub->GetIdsMatchingDataTypes(request, &response, client->getDefaultTimeout()); })
        || !isOk(response.result()))
        return false;
    readSparseSet(response.row_id_sparse_set(), rowIds);
    return true;
}

bool RemoteSoundLibrary::getUniqueStringValues(Column column, std::set<std::string>& values, DataType dataType)
{
    GetUniqueStringValuesRequest request;
    request.set_column(column);
    request.set_data_type(dataType);
    GetUniqueStringValuesResponse response;
    if (!call(*client,
              [&](auto& stub) { stub->GetUniqueStringValues(request, &response, client->getDefaultTimeout()); })
        || !isOk(response.result()))
        return false;
    // The set is replaced only on success; on failure its old values stay.
    values.clear();
    values.insert(response.value().begin(), response.value().end());
    return true;
}

bool RemoteSoundLibrary::getRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<long long>& rowIds)
{
    GetRowIdsForUuidsRequest request;
    request.mutable_uuid()->Reserve(static_cast<int>(uuids.size()));
    // Each UUID is sent in its raw byte form.
    for (const Poco::UUID& uuid : uuids)
        request.add_uuid(uuidBytes(uuid));
    GetRowIdsForUuidsResponse response;
    if (!call(*client, [&](auto& stub) { stub->GetRowIdsForUuids(request, &response, client->getDefaultTimeout()); })
        || !isOk(response.result()))
        return false;
    // One row id per UUID, or the answer cannot be matched to the UUIDs.
    if (static_cast<std::size_t>(response.row_id_size()) != uuids.size())
        return false;
    // Replaces the caller's row ids with the answer's, in the answer's order.
    rowIds.assign(response.row_id().begin(), response.row_id().end());
    return true;
}

bool RemoteSoundLibrary::getRowIdForUuid(const Poco::UUID& uuid, long long& rowId)
{
    std::vector<long long> rowIds;
    // The qualified call runs this class's own getRowIdsForUuids without virtual dispatch, and one
    // UUID must give exactly one row id.
    if (!RemoteSoundLibrary::getRowIdsForUuids({uuid}, rowIds) || rowIds.size() != 1)
        return false;
    rowId = rowIds.front();
    return true;
}

namespace {

// Shared by both readRecord overloads, which differ only in whether the request names a row id or
// a UUID.
bool readRecordBy(Client& client, const ReadRecordRequest& request, SoundLibraryBase::Record& record)
{
    ReadRecordResponse response;
    if (!call(client, [&](auto& stub) { stub->ReadRecord(request, &response, client.getDefaultTimeout()); })
        || !isOk(response.result()))
        return false;
    // The record is taken by swap, so its previous contents are discarded with the response.
    record.Swap(response.mutable_record());
    return true;
}

} // namespace

bool RemoteSoundLibrary::readRecord(long long rowId, Record& record)
{
    ReadRecordRequest request;
    request.set_row_id(rowId);
    return readRecordBy(*client, request, record);
}

bool RemoteSoundLibrary::readRecord(const Poco::UUID& uuid, Record& record)
{
    ReadRecordRequest request;
    request.set_uuid(uuidBytes(uuid));
    return readRecordBy(*client, request, record);
}

bool RemoteSoundLibrary::getUuidForRowId(long long rowId, Poco::UUID& uuid)
{
    Record record;
    if (!readRecord(rowId, record))
        return false;
    // Reads the whole record to take the UUID from its info.
    uuidFromBytes(record.info().uuid(), uuid);
    return true;
}

bool RemoteSoundLibrary::readMultipleRecords(const RowIdSet& rowIds, RecordList& records)
{
    ReadMultipleRecordsRequest request;
    writeSparseSet(rowIds, *request.mutable_row_id());
    ReadMultipleRecordsResponse response;
    if (!call(*client, [&](auto& stub) { stub->ReadMultipleRecords(request, &response, client->getDefaultTimeout()); })
        || !isOk(response.result()))
        return false;
    // The number of records must equal the number of ids in the set, or the records are not handed
    // over.
    if (static_cast<std::int64_t>(response.record_size()) != rowIds.size())
        return false;
    records.Swap(response.mutable_record());
    return true;
}

bool RemoteSoundLibrary::readMultipleRecords(const std::vector<long long>& rowIds, RecordList& records)
{
    // Turns the list into one-id ranges before reading; ids 5, 6 and 9 give the pairs (5, 6), (6,
    // 7) and (9, 10).
    std::vector<std::pair<long long, long long>> ranges;
    ranges.reserve(rowIds.size());
    for (long long rowId : rowIds) {
        // The largest id has no end that fits; it names no row.
        if (rowId != std::numeric_limits<long long>::max())
            ranges.emplace_back(rowId, rowId + 1);
    }
    RowIdSet set;
    set.assignUnion(std::move(ranges));
    // Goes through the set overload, so its count check compares the records with the built set,
    // not with this vector.
    return readMultipleRecords(set, records);
}

} // namespace Pelmora
