// Collections, multisample remapping, program updates, conversions and
// instruments: the requests sent, and what each kind of answer leaves in the
// outputs.
#include "SoundLibraryTesting.h"

namespace SessionTest {
namespace {

using namespace NebuProtocolMessage;
using namespace NebuProtocolMessage::SoundDatabase;
using Action = std::function<std::string(RemoteSoundLibrary&)>;

// The sources are listed B before A, yet remapText shows A first, matching the case that names
// them in UUID order; the set orders "Alpha" before "Zeta" whatever the literal order.
const SoundLibraryBase::CollectionNames kSource = {{uuidOf(kRawB), "two"}, {uuidOf(kRawA), "one"}};
const std::set<std::string> kBanks = {"Zeta", "Alpha"};

// Seeded with "old" so a success shows the list replaced ("[A B]") and a refusal shows it left
// alone ("[old]").
Action collectionNames()
{
    return [](RemoteSoundLibrary& library) {
        std::vector<std::string> names = {"old"};
        const bool ok = library.getCollectionNames({DATA_TYPE_PROGRAM}, names);
        return outcome(ok, describe(names));
    };
}

Action multiSampleList()
{
    return [](RemoteSoundLibrary& library) {
        // Answer entries are appended after the seed; as the expected text shows, a 4-byte UUID
        // gives "null" and a 17-byte one still gives A.
        SoundLibraryBase::MultiSampleList list = {{uuidOf(kRawB), "old"}};
        const bool ok = library.getCollectionMultiSampleList(list, kBanks);
        return outcome(ok, describe(list));
    };
}

Action remapping()
{
    return [](RemoteSoundLibrary& library) {
        std::string log = "old";
        // The count is reported even with a failure result ("3; partial"); a failed call returns 0
        // and leaves the log "old", and an OK answer without a log empties it.
        const int changed = library.remapMultiSampleReferences(kSource, kBanks, log);
        return std::to_string(changed) + "; " + log;
    };
}

Action remapTable()
{
    return [](RemoteSoundLibrary& library) {
        // Per the expected text, a later pair for the same source replaces an earlier one (A ends
        // mapped to A), and pairs with a 15-byte or 1-byte UUID are dropped; a refusal keeps the
        // seeded B>B and "old".
        SoundLibraryBase::RemapTable table = {{uuidOf(kRawB), uuidOf(kRawB)}};
        std::string log = "old";
        const bool ok = library.getMultiSampleRemapTable(kSource, kBanks, table, log);
        return outcome(ok, describe(table) + " " + log);
    };
}

// The result, and the flag that the cache holds afterwards.
Action preloading(const std::string& raw, bool preload)
{
    // An OK answer leaves the cached flag false, as the flag changes only when the publication
    // arrives; asking for the flag the cache already holds, or for no preload on an unknown
    // collection, returns true with no request (count 0).
    return [raw, preload](RemoteSoundLibrary& library) {
        const bool ok = library.setCollectionPreload(uuidOf(raw), preload);
        SoundLibraryBase::CollectionEntry entry;
        const bool known = library.findCollection(uuidOf(raw), entry);
        return outcome(ok, known ? (entry.preload ? "cached true" : "cached false") : "unknown");
    };
}

Action waveMotionSize()
{
    // Printed as unsigned, so 18446744073709551615 survives; the size is reported whatever the
    // result, and 0 when the call fails.
    return [](RemoteSoundLibrary& library) { return std::to_string(library.getTotalWaveMotionDataSize()); };
}

Action updatingPrograms()
{
    return [](RemoteSoundLibrary& library) {
        SoundLibraryBase::UpdateProgramInPerformanceResult result;
        // The seed shows as "{1 2 [a] [b]}"; answer records are appended, also on refusal, and a
        // record with only performance_row_id 12 shows as "{12 0 [] []}".
        result.entries.push_back({1, 2, {"a"}, {"b"}});
        const bool ok = library.updateProgramInPerformance(rowIds({{1, 2}}), true, result);
        return outcome(ok, describe(result));
    };
}

Action converting()
{
    return [](RemoteSoundLibrary& library) {
        // Per the expected text the ranges 4–6 and 5–8 come back merged as "[4 8]"; a refusal
        // empties the set here, unlike the async call, which keeps "[1 2]", and a failed call
        // keeps it.
        RowIdSet converted = rowIds({{1, 2}});
        const bool ok = library.performSoundConversionTasks(converted, true);
        return outcome(ok, describe(converted));
    };
}

Action instruments()
{
    return [](RemoteSoundLibrary& library) {
        // Pairs are appended after the seed: a main category without a sub category gets an empty
        // one ("Bass/"), extra sub categories are dropped, a missing count gives 0, and a refusal
        // leaves both list and -1.
        std::vector<std::pair<std::string, std::string>> found = {{"old", "x"}};
        int presets = -1;
        library.getInstruments(DATA_TYPE_PROGRAM, found, presets);
        return describe(found) + " " + std::to_string(presets);
    };
}

using SoundLibraryCollectionsTest = SoundLibraryTest;

TEST_F(SoundLibraryCollectionsTest, CollectionAndRemapReadsKeepEachOutputRule)
{
    const std::string programUpdate = R"(record { performance_row_id: 10 backup_row_id: 11
        old_program_name: ['p', 'q'] new_program_name: 'r' })";
    // Each entry gives a description, the method, the canned reply, the action, the expected text
    // and, where needed, the number of requests expected.
    expectOutcomes({
        {"names replace the list", "GetCollectionNames",
         respond<GetCollectionNamesResponse>("collection_name: ['A', 'B']"), collectionNames(), "true; [A B]"},
        {"names refused", "GetCollectionNames",
         respond<GetCollectionNamesResponse>("result: RESULT_NO_OBJECT collection_name: 'A'"), collectionNames(),
         "false; [old]"},

        {"multisamples appended", "GetCollectionMultiSampleList",
         respond<GetCollectionMultiSampleListResponse>(R"(uuid_name { uuid: 'AAAAAAAAAAAAAAAA' name: 'Piano' }
             uuid_name { uuid: 'AAAA' name: 'Bass' } uuid_name { uuid: 'AAAAAAAAAAAAAAAAx' name: 'Organ' })"),
         multiSampleList(), "true; [" + kB + " old " + kA + " Piano null Bass " + kA + " Organ]"},
        {"multisamples refused", "GetCollectionMultiSampleList",
         respond<GetCollectionMultiSampleListResponse>("result: RESULT_GENERIC_FAILURE uuid_name { name: 'Bass' }"),
         multiSampleList(), "false; [" + kB + " old]"},

        {"a failing remap still reports", "RemapMultiSampleReferences",
         respond<RemapMultiSampleReferencesResponse>(
             "result: RESULT_GENERIC_FAILURE result_log: 'partial' num_multi_sample_references_changed: 3"),
         remapping(), "3; partial"},
        {"a remap without a count", "RemapMultiSampleReferences", Reply::result(RESULT_OK), remapping(), "0; "},
        {"a remap call failing", "RemapMultiSampleReferences", callFails(), remapping(), "0; old"},

        {"remap table", "GetMultiSampleRemapTable", respond<GetMultiSampleRemapTableResponse>(R"(result_log: 'done'
             remap_uuid { from_uuid: 'AAAAAAAAAAAAAAAA' to_uuid: 'BBBBBBBBBBBBBBBB' }
             remap_uuid { from_uuid: 'AAAAAAAAAAAAAAAA' to_uuid: 'AAAAAAAAAAAAAAAA' }
             remap_uuid { from_uuid: 'BBBBBBBBBBBBBBBBtail' to_uuid: 'AAAAAAAAAAAAAAAA' }
             remap_uuid { from_uuid: 'BBBBBBBBBBBBBBB' to_uuid: 'BBBBBBBBBBBBBBBB' }
             remap_uuid { from_uuid: 'BBBBBBBBBBBBBBBB' to_uuid: 'B' })"),
         remapTable(), "true; [" + kA + ">" + kA + " " + kB + ">" + kA + "] done"},
        {"remap table refused", "GetMultiSampleRemapTable",
         respond<GetMultiSampleRemapTableResponse>(
             "result: RESULT_GENERIC_FAILURE result_log: 'no' remap_uuid { from_uuid: 'AAAAAAAAAAAAAAAA' "
             "to_uuid: 'AAAAAAAAAAAAAAAA' }"),
         remapTable(), "false; [" + kB + ">" + kB + "] old"},

        {"preload asked for waits for the publication", "SetCollectionPreload", Reply::result(RESULT_OK),
         preloading(kRawA, true), "true; cached false"},
        {"preload refused", "SetCollectionPreload", Reply::result(RESULT_WRONG_PARAMETER), preloading(kRawA, true),
         "false; cached false"},
        {"preload of an unknown collection", "SetCollectionPreload", Reply::result(RESULT_OK), preloading(kRawB, true),
         "true; unknown"},
        {"the flag the cache holds asks nothing", "SetCollectionPreload", callFails(), preloading(kRawA, false),
         "true; cached false", 0},
        {"no preload for an unknown collection asks nothing", "SetCollectionPreload", callFails(),
         preloading(kRawB, false), "true; unknown", 0},

        {"wave motion size", "GetTotalWaveMotionDataSize",
         respond<GetTotalWaveMotionDataSizeResponse>("size_bytes: 18446744073709551615"), waveMotionSize(),
         "18446744073709551615"},
        {"wave motion size whatever the result", "GetTotalWaveMotionDataSize",
         respond<GetTotalWaveMotionDataSizeResponse>("result: RESULT_GENERIC_FAILURE size_bytes: 77"), waveMotionSize(),
         "77"},
        {"wave motion call failing", "GetTotalWaveMotionDataSize", callFails(), waveMotionSize(), "0"},

        {"program updates appended", "UpdateProgramInPerformance",
         respond<UpdateProgramInPerformanceResponse>(programUpdate + "record { performance_row_id: 12 }"),
         updatingPrograms(), "true; [{1 2 [a] [b]} {10 11 [p q] [r]} {12 0 [] []}]"},
        {"program updates kept from a refusal", "UpdateProgramInPerformance",
         respond<UpdateProgramInPerformanceResponse>("result: RESULT_GENERIC_FAILURE " + programUpdate),
         updatingPrograms(), "false; [{1 2 [a] [b]} {10 11 [p q] [r]}]"},
        {"program update call failing", "UpdateProgramInPerformance", callFails(), updatingPrograms(),
         "false; [{1 2 [a] [b]}]"},

        {"converted rows", "PerformSoundConversionTasks",
         respond<PerformSoundConversionTasksResponse>("id_range: [4, 6, 5, 8]"), converting(), "true; [4 8]"},
        {"conversion refused empties the set", "PerformSoundConversionTasks",
         respond<PerformSoundConversionTasksResponse>("result: RESULT_WRONG_PARAMETER id_range: [4, 6]"), converting(),
         "false; []"},
        {"conversion call failing keeps the set", "PerformSoundConversionTasks", callFails(), converting(),
         "false; [1 2]"},

        {"instruments with fewer sub categories", "GetInstruments",
         respond<GetInstrumentsResponse>(
             "main_category: ['Keys', 'Bass', 'Pad'] sub_category: 'Piano' num_presets: 12"),
         instruments(), "[old/x Keys/Piano Bass/ Pad/] 12"},
        {"instruments with extra sub categories", "GetInstruments",
         respond<GetInstrumentsResponse>("main_category: 'Keys' sub_category: ['a', 'b']"), instruments(),
         "[old/x Keys/a] 0"},
        {"instruments refused", "GetInstruments",
         respond<GetInstrumentsResponse>("result: RESULT_NO_OBJECT main_category: 'Keys' num_presets: 3"),
         instruments(), "[old/x] -1"},
    });
}

TEST_F(SoundLibraryCollectionsTest, TheCachedPreloadFlagFollowsTheInstrumentsPublication)
{
    // The client must be subscribed, or the publication that updates the cache would never reach
    // it.
    ASSERT_TRUE(instrument.waitForSubscriptions(1, kGenerousWait));
    EXPECT_TRUE(library->setCollectionPreload(uuidOf(kRawA), true));
    // setCollectionPreload returns before the cache changes, so the flag is polled until the
    // publication arrives.
    EXPECT_TRUE(waitUntil([&] {
        SoundLibraryBase::CollectionEntry entry;
        return library->findCollection(uuidOf(kRawA), entry) && entry.preload;
    }));
    EXPECT_TRUE(soundLibraryService().collections().at(0).preload);
}

TEST_F(SoundLibraryCollectionsTest, RequestsCarryBanksSourcesAndFlags)
{
    const char* const remapText = R"(source_uuid_name { uuid: 'AAAAAAAAAAAAAAAA' name: 'one' }
        source_uuid_name { uuid: 'BBBBBBBBBBBBBBBB' name: 'two' } target_bank_name: ['Alpha', 'Zeta'])";
    const auto set = rowIds({{3, 6}, {9, 10}});
    // Static so the capture-less lambdas can name them, and so the async calls, which write into
    // them later, find them still alive.
    static SoundLibraryBase::MultiSampleList list;
    static SoundLibraryBase::RemapTable table;
    static std::string log;
    static RowIdSet converted;

    expectRequests({
        {"data types in order",
         [](auto& library) {
             std::vector<std::string> names;
             // Data types are sent in the order given, not sorted.
             library.getCollectionNames({DATA_TYPE_PROGRAM, DATA_TYPE_SAMPLE}, names);
         },
         "GetCollectionNames", sent<GetCollectionNamesRequest>("data_type: [DATA_TYPE_PROGRAM, DATA_TYPE_SAMPLE]")},
        {"banks in ascending order", [](auto& library) { library.getCollectionMultiSampleList(list, kBanks); },
         "GetCollectionMultiSampleList",
         sent<GetCollectionMultiSampleListRequest>("from_bank_name: ['Alpha', 'Zeta']")},
        {"banks, asynchronously",
         [](auto& library) {
             library.getCollectionMultiSampleListAsync(&list, kBanks, [](bool, SoundLibraryBase::MultiSampleList*) {});
         },
         "GetCollectionMultiSampleList",
         sent<GetCollectionMultiSampleListRequest>("from_bank_name: ['Alpha', 'Zeta']")},
        {"remap sources in UUID order", [](auto& library) { library.remapMultiSampleReferences(kSource, kBanks, log); },
         "RemapMultiSampleReferences", sent<RemapMultiSampleReferencesRequest>(remapText)},
        {"remap, asynchronously",
         [](auto& library) {
             library.remapMultiSampleReferencesAsync(kSource, kBanks, &log, [](bool, std::string*) {});
         },
         "RemapMultiSampleReferences", sent<RemapMultiSampleReferencesRequest>(remapText)},
        {"remap table", [](auto& library) { library.getMultiSampleRemapTable(kSource, kBanks, table, log); },
         "GetMultiSampleRemapTable", sent<GetMultiSampleRemapTableRequest>(remapText)},
        {"remap table, asynchronously",
         [](auto& library) {
             library.getMultiSampleRemapTableAsync(kSource, kBanks, &table, &log,
                                                   [](bool, SoundLibraryBase::RemapTable*, std::string*) {});
         },
         "GetMultiSampleRemapTable", sent<GetMultiSampleRemapTableRequest>(remapText)},
        {"preload", [](auto& library) { library.setCollectionPreload(uuidOf(kRawA), true); }, "SetCollectionPreload",
         sent<SetCollectionPreloadRequest>("collection_uuid: 'AAAAAAAAAAAAAAAA' preload: true")},
        {"wave motion size", [](auto& library) { library.getTotalWaveMotionDataSize(); }, "GetTotalWaveMotionDataSize",
         sent<GetTotalWaveMotionDataSizeRequest>("")},
        {"program update",
         [&](auto& library) {
             SoundLibraryBase::UpdateProgramInPerformanceResult result;
             library.updateProgramInPerformance(set, true, result);
         },
         "UpdateProgramInPerformance",
         sent<UpdateProgramInPerformanceRequest>("id_range: [3, 6, 9, 10] make_backup: true")},
        {"program update, asynchronously",
         [&](auto& library) {
             // make_backup false does not appear in the expected request text.
             library.updateProgramInPerformanceAsync(
                 set, false, [](bool, const SoundLibraryBase::UpdateProgramInPerformanceResult&) {});
         },
         "UpdateProgramInPerformance", sent<UpdateProgramInPerformanceRequest>("id_range: [3, 6, 9, 10]")},
        {"conversion", [](auto& library) { library.performSoundConversionTasks(converted, true); },
         "PerformSoundConversionTasks", sent<PerformSoundConversionTasksRequest>("create_derived_objects: true")},
        {"conversion, asynchronously",
         [](auto& library) { library.performSoundConversionTasksAsync(&converted, true, [](bool, RowIdSet*) {}); },
         "PerformSoundConversionTasks", sent<PerformSoundConversionTasksRequest>("create_derived_objects: true")},
        {"instruments",
         [](auto& library) {
             std::vector<std::pair<std::string, std::string>> found;
             int presets = 0;
             // The data type passed in goes straight into the request.
             library.getInstruments(DATA_TYPE_PERFORMANCE, found, presets);
         },
         "GetInstruments", sent<GetInstrumentsRequest>("data_type: DATA_TYPE_PERFORMANCE")},
    });
}

} // namespace
} // namespace SessionTest
