/*
 * Guards the RPC numbering of every service by reading the compiled-in protobuf descriptors and
 * comparing each service, in order, with a hand-written table. kServices lists, per .proto file,
 * the one service it must declare and that service's methods with their request and response
 * types. The single test walks the table, looks each file up in the generated descriptor pool and
 * checks the service name, the method count, each method's position and types, and that no method
 * streams. Adding, removing or reordering a method in a schema therefore fails here until the
 * table is edited to match.
 */
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using google::protobuf::DescriptorPool;

// A stub selects an RPC by its position in the service, and the server's
// dispatcher does the same, so the order below is part of the protocol.
struct Method {
    // RPC name exactly as declared in the service, compared with the descriptor's method name at
    // the same index.
    const char* name;
    // Unqualified request message name; the test prefixes the package, so the type must live in
    // NebuProtocolMessage.
    const char* request;
    // Unqualified response message name, checked the same way as the request.
    const char* response;
};

// Expected content of one .proto file, which must declare exactly one service.
struct ServiceMethods {
    // Path under which the file is registered in the generated descriptor pool; FindFileByName
    // needs this exact string and finds nothing for a file not compiled into the test binary.
    const char* file;
    // Service name without package; checked both bare and with the NebuProtocolMessage prefix.
    const char* service;
    // Methods in declaration order: the vector index is the RPC index, so the entry at position i
    // must match service->method(i).
    std::vector<Method> methods;
};

// Method names repeat across services (GetDigest and GetMultipleDigests exist in both
// ObjectService and ParameterDescriptorService) and do not always match their types (Quit takes
// ServerQuitRequest, GetChildObject takes GetChildRequest), so each type is written out and
// checked by full name instead of being derived from the method name. Seven files describe seven
// services.
const ServiceMethods kServices[] = {
    {"API/Message/ClientMessages.proto",
     "ClientService",
     {
         {"IdentifyServer", "ClientIdentifyServerRequest", "ClientIdentifyServerResponse"},
         {"Add", "ClientAddRequest", "ClientAddResponse"},
         {"Remove", "ClientRemoveRequest", "ClientRemoveResponse"},
         {"SetDateTime", "SetDateTimeRequest", "SetDateTimeResponse"},
         {"Quit", "ServerQuitRequest", "ServerQuitResponse"},
         {"Checkpoint", "CheckpointRequest", "CheckpointResponse"},
     }},
    {"API/Message/ObjectMessages.proto",
     "ObjectService",
     {
         {"GetID", "GetIDRequest", "GetIDResponse"},
         {"GetName", "GetNameRequest", "GetNameResponse"},
         {"IsEnabled", "IsEnabledRequest", "IsEnabledResponse"},
         {"GetFullPath", "GetFullPathRequest", "GetFullPathResponse"},
         {"GetDigest", "GetDigestRequest", "GetDigestResponse"},
         {"GetMultipleDigests", "GetMultipleDigestsRequest", "GetMultipleDigestsResponse"},
         {"GetNumChildren", "GetNumChildrenRequest", "GetNumChildrenResponse"},
         {"GetChildObject", "GetChildRequest", "GetChildResponse"},
         {"HasDynamicChildren", "HasDynamicChildrenRequest", "HasDynamicChildrenResponse"},
         {"DeleteChildObject", "DeleteChildRequest", "DeleteChildResponse"},
         {"RearrangeChildObject", "RearrangeChildRequest", "RearrangeChildResponse"},
         {"CreateChildObject", "CreateChildRequest", "CreateChildResponse"},
         {"CanCreateChildObject", "CanCreateChildRequest", "CanCreateChildResponse"},
         {"CanCreateType", "CanCreateTypeRequest", "CanCreateTypeResponse"},
         {"HasValue", "HasValueRequest", "HasValueResponse"},
         {"GetParameterDescriptor", "GetParameterDescriptorRequest", "GetParameterDescriptorResponse"},
         {"GetValue", "GetValueRequest", "GetValueResponse"},
         {"SetValue", "SetValueRequest", "SetValueResponse"},
         {"SetValueByRelativeSteps", "SetValueByRelativeStepsRequest", "SetValueByRelativeStepsResponse"},
         {"SuggestValue", "SuggestValueRequest", "SuggestValueResponse"},
         {"SetObjectInfo", "SetObjectInfoRequest", "SetObjectInfoResponse"},
         {"WriteToFile", "WriteToFileRequest", "WriteToFileResponse"},
         {"ReadFromFile", "ReadFromFileRequest", "ReadFromFileResponse"},
         {"WriteToBuffer", "WriteToBufferRequest", "WriteToBufferResponse"},
         {"ReadFromBuffer", "ReadFromBufferRequest", "ReadFromBufferResponse"},
         {"WriteToDatabase", "WriteToDatabaseRequest", "WriteToDatabaseResponse"},
         {"CopyFromDatabase", "CopyFromDatabaseRequest", "CopyFromDatabaseResponse"},
         {"HasDefaultSettings", "HasDefaultSettingsRequest", "HasDefaultSettingsResponse"},
         {"WriteAsDefaults", "WriteAsDefaultsRequest", "WriteAsDefaultsResponse"},
         {"RecallDefaultSettings", "RecallDefaultSettingsRequest", "RecallDefaultSettingsResponse"},
         {"GetProgramFromPool", "GetProgramFromPoolRequest", "GetProgramFromPoolResponse"},
         {"GetPerformanceFromPool", "GetPerformanceFromPoolRequest", "GetPerformanceFromPoolResponse"},
         {"DebugString", "DebugStringRequest", "DebugStringResponse"},
         {"CollectModulationTargets", "CollectModulationTargetsRequest", "CollectModulationTargetsResponse"},
         {"GetPatchStepSequenceLaneStatus", "GetPatchStepSequenceLaneStatusRequest",
          "GetPatchStepSequenceLaneStatusResponse"},
     }},
    {"API/Message/FileSystemMessages.proto",
     "FileSystemService",
     {
         {"GetExternalRootPath", "GetExternalRootPathRequest", "GetExternalRootPathResponse"},
         {"GetFileList", "GetFileListRequest", "GetFileListResponse"},
         {"Synchronize", "SynchronizeRequest", "SynchronizeResponse"},
         {"WriteGlobalSettings", "WriteGlobalSettingsRequest", "WriteGlobalSettingsResponse"},
         {"WriteFile", "WriteFileRequest", "WriteFileResponse"},
         {"DeleteFile", "DeleteFileRequest", "DeleteFileResponse"},
         {"StartSystemUpdate", "StartSystemUpdateRequest", "StartSystemUpdateResponse"},
         {"GetCalibrationData", "GetCalibrationDataRequest", "GetCalibrationDataResponse"},
         {"SetCalibrationData", "SetCalibrationDataRequest", "SetCalibrationDataResponse"},
     }},
    {"API/Message/ParameterDescriptorMessages.proto",
     "ParameterDescriptorService",
     {
         {"GetDigest", "GetParameterDescriptorDigestRequest", "GetParameterDescriptorDigestResponse"},
         {"GetMultipleDigests", "GetParameterDescriptorMultipleDigestsRequest",
          "GetParameterDescriptorMultipleDigestsResponse"},
         {"IsValidValue", "IsValidValueRequest", "IsValidValueResponse"},
         {"ClipValue", "ClipValueRequest", "ClipValueResponse"},
         {"ConvertValueToText", "ConvertValueToTextRequest", "ConvertValueToTextResponse"},
         {"ConvertTextToValue", "ConvertTextToValueRequest", "ConvertTextToValueResponse"},
         {"IsAssociatedLeafObject", "IsAssociatedLeafObjectRequest", "IsAssociatedLeafObjectResponse"},
         {"GetModulationSourceObject", "GetModulationSourceObjectRequest", "GetModulationSourceObjectResponse"},
         {"GetValueGroup", "GetValueGroupRequest", "GetValueGroupResponse"},
         {"ConvertValueToStorage", "ConvertValueToStorageRequest", "ConvertValueToStorageResponse"},
         {"ConvertValueFromStorage", "ConvertValueFromStorageRequest", "ConvertValueFromStorageResponse"},
     }},
    {"API/Message/UndoMessages.proto",
     "UndoService",
     {
         {"ClearUndoHistory", "ClearUndoHistoryRequest", "ClearUndoHistoryResponse"},
         {"GetStatus", "GetStatusRequest", "GetStatusResponse"},
         {"BeginNewTransaction", "BeginNewTransactionRequest", "BeginNewTransactionResponse"},
         {"Undo", "UndoRequest", "UndoResponse"},
         {"Redo", "RedoRequest", "RedoResponse"},
         {"ClearFutureTransactions", "ClearFutureTransactionsRequest", "ClearFutureTransactionsResponse"},
         {"SetDirty", "SetDirtyRequest", "SetDirtyResponse"},
     }},
    {"API/Message/EventMessages.proto",
     "EventService",
     {
         {"NoteOn", "NoteOnRequest", "NoteOnResponse"},
         {"NoteOff", "NoteOffRequest", "NoteOffResponse"},
         {"RawMidiMessage", "RawMidiMessageRequest", "RawMidiMessageResponse"},
     }},
    {"API/Message/SoundLibraryMessages.proto",
     "SoundLibraryService",
     {
         {"CreateView", "CreateViewRequest", "CreateViewResponse"},
         {"DeleteView", "DeleteViewRequest", "DeleteViewResponse"},
         {"SetReadColumns", "SetReadColumnsRequest", "SetReadColumnsResponse"},
         {"SetSortCondition", "SetSortConditionRequest", "SetSortConditionResponse"},
         {"SetSearchCondition", "SetSearchConditionRequest", "SetSearchConditionResponse"},
         {"CountResults", "CountResultsRequest", "CountResultsResponse"},
         {"ReadRecords", "ReadRecordsRequest", "ReadRecordsResponse"},
         {"GetIndexOfRowID", "GetIndexOfRowIDRequest", "GetIndexOfRowIDResponse"},
         {"GetRowIDOfIndex", "GetRowIDOfIndexRequest", "GetRowIDOfIndexResponse"},
         {"GetRowIDVectorOfIndex", "GetRowIDVectorOfIndexRequest", "GetRowIDVectorOfIndexResponse"},
         {"GetCollectionMultiSampleList", "GetCollectionMultiSampleListRequest",
          "GetCollectionMultiSampleListResponse"},
         {"GetRowIdsForUuids", "GetRowIdsForUuidsRequest", "GetRowIdsForUuidsResponse"},
         {"GetMultiSampleRemapTable", "GetMultiSampleRemapTableRequest", "GetMultiSampleRemapTableResponse"},
         {"RemapMultiSampleReferences", "RemapMultiSampleReferencesRequest", "RemapMultiSampleReferencesResponse"},
         {"ImportFile", "ImportFileRequest", "ImportFileResponse"},
         {"ImportFolder", "ImportFolderRequest", "ImportFolderResponse"},
         {"ImportFromBuffer", "ImportFromBufferRequest", "ImportFromBufferResponse"},
         {"UpdateObjectInfo", "UpdateObjectInfoRequest", "UpdateObjectInfoResponse"},
         {"ExportAll", "ExportAllRequest", "ExportAllResponse"},
         {"ExportLibrary", "ExportLibraryRequest", "ExportLibraryResponse"},
         {"ExportSoundList", "ExportSoundListRequest", "ExportSoundListResponse"},
         {"ExportSoundListBundle", "ExportSoundListBundleRequest", "ExportSoundListBundleResponse"},
         {"ExportToBuffer", "ExportToBufferRequest", "ExportToBufferResponse"},
         {"RebuildDatabase", "RebuildDatabaseRequest", "RebuildDatabaseResponse"},
         {"ReadRecord", "ReadRecordRequest", "ReadRecordResponse"},
         {"ReadMultipleRecords", "ReadMultipleRecordsRequest", "ReadMultipleRecordsResponse"},
         {"GetExampleRecord", "GetExampleRecordRequest", "GetExampleRecordResponse"},
         {"UpdateMetadata", "UpdateMetadataRequest", "UpdateMetadataResponse"},
         {"AddTag", "AddTagRequest", "AddTagResponse"},
         {"RemoveTag", "RemoveTagRequest", "RemoveTagResponse"},
         {"DeleteSound", "DeleteSoundRequest", "DeleteSoundResponse"},
         {"DeleteAllSoundsForType", "DeleteAllSoundsForTypeRequest", "DeleteAllSoundsForTypeResponse"},
         {"DuplicateSound", "DuplicateSoundRequest", "DuplicateSoundResponse"},
         {"GetUniqueStringValues", "GetUniqueStringValuesRequest", "GetUniqueStringValuesResponse"},
         {"GetIdsMatchingDataTypes", "GetIdsMatchingDataTypesRequest", "GetIdsMatchingDataTypesResponse"},
         {"GetCollectionUuid", "GetCollectionUuidRequest", "GetCollectionUuidResponse"},
         {"GetCollectionNames", "GetCollectionNamesRequest", "GetCollectionNamesResponse"},
         {"GetAllCollectionInfo", "GetAllCollectionInfoRequest", "GetAllCollectionInfoResponse"},
         {"GetInstruments", "GetInstrumentsRequest", "GetInstrumentsResponse"},
         {"GetTotalWaveMotionDataSize", "GetTotalWaveMotionDataSizeRequest", "GetTotalWaveMotionDataSizeResponse"},
         {"SetCollectionPreload", "SetCollectionPreloadRequest", "SetCollectionPreloadResponse"},
         {"UpdateProgramInPerformance", "UpdateProgramInPerformanceRequest", "UpdateProgramInPerformanceResponse"},
         {"PerformSoundConversionTasks", "PerformSoundConversionTasksRequest",
          "PerformSoundConversionTasksResponse"},
     }},
};

TEST(ServiceMethodIndex, EveryRpcSitsAtItsIndex)
{
    // Files are checked in table order, but each is independent; only the order of methods within
    // a service is fixed.
    for (const auto& expected : kServices) {
        // Adds the service name to every failure reported in this iteration, so a mismatch names
        // the service it came from.
        SCOPED_TRACE(expected.service);
        // generated_pool holds the descriptors of every .proto compiled into the binary; a missing
        // file yields nullptr.
        const auto* file = DescriptorPool::generated_pool()->FindFileByName(expected.file);
        // ASSERT ends the whole test here, before file is dereferenced, so services later in the
        // table go unchecked in that run.
        ASSERT_NE(file, nullptr);
        // With exactly one service per file, service(0) below is the one the table describes.
        ASSERT_EQ(file->service_count(), 1);
        const auto* service = file->service(0);
        EXPECT_EQ(service->name(), expected.service);
        // full_name adds the package, so moving the service to another package fails here even
        // when the bare name still matches.
        EXPECT_EQ(service->full_name(), std::string("NebuProtocolMessage.") + expected.service);
        // Must pass before the loop, which indexes expected.methods by the descriptor's count; a
        // longer service would otherwise read past the vector. A method appended at the end
        // therefore fails here too.
        ASSERT_EQ(service->method_count(), static_cast<int>(expected.methods.size()));
        // method(i) is the ith method in declaration order within the service, starting at 0.
        for (int i = 0; i < service->method_count(); ++i) {
            const auto* method = service->method(i);
            // Tags failures in this iteration with the method index, which is the number the table
            // fixes.
            SCOPED_TRACE(i);
            EXPECT_EQ(method->name(), expected.methods[i].name);
            // Input and output types are compared by full name, so pointing a method at another
            // request or response type fails even if that type has the same shape.
            EXPECT_EQ(method->input_type()->full_name(),
                      std::string("NebuProtocolMessage.") + expected.methods[i].request);
            EXPECT_EQ(method->output_type()->full_name(),
                      std::string("NebuProtocolMessage.") + expected.methods[i].response);
            // Only unary calls are listed; a method streaming in either direction fails even when
            // its name and types match.
            EXPECT_FALSE(method->client_streaming() || method->server_streaming());
        }
    }
}

}  // namespace
