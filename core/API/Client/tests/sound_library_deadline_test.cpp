// The deadline of every synchronous sound-library operation: the client's
// default or long timeout, read at each call, or a fixed one of its own.
#include "SoundLibraryTesting.h"

#include "Storage/ObjectInfo.pb.h"

namespace SessionTest {
namespace {

using namespace NebuProtocolMessage::SoundDatabase;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Names the timeout a case expects its call to obey. For Default the loop makes the default
// timeout short and the long one generous, and for Long the reverse. For OwnLonger both are short,
// so the call can only wait out the delayed reply on a fixed deadline of the method's own.
enum class Deadline { Default, Long, OwnLonger };

// Where the operations put what they read.
struct Outputs {
    SoundLibraryBase::ImportOptions options;
    // Built from the single pair {1, 2}, so every case that takes rows sends a non-empty set.
    RowIdSet rows = rowIds({{1, 2}});
    SoundLibraryBase::ImportResult result;
    std::string text;
    std::vector<std::string> texts;
    std::set<std::string> values;
    std::vector<std::pair<std::string, std::string>> pairs;
    long long rowId = 0;
    int count = 0;
    Record record;
    SoundLibraryBase::ColumnSet columns;
    SoundLibraryBase::DuplicateResult duplicates;
    SoundLibraryBase::MultiSampleList multiSamples;
    SoundLibraryBase::RemapTable table;
    SoundLibraryBase::UpdateProgramInPerformanceResult programs;
    RemoteSoundLibrary::RecordList records;
};

// method is the service method whose requests are counted and whose reply is delayed, and it need
// not match the client call's name: exportToBuffer and exportToBuffers both use ExportToBuffer,
// and getRowIdForUuid uses GetRowIdsForUuids.
struct Case {
    const char* method;
    Deadline deadline;
    std::function<void(RemoteSoundLibrary&, Outputs&)> act;
};

// Well below the replies' delay, so that a call ending in time shows that it
// used the short timeout and not the other, generous one.
constexpr std::int32_t kShortTimeoutMs = 200;
// At 120 s, far past the 2000 ms reply, a call held to this timeout ends only when the delayed
// reply arrives.
constexpr std::int32_t kGenerousTimeoutMs = 120000;
constexpr auto kReplyDelay = 2000ms;
// Splits the two outcomes: a call cut off near 200 ms finishes well below 1500 ms, while one that
// waits for the reply takes about 2000 ms.
constexpr auto kEndedByTheShortTimeout = 1500ms;

using SoundLibraryDeadlineTest = SoundLibraryTest;

TEST_F(SoundLibraryDeadlineTest, EachOperationEndsAtItsOwnDeadline)
{
    const Case cases[] = {
        {"ImportFolder", Deadline::Long, [](auto& l, auto& o) { l.importFolder(o.options, o.result); }},
        {"ImportFile", Deadline::Long, [](auto& l, auto& o) { l.importFile(o.options, o.result); }},
        {"ImportFromBuffer", Deadline::Long, [](auto& l, auto& o) { l.importFromBuffer("b", o.options, o.result); }},
        {"ExportToBuffer", Deadline::Long, [](auto& l, auto& o) { l.exportToBuffers({1}, o.texts); }},
        {"ExportToBuffer", Deadline::Default, [](auto& l, auto& o) { l.exportToBuffer(1, o.text); }},
        {"UpdateObjectInfo", Deadline::Long, [](auto& l, auto& o) { l.updateObjectInfo({}, o.rowId); }},
        {"RebuildDatabase", Deadline::Default, [](auto& l, auto& o) { l.rebuildDatabase(o.result); }},
        {"GetExampleRecord", Deadline::Default,
         [](auto& l, auto& o) { l.getExampleRecord(o.rows, o.columns, o.record); }},
        {"UpdateMetadata", Deadline::Long, [](auto& l, auto& o) { l.updateMetadata(o.rows, {}, o.record); }},
        {"AddTag", Deadline::Default, [](auto& l, auto& o) { l.addTag(o.rows, {"t"}); }},
        {"RemoveTag", Deadline::Default, [](auto& l, auto& o) { l.removeTag(o.rows, {"t"}); }},
        {"DeleteSound", Deadline::Default, [](auto& l, auto& o) { l.deleteSound(o.rows); }},
        {"DeleteAllSoundsForType", Deadline::Long, [](auto& l, auto&) { l.deleteAllSoundsForType({}); }},
        {"DuplicateSound", Deadline::Long, [](auto& l, auto& o) { l.duplicateSound({1}, {}, o.duplicates); }},
        {"GetIdsMatchingDataTypes", Deadline::Default, [](auto& l, auto& o) { l.getIdsMatchingDataTypes({}, o.rows); }},
        {"GetUniqueStringValues", Deadline::Default,
         [](auto& l, auto& o) { l.getUniqueStringValues(COLUMN_TAG, o.values, DATA_TYPE_SAMPLE); }},
        {"GetRowIdsForUuids", Deadline::Default, [](auto& l, auto& o) { l.getRowIdForUuid(uuidOf(kRawA), o.rowId); }},
        {"ReadRecord", Deadline::Default, [](auto& l, auto& o) { l.readRecord(1, o.record); }},
        {"ReadMultipleRecords", Deadline::Default, [](auto& l, auto& o) { l.readMultipleRecords(o.rows, o.records); }},
        {"GetCollectionNames", Deadline::Default, [](auto& l, auto& o) { l.getCollectionNames({}, o.texts); }},
        {"GetCollectionMultiSampleList", Deadline::Default,
         [](auto& l, auto& o) { l.getCollectionMultiSampleList(o.multiSamples, {}); }},
        {"RemapMultiSampleReferences", Deadline::Default,
         [](auto& l, auto& o) { l.remapMultiSampleReferences({}, {}, o.text); }},
        {"SetCollectionPreload", Deadline::Default, [](auto& l, auto&) { l.setCollectionPreload(uuidOf(kRawA), true); }},
        {"GetTotalWaveMotionDataSize", Deadline::Default, [](auto& l, auto&) { l.getTotalWaveMotionDataSize(); }},
        {"GetInstruments", Deadline::Default,
         [](auto& l, auto& o) { l.getInstruments(DATA_TYPE_PROGRAM, o.pairs, o.count); }},
        {"GetMultiSampleRemapTable", Deadline::OwnLonger,
         [](auto& l, auto& o) { l.getMultiSampleRemapTable({}, {}, o.table, o.text); }},
        {"UpdateProgramInPerformance", Deadline::OwnLonger,
         [](auto& l, auto& o) { l.updateProgramInPerformance(o.rows, false, o.programs); }},
        {"PerformSoundConversionTasks", Deadline::OwnLonger,
         [](auto& l, auto& o) { l.performSoundConversionTasks(o.rows, false); }},
    };

    // One Outputs serves every case; what a call leaves in it is never checked, only the call's
    // timing and request count.
    Outputs outputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Both timeouts are set again before each call, since the client reads them at each call.
        // For example Long gives 120000 ms default and 200 ms long, Default gives the reverse, and
        // OwnLonger gives 200 ms for both.
        client->setDefaultTimeout(c.deadline == Deadline::Long ? kGenerousTimeoutMs : kShortTimeoutMs);
        client->setLongTimeout(c.deadline == Deadline::Default ? kGenerousTimeoutMs : kShortTimeoutMs);
        // The method is answered with RESULT_OK, delayed by 2000 ms below, so a call that ends
        // early was stopped by a deadline and not by a failed reply.
        answer(c.method, Reply::result(NebuProtocolMessage::RESULT_OK));
        instrument.setReplyDelay(kSoundLibraryService, c.method, kReplyDelay);

        // Counting requests before and after shows the call reached the instrument exactly once,
        // so a quick return can't come from a call that sent nothing.
        const std::size_t before = instrument.requestCount(kSoundLibraryService, c.method);
        const auto start = Clock::now();
        c.act(*library, outputs);
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(instrument.requestCount(kSoundLibraryService, c.method), before + 1);
        // The 100 ms slack lets a call that waited for the 2000 ms reply measure as little as 1900
        // ms.
        if (c.deadline == Deadline::OwnLonger)
            EXPECT_GE(elapsed, kReplyDelay - 100ms) << "ended before its answer";
        else
            EXPECT_LT(elapsed, kEndedByTheShortTimeout) << "waited for the delayed answer";
        // Drops this case's answer and delay so they don't carry into the next; the two
        // ExportToBuffer cases each set their own.
        instrument.clearMethodOverrides();
    }
}

// The expected deadline is the larger of the default timeout and 30000 ms: -1, 0 and 29999 give
// 30000, while 45000 stays 45000.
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
