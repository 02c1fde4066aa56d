// Records, metadata, tags and sounds of the instrument's sound database: the
// requests sent, and what each kind of answer leaves in the outputs.
#include "SoundLibraryTesting.h"

#include "Storage/ObjectInfo.pb.h"

#include <limits>

namespace SessionTest {
namespace {

using namespace NebuProtocolMessage;
using namespace NebuProtocolMessage::SoundDatabase;
using Action = std::function<std::string(RemoteSoundLibrary&)>;

// Description of an ImportResult with every count at zero and both lists empty. A refused rebuild
// must leave exactly this, even though rebuilding() starts the result with "old" in skippedFiles.
const std::string kClearedImport = "files 0 records 0 updated 0 infos 0 pcm 0 skipped [] imported []";

// rowId starts at -1, so an answer that does not write it shows as -1. The table shows that an OK
// answer with no rows gives 0. The sparse set [20, 22, 7, 9] holds rows {7, 8, 20, 21}, so the
// smallest updated row, 7, is reported.
Action updatingObjectInfo()
{
    return [](RemoteSoundLibrary& library) {
        long long rowId = -1;
        const bool ok = library.updateObjectInfo(ObjectInfo(), rowId);
        return outcome(ok, std::to_string(rowId));
    };
}

// The set starts as {100}, so the cases show it is replaced, not merged. The pairs [10, 20, 15,
// 30] join into [10 30]. A refusal or a failed call empties the set instead of keeping the start
// value.
Action updatingObjectInfos()
{
    return [](RemoteSoundLibrary& library) {
        RowIdSet updated = rowIds({{100, 101}});
        const bool ok = library.updateObjectInfos({ObjectInfo()}, updated);
        return outcome(ok, describe(updated));
    };
}

// An OK answer replaces the whole result with the answer's counts, dropping the seeded "old"
// entry. A refusal resets every field to the cleared form.
Action rebuilding()
{
    return [](RemoteSoundLibrary& library) {
        SoundLibraryBase::ImportResult result;
        result.skippedFiles = {"old"};
        const bool ok = library.rebuildDatabase(result);
        return outcome(ok, describe(result));
    };
}

// Both outputs are seeded, so each answer shows which one it rewrites. On OK the columns and the
// record come from the answer, and the record is empty when none is sent. A refusal empties the
// columns but keeps record 99. A failed call keeps both.
Action exampleRecord()
{
    return [](RemoteSoundLibrary& library) {
        SoundLibraryBase::ColumnSet columns = {COLUMN_NAME, COLUMN_TAG};
        Record record = fromText<Record>("id: 99");
        const bool ok = library.getExampleRecord(rowIds({{1, 2}}), columns, record);
        return outcome(ok, describe(columns) + " " + describe(record));
    };
}

// The result starts with id 1 and UUID A, and each call appends to it. The call stands before "&&
// ok" so every repetition runs even after a failure. In the table, 16-byte UUIDs and a longer one
// read as B, while a 15-byte one and an empty one give a null UUID, in the answer's order.
Action duplicating(int times)
{
    return [times](RemoteSoundLibrary& library) {
        SoundLibraryBase::DuplicateResult result;
        result.resultIds = {1};
        result.resultUuids = {uuidOf(kRawA)};
        bool ok = true;
        for (int i = 0; i < times; ++i)
            ok = library.duplicateSound({5}, {}, result) && ok;
        return outcome(ok, describe(result));
    };
}

// Starts as {1}. On OK the pairs [5, 9, 1] give [5 9], with the odd last entry dropped. A refusal
// keeps the start value, unlike the object-info set, which is cleared.
Action matchingDataTypes()
{
    return [](RemoteSoundLibrary& library) {
        RowIdSet found = rowIds({{1, 2}});
        const bool ok = library.getIdsMatchingDataTypes({DATA_TYPE_PROGRAM}, found);
        return outcome(ok, describe(found));
    };
}

// On OK the values are replaced by the answer's strings, de-duplicated and sorted by the std::set:
// ['Pad', 'Lead', 'Pad'] gives [Lead Pad]. A refusal keeps "old".
Action uniqueStrings()
{
    return [](RemoteSoundLibrary& library) {
        std::set<std::string> values = {"old"};
        const bool ok = library.getUniqueStringValues(COLUMN_TAG, values, DATA_TYPE_PROGRAM);
        return outcome(ok, describe(values));
    };
}

// Asks for three UUIDs, A twice. The answer must hold exactly one row per UUID asked, repeats
// included. Fewer rows, more rows or a refusal all return false and leave the seeded [-1].
Action rowIdsOfThreeUuids()
{
    return [](RemoteSoundLibrary& library) {
        std::vector<long long> found = {-1};
        const bool ok = library.getRowIdsForUuids({uuidOf(kRawA), uuidOf(kRawB), uuidOf(kRawA)}, found);
        return outcome(ok, describe(found));
    };
}

// Uses the same GetRowIdsForUuids request with one UUID. An OK answer carrying no row returns
// false and leaves -1.
Action rowIdOfOneUuid()
{
    return [](RemoteSoundLibrary& library) {
        long long rowId = -1;
        const bool ok = library.getRowIdForUuid(uuidOf(kRawA), rowId);
        return outcome(ok, std::to_string(rowId));
    };
}

// byUuid picks the Poco::UUID overload of readRecord instead of the row-id overload. Record 99
// survives only a refusal or a failed call, while an OK answer without a record yields an empty
// record.
Action readingRecord(bool byUuid)
{
    return [byUuid](RemoteSoundLibrary& library) {
        Record record = fromText<Record>("id: 99");
        const bool ok = byUuid ? library.readRecord(uuidOf(kRawA), record) : library.readRecord(7, record);
        return outcome(ok, describe(record));
    };
}

// The UUID starts as B. An OK answer whose record has a 16-byte info.uuid gives A. A missing or
// 15-byte uuid still returns true but yields a null UUID. A refusal keeps B.
Action uuidOfRow()
{
    return [](RemoteSoundLibrary& library) {
        Poco::UUID uuid = uuidOf(kRawB);
        const bool ok = library.getUuidForRowId(7, uuid);
        return outcome(ok, describe(uuid));
    };
}

// Rows 5, 6 and 9, as a set or as ids with one given twice.
Action readingThreeRecords(bool asIds)
{
    // The list starts with one record of id 99, which survives any rejected answer. Both forms
    // name three distinct rows, and the table accepts exactly three records for either. Four
    // records are rejected even for the vector that lists four ids.
    return [asIds](RemoteSoundLibrary& library) {
        RemoteSoundLibrary::RecordList records;
        records.Add()->set_id(99);
        const bool ok = asIds ? library.readMultipleRecords(std::vector<long long>{5, 6, 6, 9}, records)
                              : library.readMultipleRecords(rowIds({{5, 7}, {9, 10}}), records);
        return outcome(ok, describe(records));
    };
}

// Builds the text of count records with ids counting up from 5, so records(3) gives 5, 6 and 7.
// The table accepts these for rows 5, 6 and 9, so only the number of records is compared, not
// their ids.
std::string records(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "record { id: " + std::to_string(5 + i) + " } ";
    return text;
}

using SoundLibraryRecordsTest = SoundLibraryTest;

TEST_F(SoundLibraryRecordsTest, ReadsOfRowsAndRecordsKeepEachOutputRule)
{
    const std::string record5 = "{id: 5 data_type: DATA_TYPE_PROGRAM}";
    // Each entry gives the case name, the request method the action must send, the canned reply,
    // the action and the expected "result; output" text. In the second duplication case the extra
    // 2 goes with duplicating(2), which makes two calls.
    expectOutcomes({
        {"no row updated", "UpdateObjectInfo", Reply::result(RESULT_OK), updatingObjectInfo(), "true; 0"},
        {"smallest row updated", "UpdateObjectInfo",
         respond<UpdateObjectInfoResponse>("updated_row_id_sparse_set: [20, 22, 7, 9]"), updatingObjectInfo(),
         "true; 7"},
        {"object info refused", "UpdateObjectInfo", Reply::result(RESULT_NO_OBJECT), updatingObjectInfo(), "false; -1"},
        {"updated rows read as a set", "UpdateObjectInfo",
         respond<UpdateObjectInfoResponse>("updated_row_id_sparse_set: [10, 20, 15, 30]"), updatingObjectInfos(),
         "true; [10 30]"},
        {"object infos refused clear the set", "UpdateObjectInfo",
         respond<UpdateObjectInfoResponse>("result: RESULT_GENERIC_FAILURE updated_row_id_sparse_set: [1, 2]"),
         updatingObjectInfos(), "false; []"},
        {"object infos call failing clears the set", "UpdateObjectInfo", callFails(), updatingObjectInfos(),
         "false; []"},

        {"rebuilt", "RebuildDatabase",
         respond<RebuildDatabaseResponse>("num_files_imported: 3 num_records_imported: 4 num_sound_lists_imported: 5"),
         rebuilding(), "true; files 3 records 4 updated 0 infos 0 pcm 0 skipped [] imported []"},
        {"rebuild refused clears the result", "RebuildDatabase",
         respond<RebuildDatabaseResponse>("result: RESULT_GENERIC_FAILURE num_files_imported: 3"), rebuilding(),
         "false; " + kClearedImport},

        {"example record", "GetExampleRecord",
         respond<GetExampleRecordResponse>("column: [COLUMN_DATA_TYPE, COLUMN_UUID] record { id: 5 }"), exampleRecord(),
         "true; [1 2] {id: 5}"},
        {"example without a record", "GetExampleRecord", respond<GetExampleRecordResponse>("column: COLUMN_UUID"),
         exampleRecord(), "true; [1] {}"},
        {"example refused empties the columns", "GetExampleRecord",
         respond<GetExampleRecordResponse>("result: RESULT_NO_OBJECT column: COLUMN_UUID record { id: 5 }"),
         exampleRecord(), "false; [] {id: 99}"},
        {"example call failing keeps both", "GetExampleRecord", callFails(), exampleRecord(), "false; [3 16] {id: 99}"},

        {"duplicates appended", "DuplicateSound", respond<DuplicateSoundResponse>(R"(result_id: [11, 12] failed_id: 13
             result_uuid: ["BBBBBBBBBBBBBBBB", "BBBBBBBBBBBBBBB", "BBBBBBBBBBBBBBBBtail", ""])"),
         duplicating(1), "true; ids [1 11 12] failed [13] uuids [" + kA + " " + kB + " null " + kB + " null]"},
        {"a second duplication follows the first", "DuplicateSound",
         respond<DuplicateSoundResponse>("result_id: 11 result_uuid: 'BBBBBBBBBBBBBBBB'"), duplicating(2),
         "true; ids [1 11 11] failed [] uuids [" + kA + " " + kB + " " + kB + "]", 2},
        {"duplication refused", "DuplicateSound",
         respond<DuplicateSoundResponse>("result: RESULT_GENERIC_FAILURE result_id: 11"), duplicating(1),
         "false; ids [1] failed [] uuids [" + kA + "]"},

        {"ids of data types", "GetIdsMatchingDataTypes",
         respond<GetIdsMatchingDataTypesResponse>("row_id_sparse_set: [5, 9, 1]"), matchingDataTypes(), "true; [5 9]"},
        {"ids of data types refused", "GetIdsMatchingDataTypes",
         respond<GetIdsMatchingDataTypesResponse>("result: RESULT_NO_OBJECT row_id_sparse_set: [5, 9]"),
         matchingDataTypes(), "false; [1 2]"},
        {"unique strings", "GetUniqueStringValues",
         respond<GetUniqueStringValuesResponse>("value: ['Pad', 'Lead', 'Pad']"), uniqueStrings(), "true; [Lead Pad]"},
        {"unique strings refused", "GetUniqueStringValues",
         respond<GetUniqueStringValuesResponse>("result: RESULT_GENERIC_FAILURE value: 'Pad'"), uniqueStrings(),
         "false; [old]"},

        {"a row per UUID", "GetRowIdsForUuids", respond<GetRowIdsForUuidsResponse>("row_id: [4, 5, 4]"),
         rowIdsOfThreeUuids(), "true; [4 5 4]"},
        {"fewer rows than UUIDs", "GetRowIdsForUuids", respond<GetRowIdsForUuidsResponse>("row_id: [4, 5]"),
         rowIdsOfThreeUuids(), "false; [-1]"},
        {"more rows than UUIDs", "GetRowIdsForUuids", respond<GetRowIdsForUuidsResponse>("row_id: [4, 5, 6, 7]"),
         rowIdsOfThreeUuids(), "false; [-1]"},
        {"rows with a refusal", "GetRowIdsForUuids",
         respond<GetRowIdsForUuidsResponse>("result: RESULT_NO_OBJECT row_id: [4, 5, 6]"), rowIdsOfThreeUuids(),
         "false; [-1]"},
        {"the row of one UUID", "GetRowIdsForUuids", respond<GetRowIdsForUuidsResponse>("row_id: 4"), rowIdOfOneUuid(),
         "true; 4"},
        {"no row for one UUID", "GetRowIdsForUuids", Reply::result(RESULT_OK), rowIdOfOneUuid(), "false; -1"},

        {"record by row", "ReadRecord", respond<ReadRecordResponse>("record { id: 5 data_type: DATA_TYPE_PROGRAM }"),
         readingRecord(false), "true; " + record5},
        {"record by UUID", "ReadRecord", respond<ReadRecordResponse>("record { id: 5 data_type: DATA_TYPE_PROGRAM }"),
         readingRecord(true), "true; " + record5},
        {"an answer without a record", "ReadRecord", Reply::result(RESULT_OK), readingRecord(false), "true; {}"},
        {"record refused", "ReadRecord", respond<ReadRecordResponse>("result: RESULT_NO_OBJECT record { id: 5 }"),
         readingRecord(false), "false; {id: 99}"},
        {"record call failing", "ReadRecord", callFails(), readingRecord(true), "false; {id: 99}"},

        {"the UUID of a row", "ReadRecord", respond<ReadRecordResponse>("record { info { uuid: 'AAAAAAAAAAAAAAAA' } }"),
         uuidOfRow(), "true; " + kA},
        {"a row without a UUID", "ReadRecord", respond<ReadRecordResponse>("record { id: 5 }"), uuidOfRow(),
         "true; null"},
        {"a row with a short UUID", "ReadRecord",
         respond<ReadRecordResponse>("record { info { uuid: 'AAAAAAAAAAAAAAA' } }"), uuidOfRow(), "true; null"},
        {"the UUID of a row refused", "ReadRecord", Reply::result(RESULT_NO_OBJECT), uuidOfRow(), "false; " + kB},

        {"a record per row", "ReadMultipleRecords", respond<ReadMultipleRecordsResponse>(records(3)),
         readingThreeRecords(false), "true; [{id: 5} {id: 6} {id: 7}]"},
        {"fewer records than rows", "ReadMultipleRecords", respond<ReadMultipleRecordsResponse>(records(2)),
         readingThreeRecords(false), "false; [{id: 99}]"},
        {"more records than rows", "ReadMultipleRecords", respond<ReadMultipleRecordsResponse>(records(4)),
         readingThreeRecords(false), "false; [{id: 99}]"},
        {"records with a refusal", "ReadMultipleRecords",
         respond<ReadMultipleRecordsResponse>("result: RESULT_GENERIC_FAILURE " + records(3)),
         readingThreeRecords(false), "false; [{id: 99}]"},
        {"a record per distinct id", "ReadMultipleRecords", respond<ReadMultipleRecordsResponse>(records(3)),
         readingThreeRecords(true), "true; [{id: 5} {id: 6} {id: 7}]"},
        {"a record per id given", "ReadMultipleRecords", respond<ReadMultipleRecordsResponse>(records(4)),
         readingThreeRecords(true), "false; [{id: 99}]"},
    });
}

// The operations whose only output is their result.
TEST_F(SoundLibraryRecordsTest, ChangesSucceedExactlyOnAnOkAnswer)
{
    // One mutating call: the request method it must send and an action returning only its bool
    // result.
    struct Change {
        const char* method;
        std::function<bool(RemoteSoundLibrary&)> act;
    };
    // updateMetadata appears twice, once for its row-set overload and once for the single-row
    // overload taking 42LL.
    const Change changes[] = {
        {"UpdateMetadata",
         [](auto& library) {
             return library.updateMetadata(rowIds({{1, 3}}), {}, Record());
         }},
        {"UpdateMetadata", [](auto& library) { return library.updateMetadata(42LL, {}, Record()); }},
        {"AddTag",
         [](auto& library) {
             return library.addTag(rowIds({{1, 3}}), {"warm"});
         }},
        {"RemoveTag",
         [](auto& library) {
             return library.removeTag(rowIds({{1, 3}}), {"warm"});
         }},
        {"DeleteSound",
         [](auto& library) {
             return library.deleteSound(rowIds({{1, 3}}));
         }},
        {"DeleteAllSoundsForType", [](auto& library) { return library.deleteAllSoundsForType({DATA_TYPE_SAMPLE}); }},
    };
    struct Answer {
        const char* what;
        Reply reply;
        bool expected;
    };
    // Only RESULT_OK counts as success. A refusal, a result code outside the known ones and a
    // failed call all give false.
    const Answer answers[] = {
        {"OK", Reply::result(RESULT_OK), true},
        {"refused", Reply::result(RESULT_NO_OBJECT), false},
        {"unknown result", Reply::result(42), false},
        {"call failing", callFails(), false},
    };
    // Crosses every change with every answer, 6 times 4 giving 24 cases, each expecting an empty
    // output text.
    std::vector<AnswerCase> cases;
    for (const Change& change : changes)
        for (const Answer& answer : answers)
            cases.push_back({answer.what, change.method, answer.reply,
                             [act = change.act](RemoteSoundLibrary& library) { return outcome(act(library), ""); },
                             outcome(answer.expected, "")});
    expectOutcomes(cases);
}

TEST_F(SoundLibraryRecordsTest, RequestsCarryRowsColumnsAndUuids)
{
    ObjectInfo info;
    info.set_uuid(kRawA);
    info.set_name("Pad");
    const Record example = fromText<Record>("id: 7 info { name: 'Lead' }");
    // Holds rows {3, 4, 5, 9}, sent as the range pairs [3, 6, 9, 10].
    const auto set = rowIds({{3, 6}, {9, 10}});
    // Listed as TAG then NAME, yet the request carries NAME then TAG, the ascending order of the
    // set.
    const SoundLibraryBase::ColumnSet columns = {COLUMN_TAG, COLUMN_NAME};
    // A one-row range at this id has no end that fits, so the metadata request for it carries no
    // id_range at all.
    constexpr long long kLargest = std::numeric_limits<long long>::max();

    // Each entry runs an action, names the request method it must send and checks the serialized
    // payload, mostly against protobuf text.
    expectRequests({
        {"one object info",
         [&](auto& library) {
             long long rowId;
             library.updateObjectInfo(info, rowId);
         },
         "UpdateObjectInfo", sent<UpdateObjectInfoRequest>("object_info { uuid: 'AAAAAAAAAAAAAAAA' name: 'Pad' }")},
        {"object infos",
         [&](auto& library) {
             RowIdSet rows;
             library.updateObjectInfos({info, ObjectInfo()}, rows);
         },
         "UpdateObjectInfo",
         sent<UpdateObjectInfoRequest>("object_info { uuid: 'AAAAAAAAAAAAAAAA' name: 'Pad' } object_info {}")},
        {"example columns in ascending order",
         [&](auto& library) {
             // Copied because getExampleRecord takes its columns as an output it may rewrite.
             auto asked = columns;
             Record record;
             library.getExampleRecord(set, asked, record);
         },
         "GetExampleRecord",
         sent<GetExampleRecordRequest>("id_range: [3, 6, 9, 10] column: [COLUMN_NAME, COLUMN_TAG]")},
        {"metadata of one row", [&](auto& library) { library.updateMetadata(42LL, columns, example); },
         "UpdateMetadata",
         sent<UpdateMetadataRequest>("id_range: [42, 43] column_to_update: [COLUMN_NAME, COLUMN_TAG] example_record { "
                                     "id: 7 info { name: 'Lead' } }")},
        {"metadata of the largest id names no row",
         [&](auto& library) { library.updateMetadata(kLargest, {}, example); }, "UpdateMetadata",
         sent<UpdateMetadataRequest>("example_record { id: 7 info { name: 'Lead' } }")},
        {"tags added",
         [&](auto& library) {
             library.addTag(set, {"warm", "dark"});
         },
         "AddTag", sent<AddTagRequest>("id_range: [3, 6, 9, 10] tag: ['warm', 'dark']")},
        {"tags removed", [&](auto& library) { library.removeTag(set, {"warm"}); }, "RemoveTag",
         sent<RemoveTagRequest>("id_range: [3, 6, 9, 10] tag: 'warm'")},
        {"sounds deleted", [&](auto& library) { library.deleteSound(set); }, "DeleteSound",
         sent<DeleteSoundRequest>("id_range: [3, 6, 9, 10]")},
        {"types deleted in order",
         [](auto& library) {
             library.deleteAllSoundsForType({DATA_TYPE_PROGRAM, DATA_TYPE_SAMPLE});
         },
         "DeleteAllSoundsForType",
         sent<DeleteAllSoundsForTypeRequest>("data_type: [DATA_TYPE_PROGRAM, DATA_TYPE_SAMPLE]")},
        {"sources one by one",
         [](auto& library) {
             SoundLibraryBase::DuplicateResult result;
             // Source ids go out in the given order, with the repeated 5 kept.
             library.duplicateSound({5, 6, 5}, {true, false}, result);
         },
         "DuplicateSound", sent<DuplicateSoundRequest>("source_id: [5, 6, 5] should_rename: true")},
        {"ids of types",
         [](auto& library) {
             RowIdSet rows;
             library.getIdsMatchingDataTypes({DATA_TYPE_EFFECT}, rows);
         },
         "GetIdsMatchingDataTypes", sent<GetIdsMatchingDataTypesRequest>("data_type: DATA_TYPE_EFFECT")},
        {"unique strings",
         [](auto& library) {
             std::set<std::string> values;
             library.getUniqueStringValues(COLUMN_TAG, values, DATA_TYPE_PROGRAM);
         },
         "GetUniqueStringValues",
         sent<GetUniqueStringValuesRequest>("column: COLUMN_TAG data_type: DATA_TYPE_PROGRAM")},
        {"UUIDs as raw bytes",
         [](auto& library) {
             std::vector<long long> rows;
             // Each UUID travels as its 16 raw bytes.
             library.getRowIdsForUuids({uuidOf(kRawA), uuidOf(kRawB)}, rows);
         },
         "GetRowIdsForUuids", sent<GetRowIdsForUuidsRequest>("uuid: ['AAAAAAAAAAAAAAAA', 'BBBBBBBBBBBBBBBB']")},
        {"one UUID",
         [](auto& library) {
             long long row;
             library.getRowIdForUuid(uuidOf(kRawB), row);
         },
         "GetRowIdsForUuids", sent<GetRowIdsForUuidsRequest>("uuid: 'BBBBBBBBBBBBBBBB'")},
        {"record by row",
         [](auto& library) {
             Record record;
             library.readRecord(7, record);
         },
         "ReadRecord", sent<ReadRecordRequest>("row_id: 7")},
        {"record by row 0 still names the row",
         [](auto& library) {
             Record record;
             // Row 0 is the field's default, so the text form of the request would not show it.
             // The check instead asserts that the row_id branch of the id oneof is set.
             library.readRecord(0, record);
         },
         "ReadRecord",
         [](const std::string& payload) {
             // Parsing into an empty request leaves exactly what the payload holds.
             auto request = fromText<ReadRecordRequest>("");
             ASSERT_TRUE(request.ParseFromString(payload));
             EXPECT_EQ(request.id_type_case(), ReadRecordRequest::kRowId);
         }},
        {"record by UUID",
         [](auto& library) {
             Record record;
             library.readRecord(uuidOf(kRawA), record);
         },
         "ReadRecord", sent<ReadRecordRequest>("uuid: 'AAAAAAAAAAAAAAAA'")},
        {"UUID of a row",
         [](auto& library) {
             Poco::UUID uuid;
             // The UUID of a row is fetched through a ReadRecord request by row id.
             library.getUuidForRowId(9, uuid);
         },
         "ReadRecord", sent<ReadRecordRequest>("row_id: 9")},
        {"records of a set",
         [&](auto& library) {
             RemoteSoundLibrary::RecordList records;
             library.readMultipleRecords(set, records);
         },
         "ReadMultipleRecords", sent<ReadMultipleRecordsRequest>("row_id: [3, 6, 9, 10]")},
        {"records of ids as range pairs",
         [](auto& library) {
             RemoteSoundLibrary::RecordList records;
             // The ids {9, 5, 6, 6, largest} become the set {5, 6, 9}, sent as [5, 7, 9, 10]. The
             // largest id is dropped because its range has no end that fits.
             library.readMultipleRecords(std::vector<long long>{9, 5, 6, 6, kLargest}, records);
         },
         "ReadMultipleRecords", sent<ReadMultipleRecordsRequest>("row_id: [5, 7, 9, 10]")},
    });
}

} // namespace
} // namespace SessionTest
