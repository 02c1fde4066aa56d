// Collections, multisample remapping, program updates and conversions.
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/RemoteSoundLibraryCalls.h"

#include <algorithm>

namespace Pelmora {

using namespace NebuProtocolMessage;
using namespace SoundLibraryCalls;

namespace {

using MultiSampleList = SoundLibraryBase::MultiSampleList;
using RemapTable = SoundLibraryBase::RemapTable;
using UpdateProgramInPerformanceResult = SoundLibraryBase::UpdateProgramInPerformanceResult;

// Builds the request shared by the synchronous and asynchronous multisample-list calls, naming
// each bank to list from; an empty set sends no bank names.
GetCollectionMultiSampleListRequest multiSampleListRequest(const std::set<std::string>& bankNames)
{
    GetCollectionMultiSampleListRequest request;
    addAll(bankNames, *request.mutable_from_bank_name());
    return request;
}

// Appends to the list rather than replacing it, so entries already in it stay; an entry whose UUID
// field is shorter than a UUID gets the null UUID but keeps its name.
void appendMultiSamples(const GetCollectionMultiSampleListResponse& response, MultiSampleList& multiSamples)
{
    multiSamples.reserve(multiSamples.size() + response.uuid_name_size());
    for (const UuidName& entry : response.uuid_name())
        multiSamples.emplace_back(leadingUuidOrNull(entry.uuid()), entry.name());
}

// One template serves both the remap request and the remap-table request, which share the source
// UUID-name pairs and the target bank names.
template <class Request>
Request remapRequest(const SoundLibraryBase::CollectionNames& source, const std::set<std::string>& targetBankNames)
{
    Request request;
    writeUuidNames(source, *request.mutable_source_uuid_name());
    addAll(targetBankNames, *request.mutable_target_bank_name());
    return request;
}

// Merges into the table without clearing it: keys already present are overwritten, and when the
// answer repeats a source UUID its last entry wins.
void takeRemapTable(GetMultiSampleRemapTableResponse& response, RemapTable& table, std::string& log)
{
    for (const RemapUuid& entry : response.remap_uuid()) {
        // An entry with a side too short to be a UUID remaps nothing.
        const auto from = leadingUuid(entry.from_uuid());
        const auto to = leadingUuid(entry.to_uuid());
        if (from && to)
            table[*from] = *to;
    }
    // Swapping hands the answer's log to the caller without a copy; the caller's previous log text
    // goes into the response and is discarded with it.
    log.swap(*response.mutable_result_log());
}

// Shared by the synchronous and asynchronous program updates; the performances travel as a sparse
// set of row ids.
UpdateProgramInPerformanceRequest updateProgramRequest(const SoundLibraryBase::RowIdSet& performances, bool makeBackup)
{
    UpdateProgramInPerformanceRequest request;
    writeSparseSet(performances, *request.mutable_id_range());
    request.set_make_backup(makeBackup);
    return request;
}

// Appends one entry per answered record, copying its row ids and its lists of old and new program
// names; entries already in the result are kept.
void appendProgramUpdates(const UpdateProgramInPerformanceResponse& response, UpdateProgramInPerformanceResult& result)
{
    result.entries.reserve(result.entries.size() + response.record_size());
    for (const auto& record : response.record()) {
        UpdateProgramInPerformanceResult::Entry entry;
        entry.performanceRowId = record.performance_row_id();
        entry.backupRowId = record.backup_row_id();
        appendAll(record.old_program_name(), entry.oldProgramNames);
        appendAll(record.new_program_name(), entry.newProgramNames);
        result.entries.push_back(std::move(entry));
    }
}

PerformSoundConversionTasksRequest conversionRequest(bool createDerivedObjects)
{
    PerformSoundConversionTasksRequest request;
    request.set_create_derived_objects(createDerivedObjects);
    return request;
}

using MultiSampleListCall = AsyncCall<GetCollectionMultiSampleListResponse, MultiSampleList*>;

// Runs once when the asynchronous list call ends: the list is filled only on full success and only
// when the caller gave one, and the callback always gets the success flag and the caller's
// pointer, null or not.
void multiSampleListCompleted(MultiSampleListCall& call, RemoteSoundLibrary::MultiSampleListCallback callback)
{
    if (call.succeeded() && call.context)
        appendMultiSamples(call.response, *call.context);
    callback(call.succeeded(), call.context);
}

using RemapCall = AsyncCall<RemapMultiSampleReferencesResponse, std::string*>;

// Unlike the synchronous remap, the log is taken only when both the call and its result succeeded;
// otherwise the caller's string is left as it was.
void remapCompleted(RemapCall& call, RemoteSoundLibrary::RemapCallback callback)
{
    if (call.succeeded() && call.context)
        call.context->swap(*call.response.mutable_result_log());
    callback(call.succeeded(), call.context);
}

// The two caller-owned outputs of an asynchronous remap-table call; both must stay valid until the
// completion has run, since it writes into them.
struct RemapTableOutputs {
    RemapTable* table = nullptr;
    std::string* log = nullptr;
};
using RemapTableCall = AsyncCall<GetMultiSampleRemapTableResponse, RemapTableOutputs>;

void remapTableCompleted(RemapTableCall& call, RemoteSoundLibrary::RemapTableCallback callback)
{
    RemapTableOutputs outputs = call.context;
    // Both pointers must be set for the table to be filled; with either one null the callback
    // still gets the flag and both pointers.
    if (call.succeeded() && outputs.table && outputs.log)
        takeRemapTable(call.response, *outputs.table, *outputs.log);
    callback(call.succeeded(), outputs.table, outputs.log);
}

using UpdateProgramCall = AsyncCall<UpdateProgramInPerformanceResponse, NoContext>;

void updateProgramCompleted(UpdateProgramCall& call, RemoteSoundLibrary::UpdateProgramInPerformanceCallback callback)
{
    // Built fresh for each completion, so entries of earlier calls never carry over into it.
    UpdateProgramInPerformanceResult result;
    // The instrument's entries count also when its result is not RESULT_OK.
    if (call.record.ok())
        appendProgramUpdates(call.response, result);
    callback(call.succeeded(), result);
}

using ConversionCall = AsyncCall<PerformSoundConversionTasksResponse, SoundLibraryBase::RowIdSet*>;

void conversionCompleted(ConversionCall& call, RemoteSoundLibrary::SoundConversionCallback callback)
{
    // The caller's set is filled only on full success and when it is non-null; on failure it is
    // left untouched, unlike the synchronous form, which clears it when the result is not OK.
    if (call.succeeded() && call.context)
        readSparseSet(call.response.id_range(), *call.context);
    callback(call.succeeded(), call.context);
}

} // namespace

// Replaces the names with the answer's only on success; on any failure they keep their previous
// contents.
bool RemoteSoundLibrary::getCollectionNames(const std::vector<DataType>& dataTypes, std::vector<std::string>& names)
{
    GetCollectionNamesRequest request;
    for (DataType dataType : dataTypes)
        request.add_data_type(dataType);
    GetCollectionNamesResponse response;
    // call() reports only whether the call could be made and ended without an rpc error, so the
    // service's result is checked as well; either failure gives false.
    if (!call(*client, [&](auto& stub) { stub->GetCollectionNames(request, &response, client->getDefaultTimeout()); })
        || !isOk(response.result()))
        return false;
    names.assign(response.collection_name().begin(), response.collection_name().end());
    return true;
}

bool RemoteSoundLibrary::getCollectionMultiSampleList(MultiSampleList& multiSamples,
                                                      const std::set<std::string>& bankNames)
{
    const auto request = multiSampleListRequest(bankNames);
    GetCollectionMultiSampleListResponse response;
    if (!call(*client,
              [&](auto& stub) { stub->GetCollectionMultiSampleList(request, &response, client->getDefaultTimeout()); })
        || !isOk(response.result()))
        return false;
    // Appends, as the asynchronous form does, so entries from a previous call stay.
    appendMultiSamples(response, multiSamples);
    return true;
}

// Returns the number of references the service changed, 0 when there is no stub or the call threw;
// that 0 looks the same as an answer that changed nothing.
int RemoteSoundLibrary::remapMultiSampleReferences(const CollectionNames& source,
                                                   const std::set<std::string>& targetBankNames, std::string& log)
{
    const auto request = remapRequest<RemapMultiSampleReferencesRequest>(source, targetBankNames);
    RemapMultiSampleReferencesResponse response;
    if (!call(*client,
              [&](auto& stub) { stub->RemapMultiSampleReferences(request, &response, client->getDefaultTimeout()); }))
        return 0;
    // The count and log stand whatever the result says.
    log.swap(*response.mutable_result_log());
    return response.num_multi_sample_references_changed();
}

// Gives the remap-table call at least kMinimumRemapTableDeadlineMs: a default above it is kept,
// one below it is raised to it.
std::int32_t RemoteSoundLibrary::remapTableDeadline(std::int32_t defaultTimeoutMs)
{
    // -1 (no limit) gives the minimum too.
    return std::max(defaultTimeoutMs, kMinimumRemapTableDeadlineMs);
}

bool RemoteSoundLibrary::getMultiSampleRemapTable(const CollectionNames& source,
                                                  const std::set<std::string>& targetBankNames, RemapTable& table,
                                                  std::string& log)
{
    const auto request = remapRequest<GetMultiSampleRemapTableRequest>(source, targetBankNames);
    // Only this call uses the raised deadline; the other calls here pass the client's default
    // timeout or their own fixed constants.
    const std::int32_t deadline = remapTableDeadline(client->getDefaultTimeout());
    GetMultiSampleRemapTableResponse response;
    if (!call(*client, [&](auto& stub) { stub->GetMultiSampleRemapTable(request, &response, deadline); })
        || !isOk(response.result()))
        return false;
    takeRemapTable(response, table, log);
    return true;
}

bool RemoteSoundLibrary::setCollectionPreload(const Poco::UUID& collection, bool preload)
{
    CollectionEntry entry;
    // A collection that is not found counts as not preloaded, so clearing preload on an unknown
    // UUID returns true without any call.
    const bool current = findCollection(collection, entry) && entry.preload;
    if (preload == current)
        return true;
    SetCollectionPreloadRequest request;
    request.set_collection_uuid(uuidBytes(collection));
    request.set_preload(preload);
    SetCollectionPreloadResponse response;
    return call(*client,
                [&](auto& stub) { stub->SetCollectionPreload(request, &response, client->getDefaultTimeout()); })
        && isOk(response.result());
}

std::uint64_t RemoteSoundLibrary::getTotalWaveMotionDataSize()
{
    GetTotalWaveMotionDataSizeResponse response;
    if (!call(*client, [&](auto& stub) {
            stub->GetTotalWaveMotionDataSize(GetTotalWaveMotionDataSizeRequest(), &response,
                                             client->getDefaultTimeout());
        }))
        return 0;
    // Any completed call yields the response's size, whatever its result; a call that could not be
    // made returns 0.
    return response.size_bytes();
}

bool RemoteSoundLibrary::updateProgramInPerformance(const RowIdSet& performances, const bool& makeBackup,
                                                    UpdateProgramInPerformanceResult& result)
{
    const auto request = updateProgramRequest(performances, makeBackup);
    UpdateProgramInPerformanceResponse response;
    if (!call(*client, [&](auto& stub) {
            // Uses its own fixed deadline rather than the client's default timeout.
            stub->UpdateProgramInPerformance(request, &response, kUpdateProgramInPerformanceDeadlineMs);
        }))
        return false;
    // Entries are appended before the result is checked, so the caller gets whatever entries the
    // service sent even when false is returned.
    appendProgramUpdates(response, result);
    return isOk(response.result());
}

bool RemoteSoundLibrary::performSoundConversionTasks(RowIdSet& rowIds, bool createDerivedObjects)
{
    const auto request = conversionRequest(createDerivedObjects);
    PerformSoundConversionTasksResponse response;
    if (!call(*client,
              [&](auto& stub) { stub->PerformSoundConversionTasks(request, &response, kSoundConversionDeadlineMs); }))
        return false;
    // A completed call with a bad result clears the caller's set; a call that could not be made
    // leaves it as it was.
    if (!isOk(response.result())) {
        rowIds.clear();
        return false;
    }
    readSparseSet(response.id_range(), rowIds);
    return true;
}

// Appends to the caller's list; on any failure nothing is written, and numPresets keeps its
// previous value.
void RemoteSoundLibrary::getInstruments(DataType dataType,
                                        std::vector<std::pair<std::string, std::string>>& instruments, int& numPresets)
{
    GetInstrumentsRequest request;
    request.set_data_type(dataType);
    GetInstrumentsResponse response;
    if (!call(*client, [&](auto& stub) { stub->GetInstruments(request, &response, client->getDefaultTimeout()); })
        || !isOk(response.result()))
        return;
    // Pairs each main category with the sub-category at the same index; with 3 main and 2
    // sub-categories the third pair gets an empty sub-category, and sub-categories beyond the main
    // count are dropped.
    const int subCategories = response.sub_category_size();
    instruments.reserve(instruments.size() + response.main_category_size());
    for (int i = 0; i < response.main_category_size(); ++i)
        instruments.emplace_back(response.main_category(i),
                                 i < subCategories ? response.sub_category(i) : std::string());
    numPresets = response.num_presets();
}

void RemoteSoundLibrary::getCollectionMultiSampleListAsync(MultiSampleList* multiSamples,
                                                           const std::set<std::string>& bankNames,
                                                           MultiSampleListCallback callback)
{
    const auto request = multiSampleListRequest(bankNames);
    // The caller's list is written by the completion when the call ends, so it must stay valid
    // until the callback has run; with no stub the callback runs before this returns.
    startAsync(*client, newAsyncCall<GetCollectionMultiSampleListResponse>(multiSamples), &multiSampleListCompleted,
               callback, [&](auto& stub, MultiSampleListCall& call, pelrpc::closure* done) {
                   stub->GetCollectionMultiSampleList(request, &call.response, &call.record, done);
               });
}

int RemoteSoundLibrary::remapMultiSampleReferencesAsync(const CollectionNames& source,
                                                        const std::set<std::string>& targetBankNames, std::string* log,
                                                        RemapCallback callback)
{
    const auto request = remapRequest<RemapMultiSampleReferencesRequest>(source, targetBankNames);
    startAsync(*client, newAsyncCall<RemapMultiSampleReferencesResponse>(log), &remapCompleted, callback,
               [&](auto& stub, RemapCall& call, pelrpc::closure* done) {
                   stub->RemapMultiSampleReferences(request, &call.response, &call.record, done);
               });
    // Always returns 0: the changed count of the asynchronous answer is not passed on, and the
    // callback receives only the success flag and the log pointer.
    return 0;
}

void RemoteSoundLibrary::getMultiSampleRemapTableAsync(const CollectionNames& source,
                                                       const std::set<std::string>& targetBankNames, RemapTable* table,
                                                       std::string* log, RemapTableCallback callback)
{
    const auto request = remapRequest<GetMultiSampleRemapTableRequest>(source, targetBankNames);
    // The synchronous form's raised deadline is not applied here; the call's record decides how
    // long it waits.
    startAsync(*client, newAsyncCall<GetMultiSampleRemapTableResponse>(RemapTableOutputs{table, log}),
               &remapTableCompleted, callback, [&](auto& stub, RemapTableCall& call, pelrpc::closure* done) {
                   stub->GetMultiSampleRemapTable(request, &call.response, &call.record, done);
               });
}

void RemoteSoundLibrary::updateProgramInPerformanceAsync(const RowIdSet& performances, const bool& makeBackup,
                                                         UpdateProgramInPerformanceCallback callback)
{
    const auto request = updateProgramRequest(performances, makeBackup);
    // No context: the completion builds the result itself and hands it to the callback with the
    // flag.
    startAsync(*client, newAsyncCall<UpdateProgramInPerformanceResponse>(), &updateProgramCompleted, callback,
               [&](auto& stub, UpdateProgramCall& call, pelrpc::closure* done) {
                   stub->UpdateProgramInPerformance(request, &call.response, &call.record, done);
               });
}

void RemoteSoundLibrary::performSoundConversionTasksAsync(RowIdSet* rowIds, bool createDerivedObjects,
                                                          SoundConversionCallback callback)
{
    const auto request = conversionRequest(createDerivedObjects);
    // The caller's set is written by the completion on success, so it must outlive the call.
    startAsync(*client, newAsyncCall<PerformSoundConversionTasksResponse>(rowIds), &conversionCompleted, callback,
               [&](auto& stub, ConversionCall& call, pelrpc::closure* done) {
                   stub->PerformSoundConversionTasks(request, &call.response, &call.record, done);
               });
}

} // namespace Pelmora
