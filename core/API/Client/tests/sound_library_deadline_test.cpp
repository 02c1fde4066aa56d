// The deadline of every synchronous sound-library operation: the client's
// default or long timeout, read at each call, or a fixed one of its own.
#include "SoundLibraryTesting.h"

#include "Storage/ObjectInfo.pb.h"

namespace SessionTest {
namespace {

using namespace NebuProtocolMessage::SoundDatabase;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Deadline { Default, Long, OwnLonger };

struct Case {
    const char* method;
    Deadline deadline;
    std::function<void(RemoteSoundLibrary&)> act;
};

// Well below the replies' delay, so that a call ending in time shows that it
// used the short timeout and not the other, generous one.
constexpr std::int32_t kShortTimeoutMs = 200;
constexpr std::int32_t kGenerousTimeoutMs = 120000;
constexpr auto kReplyDelay = 2000ms;
constexpr auto kEndedByTheShortTimeout = 1500ms;

using SoundLibraryDeadlineTest = SoundLibraryTest;

TEST_F(SoundLibraryDeadlineTest, EachOperationEndsAtItsOwnDeadline)
{
    static RowIdSet rows = rowIds({{1, 2}});
    static SoundLibraryBase::ImportResult result;
    static std::string text;
    static Record record;
    const SoundLibraryBase::ImportOptions options;
    const Case cases[] = {
        {"ImportFolder", Deadline::Long, [&](auto& library) { library.importFolder(options, result); }},
        {"ImportFile", Deadline::Long, [&](auto& library) { library.importFile(options, result); }},
        {"ImportFromBuffer", Deadline::Long, [&](auto& library) { library.importFromBuffer("b", options, result); }},
        {"ExportToBuffer", Deadline::Long, [](auto& library) { std::vector<std::string> out; library.exportToBuffers({1}, out); }},
        {"ExportToBuffer", Deadline::Default, [](auto& library) { library.exportToBuffer(1, text); }},
        {"UpdateObjectInfo", Deadline::Long, [](auto& library) { long long id; library.updateObjectInfo({}, id); }},
        {"RebuildDatabase", Deadline::Default, [](auto& library) { library.rebuildDatabase(result); }},
        {"GetExampleRecord", Deadline::Default, [](auto& library) { SoundLibraryBase::ColumnSet c; library.getExampleRecord(rows, c, record); }},
        {"UpdateMetadata", Deadline::Long, [](auto& library) { library.updateMetadata(rows, {}, record); }},
        {"AddTag", Deadline::Default, [](auto& library) { library.addTag(rows, {"t"}); }},
        {"RemoveTag", Deadline::Default, [](auto& library) { library.removeTag(rows, {"t"}); }},
        {"DeleteSound", Deadline::Default, [](auto& library) { library.deleteSound(rows); }},
        {"DeleteAllSoundsForType", Deadline::Long, [](auto& library) { library.deleteAllSoundsForType({DATA_TYPE_SAMPLE}); }},
        {"DuplicateSound", Deadline::Long, [](auto& library) { SoundLibraryBase::DuplicateResult r; library.duplicateSound({1}, {}, r); }},
        {"GetIdsMatchingDataTypes", Deadline::Default, [](auto& library) { library.getIdsMatchingDataTypes({}, rows); }},
        {"GetUniqueStringValues", Deadline::Default, [](auto& library) { std::set<std::string> v; library.getUniqueStringValues(COLUMN_TAG, v, DATA_TYPE_SAMPLE); }},
        {"GetRowIdsForUuids", Deadline::Default, [](auto& library) { long long id; library.getRowIdForUuid(uuidOf(kRawA), id); }},
        {"ReadRecord", Deadline::Default, [](auto& library) { library.readRecord(1, record); }},
        {"ReadMultipleRecords", Deadline::Default, [](auto& library) { RemoteSoundLibrary::RecordList r; library.readMultipleRecords(rows, r); }},
        {"GetCollectionNames", Deadline::Default, [](auto& library) { std::vector<std::string> n; library.getCollectionNames({}, n); }},
        {"GetCollectionMultiSampleList", Deadline::Default, [](auto& library) { SoundLibraryBase::MultiSampleList l; library.getCollectionMultiSampleList(l, {}); }},
        {"RemapMultiSampleReferences", Deadline::Default, [](auto& library) { library.remapMultiSampleReferences({}, {}, text); }},
        {"SetCollectionPreload", Deadline::Default, [](auto& library) { library.setCollectionPreload(uuidOf(kRawA), true); }},
        {"GetTotalWaveMotionDataSize", Deadline::Default, [](auto& library) { library.getTotalWaveMotionDataSize(); }},
        {"GetInstruments", Deadline::Default, [](auto& library) { std::vector<std::pair<std::string, std::string>> i; int n; library.getInstruments(DATA_TYPE_PROGRAM, i, n); }},
        {"GetMultiSampleRemapTable", Deadline::OwnLonger, [](auto& library) { SoundLibraryBase::RemapTable t; library.getMultiSampleRemapTable({}, {}, t, text); }},
        {"UpdateProgramInPerformance", Deadline::OwnLonger, [](auto& library) { SoundLibraryBase::UpdateProgramInPerformanceResult r; library.updateProgramInPerformance(rows, false, r); }},
        {"PerformSoundConversionTasks", Deadline::OwnLonger, [](auto& library) { library.performSoundConversionTasks(rows, false); }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        client->setDefaultTimeout(c.deadline == Deadline::Long ? kGenerousTimeoutMs : kShortTimeoutMs);
        client->setLongTimeout(c.deadline == Deadline::Default ? kGenerousTimeoutMs : kShortTimeoutMs);
        answer(c.method, Reply::result(NebuProtocolMessage::RESULT_OK));
        instrument.setReplyDelay(kSoundLibraryService, c.method, kReplyDelay);

        const std::size_t before = instrument.requestCount(kSoundLibraryService, c.method);
        const auto start = Clock::now();
        c.act(*library);
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(instrument.requestCount(kSoundLibraryService, c.method), before + 1);
        if (c.deadline == Deadline::OwnLonger)
            EXPECT_GE(elapsed, kReplyDelay - 100ms) << "ended before its answer";
        else
            EXPECT_LT(elapsed, kEndedByTheShortTimeout) << "waited for the delayed answer";
        instrument.clearMethodOverrides();
    }
}

TEST(SoundLibraryRemapTableDeadline, IsTheDefaultTimeoutButNeverUnder30Seconds)
{
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {-1, 30000}, {0, 30000}, {1000, 30000}, {29999, 30000}, {30000, 30000}, {45000, 45000},
    };
    for (const auto& [defaultTimeout, deadline] : cases)
        EXPECT_EQ(RemoteSoundLibrary::remapTableDeadline(defaultTimeout), deadline) << defaultTimeout;
}

} // namespace
} // namespace SessionTest
