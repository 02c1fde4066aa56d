// Imports into the sound library and exports out of it.
#include "API/Client/Object.h"
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/RemoteSoundLibraryCalls.h"
#include "API/Client/UuidHelpers.h"

namespace Pelmora {

using namespace NebuProtocolMessage;
using namespace SoundLibraryCalls;

namespace {

using ImportResult = SoundLibraryBase::ImportResult;

// Paths travel in the Unix form, for the instrument to interpret.
std::string wirePath(const Poco::Path& path)
{
    // Converts with Poco's Unix style, so separators are forward slashes on any client platform.
    return path.toString(Poco::Path::PATH_UNIX);
}

// Fills the fields that ImportFolder and ImportFile requests share from the caller's options.
template <class Request>
Request importRequest(const SoundLibraryBase::ImportOptions& options)
{
    Request request;
    request.set_path(wirePath(options.path));
    request.set_make_unique(options.makeUnique);
    request.set_sound_list_name_to_create(options.soundListNameToCreate);
    request.set_dry_run(options.dryRun);
    return request;
}

// Copies one imported record from the answer into the library's own form, including its lists of
// files and of file differences.
SoundLibraryBase::ImportedRecordInfo importedRecordInfo(const ImportedRecord& record)
{
    SoundLibraryBase::ImportedRecordInfo info;
    uuidFromBytes(record.uuid(), info.uuid);
    info.rowId = record.row_id();
    appendAll(record.file(), info.files);
    appendAll(record.file_difference(), info.fileDifferences);
    info.name = record.name();
    info.hasVariation = record.has_variation();
    info.isUpdated = record.is_updated();
    info.alreadyExisted = record.already_existed();
    return info;
}

template <class Response>
void takeImportedRecords(const Response& response, ImportResult& result)
{
    // Appends, keeping records already in the result.
    result.importedRecords.reserve(result.importedRecords.size() + response.imported_record_size());
    for (const auto& record : response.imported_record())
        result.importedRecords.push_back(importedRecordInfo(record));
}

// What the answers of ImportFolder and ImportFile have in common.
template <class Response>
void takeImportCounts(const Response& response, ImportResult& result)
{
    // The counts are overwritten, while the records are appended by takeImportedRecords.
    result.numRecordsImported = response.num_records_imported();
    result.numRecordsUpdated = response.num_records_updated();
    result.numObjectInfosUpdated = response.num_object_infos_updated();
    result.numPcmBankFilesImported = response.num_pcm_bank_files_imported();
    takeImportedRecords(response, result);
}

// The whole answer of ImportFolder but its sound-list counts.
void fillFolderImport(const ImportFolderResponse& response, ImportResult& result)
{
    // Clearing first makes the folder answer replace, not add to, anything left in the result.
    result.clear();
    takeImportCounts(response, result);
    result.numFilesImported = response.num_files_imported();
    appendAll(response.skipped_file(), result.skippedFiles);
}

using ImportFolderCall = AsyncCall<ImportFolderResponse, Poco::Path>;

void importFolderCompleted(ImportFolderCall& call, RemoteSoundLibrary::ImportFolderCallback callback)
{
    // On failure the callback gets this empty result, together with the folder path the import was
    // started with.
    ImportResult result;
    if (call.succeeded())
        fillFolderImport(call.response, result);
    callback(call.succeeded(), call.context, result);
}

// The number of files that a failed export reports is the instrument's,
// 0 when it never answered.
template <class Call>
int filesExported(const Call& call)
{
    return call.record.ok() ? call.response.num_files_exported() : 0;
}

using ExportAllCall = AsyncCall<ExportAllResponse, NoContext>;

void exportAllCompleted(ExportAllCall& call, RemoteSoundLibrary::ExportAllCallback callback)
{
    callback(call.succeeded(), filesExported(call));
}

using ExportLibraryCall = AsyncCall<ExportLibraryResponse, SoundLibraryBase::RowIdSet>;

void exportLibraryCompleted(ExportLibraryCall& call, RemoteSoundLibrary::ExportLibraryCallback callback)
{
    // Passes back the copy of the row-id set that the export was started with.
    callback(call.succeeded(), call.context, filesExported(call));
}

using ExportSoundListCall = AsyncCall<ExportSoundListResponse, RemoteSoundLibrary::SoundLists>;

void exportSoundListCompleted(ExportSoundListCall& call, RemoteSoundLibrary::ExportSoundListCallback callback)
{
    // The sound lists passed back include any null entries, which the request itself left out.
    callback(call.succeeded(), call.context, filesExported(call));
}

using ExportSoundListBundleCall = AsyncCall<ExportSoundListBundleResponse, boost::intrusive_ptr<Object>>;

void exportSoundListBundleCompleted(ExportSoundListBundleCall& call,
                                    RemoteSoundLibrary::ExportSoundListBundleCallback callback)
{
    // The callback receives the same sound-list object the export was started with, kept alive by
    // the call's intrusive pointer.
    callback(call.succeeded(), call.context, filesExported(call));
}

} // namespace

bool RemoteSoundLibrary::importFolder(const ImportOptions& options, ImportResult& result)
{
    const auto request = importRequest<ImportFolderRequest>(options);
    ImportFolderResponse response;
    // Imports use the client's long timeout rather than the default one.
    if (!call(*client, [&](auto& stub) { stub->ImportFolder(request, &response, client->getLongTimeout()); })
        || !isOk(response.result()))
        return false;
    // On failure the result is left as it was, since it is cleared only inside fillFolderImport;
    // importFile and importFromBuffers clear it first instead.
    fillFolderImport(response, result);
    return true;
}

bool RemoteSoundLibrary::importFile(const ImportOptions& options, ImportResult& result)
{
    result.clear();
    const auto request = importRequest<ImportFileRequest>(options);
    ImportFileResponse response;
    if (!call(*client, [&](auto& stub) { stub->ImportFile(request, &response, client->getLongTimeout()); })
        || !isOk(response.result()))
        return false;
    // A successful file import always counts as one file.
    result.numFilesImported = 1;
    takeImportCounts(response, result);
    return true;
}

bool RemoteSoundLibrary::importFromBuffer(const std::string& buffer, const ImportOptions& options, ImportResult& result)
{
    // Wraps the buffer in a one-element list, so the one-record-per-buffer check of
    // importFromBuffers applies to it.
    return importFromBuffers({buffer}, options, result);
}

bool RemoteSoundLibrary::importFromBuffers(const std::vector<std::string>& buffers, const ImportOptions& options,
                                           ImportResult& result)
{
    // Only the record counts and the records are filled below; the file and object-info counts
    // stay as clear() left them.
    result.clear();
    ImportFromBufferRequest request;
    // Each buffer goes as one bytes entry, in the caller's order.
    addAll(buffers, *request.mutable_buffer());
    request.set_make_unique(options.makeUnique);
    request.set_dry_run(options.dryRun);
    ImportFromBufferResponse response;
    if (!call(*client, [&](auto& stub) { stub->ImportFromBuffer(request, &response, client->getLongTimeout()); })
        || !isOk(response.result()))
        return false;
    // One record per buffer, or the answer cannot be matched to the buffers.
    if (static_cast<std::size_t>(response.imported_record_size()) != buffers.size())
        return false;
    // Counts are taken only after the record count matched the buffers, so a mismatch leaves the
    // cleared result.
    result.numRecordsImported = response.num_records_imported();
    result.numRecordsUpdated = response.num_records_updated();
    takeImportedRecords(response, result);
    return true;
}

bool RemoteSoundLibrary::exportToBuffer(long long rowId, std::string& buffer)
{
    ExportToBufferRequest request;
    request.add_row_id(rowId);
    ExportToBufferResponse response;
    if (!call(*client, [&](auto& stub) { stub->ExportToBuffer(request, &response, client->getDefaultTimeout()); })
        || !isOk(response.result()) || response.buffer_size() != 1)
        return false;
    // Swapping moves the data without copying; the caller's old buffer goes into the discarded
    // response.
    buffer.swap(*response.mutable_buffer(0));
    return true;
}

bool RemoteSoundLibrary::exportToBuffers(const std::vector<long long>& rowIds, std::vector<std::string>& buffers)
{
    ExportToBufferRequest request;
    request.mutable_row_id()->Add(rowIds.begin(), rowIds.end());
    // Sized before the call, so after any failure the vector already has one slot per row id, with
    // its first slots keeping what they held.
    buffers.resize(rowIds.size());
    ExportToBufferResponse response;
    if (!call(*client, [&](auto& stub) { stub->ExportToBuffer(request, &response, client->getLongTimeout()); })
        || !isOk(response.result()))
        return false;
    // A count mismatch fails before any slot is filled.
    if (static_cast<std::size_t>(response.buffer_size()) != rowIds.size())
        return false;
    // Slot i takes the i-th buffer of the answer, without copying it.
    for (std::size_t i = 0; i < buffers.size(); ++i)
        buffers[i].swap(*response.mutable_buffer(static_cast<int>(i)));
    return true;
}

void RemoteSoundLibrary::importFolderAsync(const ImportOptions& options, ImportFolderCallback callback)
{
    const auto request = importRequest<ImportFolderRequest>(options);
    // The path is copied into the call, so the callback can report which folder the result belongs
    // to.
    startAsync(*client, newAsyncCall<ImportFolderResponse>(options.path), &importFolderCompleted, callback,
               [&](auto& stub, ImportFolderCall& call, pelrpc::closure* done) {
                   stub->ImportFolder(request, &call.response, &call.record, done);
               });
}

// Asynchronous only; the callback receives the success flag and the number of files exported.
void RemoteSoundLibrary::exportAll(const Poco::Path& folder, ExportAllCallback callback)
{
    ExportAllRequest request;
    request.set_folder_path(wirePath(folder));
    startAsync(*client, newAsyncCall<ExportAllResponse>(), &exportAllCompleted, callback,
               [&](auto& stub, ExportAllCall& call, pelrpc::closure* done) {
                   stub->ExportAll(request, &call.response, &call.record, done);
               });
}

void RemoteSoundLibrary::exportLibrary(const RowIdSet& rowIds, const ExportOptions& options,
                                       ExportLibraryCallback callback)
{
    ExportLibraryRequest request;
    // The row ids are sent as a sparse set and also copied into the call, which hands them back to
    // the callback.
    writeSparseSet(rowIds, *request.mutable_row_id_sparse_set());
    request.set_folder_path(wirePath(options.folder));
    request.set_write_object_info_only(options.writeObjectInfoOnly);
    startAsync(*client, newAsyncCall<ExportLibraryResponse>(rowIds), &exportLibraryCompleted, callback,
               [&](auto& stub, ExportLibraryCall& call, pelrpc::closure* done) {
                   stub->ExportLibrary(request, &call.response, &call.record, done);
               });
}

void RemoteSoundLibrary::exportSoundList(const SoundLists& soundLists, const Poco::Path& folder,
                                         ExportSoundListCallback callback)
{
    ExportSoundListRequest request;
    for (const auto& soundList : soundLists) {
        // Null entries are left out of the request.
        if (soundList)
            request.add_sound_list_object_id(soundList->getID().value());
    }
    request.set_folder_path(wirePath(folder));
    startAsync(*client, newAsyncCall<ExportSoundListResponse>(soundLists), &exportSoundListCompleted, callback,
               [&](auto& stub, ExportSoundListCall& call, pelrpc::closure* done) {
                   stub->ExportSoundList(request, &call.response, &call.record, done);
               });
}

void RemoteSoundLibrary::exportSoundListBundle(boost::intrusive_ptr<Object> soundList, const Poco::Path& file,
                                               ExportSoundListBundleCallback callback)
{
    // A null sound list fails at once: the callback runs before this returns, with 0 files, and no
    // call is made.
    if (!soundList) {
        callback(false, soundList, 0);
        return;
    }
    ExportSoundListBundleRequest request;
    request.set_sound_list_object_id(soundList->getID().value());
    request.set_file_path(wirePath(file));
    // Moved into the call, which holds the object until the completion has run.
    startAsync(*client, newAsyncCall<ExportSoundListBundleResponse>(std::move(soundList)),
               &exportSoundListBundleCompleted, callback,
               [&](auto& stub, ExportSoundListBundleCall& call, pelrpc::closure* done) {
                   stub->ExportSoundListBundle(request, &call.response, &call.record, done);
               });
}

} // namespace Pelmora
