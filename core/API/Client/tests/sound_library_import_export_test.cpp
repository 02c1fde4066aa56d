// Imports into the instrument's sound library and exports into memory: the
// requests sent, and what each kind of answer leaves in the outputs.
#include "SoundLibraryTesting.h"

namespace SessionTest {
namespace {

using namespace NebuProtocolMessage;
using ImportResult = SoundLibraryBase::ImportResult;
using ImportOptions = SoundLibraryBase::ImportOptions;

// How describe() shows a result with every count zero and both lists empty; an outcome ending in
// it means the call cleared its result.
const std::string kCleared = "files 0 records 0 updated 0 infos 0 pcm 0 skipped [] imported []";
// How describe() shows what preset() returns; an outcome ending in it means the call left its
// result untouched.
const std::string kPreset = "files 9 records 0 updated 0 infos 0 pcm 0 skipped [old] imported []";

// Starts each import with nonzero data, so a result left alone (kPreset), a cleared one (kCleared)
// and a filled one each read differently.
ImportResult preset()
{
    ImportResult result;
    result.numFilesImported = 9;
    result.skippedFiles = {"old"};
    return result;
}

// Sets every option the requests are checked for: make_unique and dry_run, and for path-based
// imports the path and the list name.
ImportOptions options(const std::string& path)
{
    ImportOptions importOptions;
    importOptions.path = Poco::Path(path);
    importOptions.soundListNameToCreate = "New list";
    importOptions.makeUnique = true;
    importOptions.dryRun = true;
    return importOptions;
}

using Import = bool (RemoteSoundLibrary::*)(const ImportOptions&, ImportResult&);

// Binds one path-based import, importFolder or importFile, through a member pointer. The returned
// step runs it on a preset() result and reports the returned flag together with the described
// result.
std::function<std::string(RemoteSoundLibrary&)> importing(Import import)
{
    return [import](RemoteSoundLibrary& library) {
        ImportResult result = preset();
        const bool ok = (library.*import)(options("/Samples/kick.wav"), result);
        return outcome(ok, describe(result));
    };
}

// One buffer goes through importFromBuffer and several through importFromBuffers; both send
// ImportFromBuffer, so the same canned answers cover both.
std::function<std::string(RemoteSoundLibrary&)> importingBuffers(std::vector<std::string> buffers)
{
    return [buffers](RemoteSoundLibrary& library) {
        ImportResult result = preset();
        const bool ok = buffers.size() == 1 ? library.importFromBuffer(buffers[0], options("/"), result)
                                            : library.importFromBuffers(buffers, options("/"), result);
        return outcome(ok, describe(result));
    };
}

// The buffer starts as "old", so an outcome ending in "old" shows that nothing from row 42's
// export was written into it.
std::string exportOne(RemoteSoundLibrary& library)
{
    std::string buffer = "old";
    const bool ok = library.exportToBuffer(42, buffer);
    return outcome(ok, buffer);
}

// Five prefilled buffers for three rows. Every outcome shows the vector cut to three, and only an
// answer with exactly one buffer per row replaces o1 to o3.
std::string exportThreeIntoFive(RemoteSoundLibrary& library)
{
    std::vector<std::string> buffers = {"o1", "o2", "o3", "o4", "o5"};
    const bool ok = library.exportToBuffers({3, 1, 2}, buffers);
    return outcome(ok, describe(buffers));
}

// The first record has a 16-byte uuid and appears as kA in the expected text, while the second's
// 15-byte uuid is shown as null. Its file_difference flags read as [1 0], and the two sound-list
// counts are not part of the described result.
const char* const kFolderAnswer = R"(result: RESULT_OK num_files_imported: 4 num_records_imported: 2
    num_records_updated: 1 num_sound_lists_imported: 9 num_sound_lists_updated: 8 num_object_infos_updated: 3
    num_pcm_bank_files_imported: 5 skipped_file: "x.wav" skipped_file: "y.wav"
    imported_record { uuid: "AAAAAAAAAAAAAAAA" row_id: 7 file: "a.wav" file_difference: true
                      file_difference: false name: "Pad" has_variation: true }
    imported_record { uuid: "AAAAAAAAAAAAAAA" row_id: 8 name: "Lead" is_updated: true already_existed: true })";

// Carries no result field, which these tests treat as success; its two records fit exactly two
// buffers.
const char* const kTwoRecords = R"(num_records_imported: 2
    imported_record { uuid: "AAAAAAAAAAAAAAAA" row_id: 7 name: "One" }
    imported_record { uuid: "BBBBBBBBBBBBBBBB" row_id: 8 name: "Two" })";

using SoundLibraryImportExportTest = SoundLibraryTest;

// A refusal or failed call leaves importFolder's result as passed, but clears the results of
// importFile and the buffer imports. importFile reports one file though its answer has no file
// count. A buffer import succeeds only when the record count equals the buffer count.
TEST_F(SoundLibraryImportExportTest, ImportsFillTheirResultOnlyFromACompleteAnswer)
{
    expectOutcomes({
        {"folder imported", "ImportFolder", respond<ImportFolderResponse>(kFolderAnswer),
         importing(&RemoteSoundLibrary::importFolder),
         "true; files 4 records 2 updated 1 infos 3 pcm 5 skipped [x.wav y.wav] imported [{" + kA
             + " 7 Pad [a.wav] [1 0] variation} {null 8 Lead [] [] updated existed}]"},
        {"folder refused keeps the result", "ImportFolder",
         respond<ImportFolderResponse>("result: RESULT_FILE_IO_ERROR num_files_imported: 4"),
         importing(&RemoteSoundLibrary::importFolder), "false; " + kPreset},
        {"folder call failing keeps the result", "ImportFolder", callFails(),
         importing(&RemoteSoundLibrary::importFolder), "false; " + kPreset},

        {"file imported counts one file", "ImportFile",
         respond<ImportFileResponse>(R"(num_records_imported: 2 num_records_updated: 1 num_sound_lists_imported: 4
             num_object_infos_updated: 3 num_pcm_bank_files_imported: 5
             imported_record { uuid: "AAAAAAAAAAAAAAAAtail" row_id: 7 name: "Pad" })"),
         importing(&RemoteSoundLibrary::importFile),
         "true; files 1 records 2 updated 1 infos 3 pcm 5 skipped [] imported [{null 7 Pad [] []}]"},
        {"file refused clears the result", "ImportFile", Reply::result(RESULT_NO_OBJECT),
         importing(&RemoteSoundLibrary::importFile), "false; " + kCleared},
        {"file call failing clears the result", "ImportFile", callFails(), importing(&RemoteSoundLibrary::importFile),
         "false; " + kCleared},

        {"one record per buffer", "ImportFromBuffer", respond<ImportFromBufferResponse>(kTwoRecords),
         importingBuffers({"one", "two"}),
         "true; files 0 records 2 updated 0 infos 0 pcm 0 skipped [] imported [{" + kA + " 7 One [] []} {" + kB
             + " 8 Two [] []}]"},
        {"fewer records than buffers", "ImportFromBuffer",
         respond<ImportFromBufferResponse>(R"(num_records_imported: 1 imported_record { row_id: 7 })"),
         importingBuffers({"one", "two"}), "false; " + kCleared},
        {"more records than buffers", "ImportFromBuffer", respond<ImportFromBufferResponse>(kTwoRecords),
         importingBuffers({"one"}), "false; " + kCleared},
        {"records with a refusal", "ImportFromBuffer",
         respond<ImportFromBufferResponse>(std::string("result: RESULT_GENERIC_FAILURE ") + kTwoRecords),
         importingBuffers({"one", "two"}), "false; " + kCleared},
        {"buffer call failing", "ImportFromBuffer", callFails(), importingBuffers({"one"}), "false; " + kCleared},
    });
}

// A single export needs exactly one buffer in the answer, and a multi-row export needs one per
// row. An empty buffer still counts, as the "" in [a "" c] shows.
TEST_F(SoundLibraryImportExportTest, ExportsIntoMemoryNeedOneBufferPerRow)
{
    expectOutcomes({
        {"one buffer", "ExportToBuffer", respond<ExportToBufferResponse>(R"(buffer: "data")"), exportOne, "true; data"},
        {"no buffer", "ExportToBuffer", Reply::result(RESULT_OK), exportOne, "false; old"},
        {"two buffers", "ExportToBuffer", respond<ExportToBufferResponse>(R"(buffer: "a" buffer: "b")"), exportOne,
         "false; old"},
        {"a buffer with a refusal", "ExportToBuffer",
         respond<ExportToBufferResponse>(R"(result: RESULT_NO_OBJECT buffer: "data")"), exportOne, "false; old"},
        {"call failing", "ExportToBuffer", callFails(), exportOne, "false; old"},

        {"a buffer per row", "ExportToBuffer", respond<ExportToBufferResponse>(R"(buffer: "a" buffer: "" buffer: "c")"),
         exportThreeIntoFive, R"(true; [a "" c])"},
        {"fewer buffers than rows", "ExportToBuffer", respond<ExportToBufferResponse>(R"(buffer: "a" buffer: "b")"),
         exportThreeIntoFive, "false; [o1 o2 o3]"},
        {"more buffers than rows", "ExportToBuffer",
         respond<ExportToBufferResponse>(R"(buffer: "a" buffer: "b" buffer: "c" buffer: "d")"), exportThreeIntoFive,
         "false; [o1 o2 o3]"},
        {"buffers with a refusal", "ExportToBuffer",
         respond<ExportToBufferResponse>(R"(result: RESULT_GENERIC_FAILURE buffer: "a" buffer: "b" buffer: "c")"),
         exportThreeIntoFive, "false; [o1 o2 o3]"},
        {"rows call failing", "ExportToBuffer", callFails(), exportThreeIntoFive, "false; [o1 o2 o3]"},
    });
}

TEST_F(SoundLibraryImportExportTest, RequestsCarryTheOptionsAndRows)
{
    // The three options in the order the request's text form lists them; the folder and file
    // requests put them after the path.
    const auto fields = R"(make_unique: true sound_list_name_to_create: "New list" dry_run: true)";
    const std::string folderRequest = std::string(R"(path: "/Samples/Set 1/" )") + fields;
    expectRequests({
        {"folder",
         [](auto& library) {
             ImportResult result;
             library.importFolder(options("/Samples/Set 1/"), result);
         },
         "ImportFolder", sent<ImportFolderRequest>(folderRequest)},
        {"folder, asynchronously",
         [](auto& library) {
             // The asynchronous import sends the same request as the blocking one; its callback is
             // empty because only the request is checked.
             library.importFolderAsync(options("/Samples/Set 1/"), [](bool, const Poco::Path&, const ImportResult&) {});
         },
         "ImportFolder", sent<ImportFolderRequest>(folderRequest)},
        {"file",
         [](auto& library) {
             ImportResult result;
             library.importFile(options("/Samples/kick.wav"), result);
         },
         "ImportFile", sent<ImportFileRequest>(std::string(R"(path: "/Samples/kick.wav" )") + fields)},
        {"buffers leave the path and list name out",
         [](auto& library) {
             ImportResult result;
             // The length argument keeps the embedded NUL, which reaches the request intact and
             // shows as \000 in the text form.
             library.importFromBuffers({"one", std::string("t\0o", 3)}, options("/x"), result);
         },
         "ImportFromBuffer",
         sent<ImportFromBufferRequest>(R"(buffer: "one" buffer: "t\000o" make_unique: true dry_run: true)")},
        {"one row",
         [](auto& library) {
             std::string buffer;
             library.exportToBuffer(42, buffer);
         },
         "ExportToBuffer", sent<ExportToBufferRequest>("row_id: 42")},
        {"rows in their order",
         [](auto& library) {
             std::vector<std::string> buffers;
             // Rows go out in the order given, 3 1 2, without being sorted.
             library.exportToBuffers({3, 1, 2}, buffers);
         },
         "ExportToBuffer", sent<ExportToBufferRequest>("row_id: [3, 1, 2]")},
        {"everything", [](auto& library) { library.exportAll(Poco::Path("/Export"), [](bool, int) {}); }, "ExportAll",
         sent<ExportAllRequest>(R"(folder_path: "/Export")")},
        {"rows as range pairs",
         [](auto& library) {
             // The second field becomes write_object_info_only: true in the request.
             SoundLibraryBase::ExportOptions exportOptions{Poco::Path("/Export/lib/"), true};
             // Each pair is sent as given, so {3, 6} and {9, 10} become the flat list [3, 6, 9,
             // 10].
             library.exportLibrary(rowIds({{3, 6}, {9, 10}}), exportOptions, [](bool, const RowIdSet&, int) {});
         },
         "ExportLibrary",
         sent<ExportLibraryRequest>(
             R"(row_id_sparse_set: [3, 6, 9, 10] folder_path: "/Export/lib/" write_object_info_only: true)")},
    });
}

} // namespace
} // namespace SessionTest
