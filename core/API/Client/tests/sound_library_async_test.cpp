// The asynchronous operations of the sound library: their callback runs once,
// on a worker thread of the RPC runtime, with the outputs of the answer; also
// after the session has ended and when the runtime shuts down.
#include "LocalObject.h"
#include "SoundLibraryTesting.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace SessionTest {
namespace {

using namespace NebuProtocolMessage;
using namespace std::chrono_literals;
using ImportResult = SoundLibraryBase::ImportResult;

// One callback call: the text built by outcome from the success flag and outputs, which the
// expectations show as e.g. "true; 5", and the thread that made the call.
struct Completion {
    std::string outcome;
    std::thread::id thread;
};

// What the plain callback functions were told, in order.
class Completions {
public:
    // Notifies after the lock is released, so a woken waiter can take the mutex at once.
    void add(bool succeeded, const std::string& outputs)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back({outcome(succeeded, outputs), std::this_thread::get_id()});
        }
        changed.notify_all();
    }

    // Counts are totals since the last clear, so callers pass running totals; false after
    // kGenerousWait without enough calls.
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kGenerousWait, [&] { return seen.size() >= count; });
    }

    // Returns a copy so the caller can inspect it while worker threads keep appending.
    std::vector<Completion> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Completion> seen;
};

// Plain function pointers carry no state, so every callback reaches this one function-local
// record; since it outlives each test, SetUp clears it.
Completions& completions()
{
    static Completions instance;
    return instance;
}

void importFolderDone(bool ok, const Poco::Path& path, const ImportResult& result)
{
    // Unix form keeps the expected text the same on any platform, e.g. "/Samples/Set 1/".
    completions().add(ok, path.toString(Poco::Path::PATH_UNIX) + " " + describe(result));
}

void exportAllDone(bool ok, int files)
{
    completions().add(ok, std::to_string(files));
}

void exportLibraryDone(bool ok, const RowIdSet& rows, int files)
{
    completions().add(ok, describe(rows) + " " + std::to_string(files));
}

void multiSampleListDone(bool ok, SoundLibraryBase::MultiSampleList* list)
{
    // The list is the caller's buffer passed to the async call, so this shows what the answer left
    // in it.
    completions().add(ok, describe(*list));
}

void remapDone(bool ok, std::string* log)
{
    completions().add(ok, *log);
}

void remapTableDone(bool ok, SoundLibraryBase::RemapTable* table, std::string* log)
{
    completions().add(ok, describe(*table) + " " + *log);
}

void updateProgramDone(bool ok, const SoundLibraryBase::UpdateProgramInPerformanceResult& result)
{
    completions().add(ok, describe(result));
}

void conversionDone(bool ok, RowIdSet* rows)
{
    completions().add(ok, describe(*rows));
}

// A sound list of the tree with an id, counting the references held to it.
class SoundList : public ObjectTest::LocalObject {
public:
    explicit SoundList(std::int64_t objectId)
        : id(objectId)
    {
    }

    Pelmora::ObjectId getID() const override { return id; }
    void addReference() override { ++references; }
    void releaseReference() override { --references; }

    const std::int64_t id;
    // Atomic because references may be released on a worker thread while the test thread reads the
    // count.
    std::atomic<int> references{0};
};

// Ids are joined by spaces and null entries shown as "empty"; e.g. {first, null, second} gives
// "[4294967303 empty 9]". The size check adds a space only after something follows the bracket.
std::string describe(const RemoteSoundLibrary::SoundLists& lists)
{
    std::string text = "[";
    for (const auto& list : lists)
        text += (text.size() > 1 ? " " : "") + (list ? std::to_string(list->getID().value()) : std::string("empty"));
    return text + "]";
}

void exportSoundListDone(bool ok, const RemoteSoundLibrary::SoundLists& lists, int files)
{
    completions().add(ok, describe(lists) + " " + std::to_string(files));
}

void exportBundleDone(bool ok, boost::intrusive_ptr<Pelmora::Object> list, int files)
{
    // Wrapping the single pointer in a one-element list makes a null bundle print as "[empty]".
    completions().add(ok, describe(RemoteSoundLibrary::SoundLists{list}) + " " + std::to_string(files));
}

class SoundLibraryAsyncTest : public SoundLibraryTest {
protected:
    void SetUp() override
    {
        completions().clear();
        SoundLibraryTest::SetUp();
    }

    // The caller's outputs, reset before each case.
    void resetOutputs()
    {
        // Each output starts with a known "old" value, so a case can tell whether the answer
        // replaced it, appended to it or left it, e.g. a refused multisample list stays "[B old]".
        list = {{uuidOf(kRawB), "old"}};
        log = "old";
        table = {{uuidOf(kRawB), uuidOf(kRawB)}};
        rows = rowIds({{1, 2}});
    }

    void exportLibrary()
    {
        // Its rows appear as "[3 6 9 10]" in the expected texts.
        library->exportLibrary(rowIds({{3, 6}, {9, 10}}), {Poco::Path("/Export"), false}, &exportLibraryDone);
    }

    SoundLibraryBase::MultiSampleList list;
    std::string log;
    SoundLibraryBase::RemapTable table;
    RowIdSet rows;
};

TEST_F(SoundLibraryAsyncTest, CallbacksRunOnceOnAWorkerThreadWithTheAnswersOutputs)
{
    struct Case {
        const char* what;
        const char* method;
        Reply answer;
        std::function<void()> start;
        std::string expected;
    };
    SoundLibraryBase::ImportOptions folder;
    folder.path = Poco::Path("/Samples/Set 1/");
    const std::string programUpdate = "record { performance_row_id: 10 new_program_name: 'r' }";
    // Refusals differ by call: a refused folder import zeroes its counts, a refused ExportAll
    // still reports its count, a refused remap keeps the caller's log, and a remap pair with a
    // 4-byte UUID is left out of the table.
    const Case cases[] = {
        {"folder imported", "ImportFolder",
         respond<ImportFolderResponse>(
             "num_files_imported: 4 skipped_file: 'x' imported_record { row_id: 7 name: 'Pad' }"),
         [&] { library->importFolderAsync(folder, &importFolderDone); },
         "true; /Samples/Set 1/ files 4 records 0 updated 0 infos 0 pcm 0 skipped [x] imported [{null 7 Pad [] []}]"},
        {"folder refused", "ImportFolder",
         respond<ImportFolderResponse>("result: RESULT_FILE_IO_ERROR num_files_imported: 4"),
         [&] { library->importFolderAsync(folder, &importFolderDone); },
         "false; /Samples/Set 1/ files 0 records 0 updated 0 infos 0 pcm 0 skipped [] imported []"},
        {"all exported", "ExportAll", respond<ExportAllResponse>("num_files_exported: 5"),
         [&] { library->exportAll(Poco::Path("/Export"), &exportAllDone); }, "true; 5"},
        {"export refused reports its count", "ExportAll",
         respond<ExportAllResponse>("result: RESULT_FILE_IO_ERROR num_files_exported: 3"),
         [&] { library->exportAll(Poco::Path("/Export"), &exportAllDone); }, "false; 3"},
        {"export call failing", "ExportAll", callFails(),
         [&] { library->exportAll(Poco::Path("/Export"), &exportAllDone); }, "false; 0"},
        {"rows exported", "ExportLibrary", respond<ExportLibraryResponse>("num_files_exported: 5"),
         [&] { exportLibrary(); }, "true; [3 6 9 10] 5"},
        {"rows export failing", "ExportLibrary", callFails(), [&] { exportLibrary(); }, "false; [3 6 9 10] 0"},
        {"multisamples appended", "GetCollectionMultiSampleList",
         respond<GetCollectionMultiSampleListResponse>("uuid_name { uuid: 'AAAAAAAAAAAAAAAA' name: 'Piano' }"),
         [&] { library->getCollectionMultiSampleListAsync(&list, {"Alpha"}, &multiSampleListDone); },
         "true; [" + kB + " old " + kA + " Piano]"},
        {"multisamples refused", "GetCollectionMultiSampleList",
         respond<GetCollectionMultiSampleListResponse>("result: RESULT_NO_OBJECT uuid_name { name: 'Piano' }"),
         [&] { library->getCollectionMultiSampleListAsync(&list, {"Alpha"}, &multiSampleListDone); },
         "false; [" + kB + " old]"},
        {"remapped", "RemapMultiSampleReferences",
         respond<RemapMultiSampleReferencesResponse>("result_log: 'done' num_multi_sample_references_changed: 3"),
         [&] { EXPECT_EQ(library->remapMultiSampleReferencesAsync({}, {}, &log, &remapDone), 0); }, "true; done"},
        {"remap refused keeps the log", "RemapMultiSampleReferences",
         respond<RemapMultiSampleReferencesResponse>("result: RESULT_GENERIC_FAILURE result_log: 'partial'"),
         [&] { library->remapMultiSampleReferencesAsync({}, {}, &log, &remapDone); }, "false; old"},
        {"remap table", "GetMultiSampleRemapTable", respond<GetMultiSampleRemapTableResponse>(R"(result_log: 'done'
             remap_uuid { from_uuid: 'AAAAAAAAAAAAAAAA' to_uuid: 'BBBBBBBBBBBBBBBB' }
             remap_uuid { from_uuid: 'AAAA' to_uuid: 'BBBBBBBBBBBBBBBB' })"),
         [&] { library->getMultiSampleRemapTableAsync({}, {}, &table, &log, &remapTableDone); },
         "true; [" + kA + ">" + kB + " " + kB + ">" + kB + "] done"},
        {"remap table refused", "GetMultiSampleRemapTable", Reply::result(RESULT_GENERIC_FAILURE),
         [&] { library->getMultiSampleRemapTableAsync({}, {}, &table, &log, &remapTableDone); },
         "false; [" + kB + ">" + kB + "] old"},
        {"programs updated", "UpdateProgramInPerformance", respond<UpdateProgramInPerformanceResponse>(programUpdate),
         [&] { library->updateProgramInPerformanceAsync(rows, true, &updateProgramDone); }, "true; [{10 0 [] [r]}]"},
        {"program updates of a refusal", "UpdateProgramInPerformance",
         respond<UpdateProgramInPerformanceResponse>("result: RESULT_GENERIC_FAILURE " + programUpdate),
         [&] { library->updateProgramInPerformanceAsync(rows, true, &updateProgramDone); }, "false; [{10 0 [] [r]}]"},
        {"program update call failing", "UpdateProgramInPerformance", callFails(),
         [&] { library->updateProgramInPerformanceAsync(rows, true, &updateProgramDone); }, "false; []"},
        {"converted", "PerformSoundConversionTasks", respond<PerformSoundConversionTasksResponse>("id_range: [4, 8]"),
         [&] { library->performSoundConversionTasksAsync(&rows, true, &conversionDone); }, "true; [4 8]"},
        {"conversion refused keeps the set", "PerformSoundConversionTasks",
         respond<PerformSoundConversionTasksResponse>("result: RESULT_WRONG_PARAMETER id_range: [4, 8]"),
         [&] { library->performSoundConversionTasksAsync(&rows, true, &conversionDone); }, "false; [1 2]"},
    };

    // Running total of callbacks so far; each case waits for exactly one more.
    std::size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer(c.method, c.answer);
        resetOutputs();
        c.start();
        ++count;
        // ASSERT ends the loop, since after a missing callback every later index would be off by
        // one.
        ASSERT_TRUE(completions().waitFor(count));
        const Completion completion = completions().all().at(count - 1);
        EXPECT_EQ(completion.outcome, c.expected);
        // A callback on the test thread would mean the call finished before returning instead of
        // on a runtime worker.
        EXPECT_NE(completion.thread, std::this_thread::get_id());
        // Cleared so no canned reply outlives its case.
        instrument.clearCannedReply(kSoundLibraryService, c.method);
    }

    // The runtime has run every callback it ever will once the client is gone.
    client.reset();
    // Destroying the client lets the runtime finish; an unchanged count shows no callback ran a
    // second time.
    EXPECT_EQ(completions().all().size(), count);
}

TEST_F(SoundLibraryAsyncTest, AsynchronousCallsHaveNoDeadline)
{
    // With 200ms timeouts and a 1500ms reply delay, a call with a deadline would have expired; the
    // async one still ends with "true; 5".
    client->setDefaultTimeout(200);
    client->setLongTimeout(200);
    answer("ExportAll", respond<ExportAllResponse>("num_files_exported: 5"));
    instrument.setReplyDelay(kSoundLibraryService, "ExportAll", 1500ms);

    library->exportAll(Poco::Path("/Export"), &exportAllDone);
    ASSERT_TRUE(completions().waitFor(1));
    EXPECT_EQ(completions().all().at(0).outcome, "true; 5");
}

TEST_F(SoundLibraryAsyncTest, AnAnswerAfterTheSessionEndedTouchesNoFreedLibrary)
{
    resetOutputs();
    answer("ExportLibrary", respond<ExportLibraryResponse>("num_files_exported: 5"));
    answer("PerformSoundConversionTasks", respond<PerformSoundConversionTasksResponse>("id_range: [4, 8]"));
    instrument.setReplyDelay(kSoundLibraryService, "ExportLibrary", 500ms);
    instrument.setReplyDelay(kSoundLibraryService, "PerformSoundConversionTasks", 500ms);

    exportLibrary();
    library->performSoundConversionTasksAsync(&rows, true, &conversionDone);
    client->disconnect();
    ASSERT_EQ(client->getSoundLibrary(), nullptr);

    ASSERT_TRUE(completions().waitFor(2));
    auto seen = completions().all();
    std::vector<std::string> outcomes = {seen[0].outcome, seen[1].outcome};
    // The two answers may complete in either order, so the outcomes are sorted before comparing.
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"true; [3 6 9 10] 5", "true; [4 8]"}));
}

TEST_F(SoundLibraryAsyncTest, ARuntimeShutDownEndsUnansweredCallsOnceAsFailed)
{
    resetOutputs();
    // Reply::none leaves both requests without an answer.
    answer("ExportLibrary", Reply::none());
    answer("GetMultiSampleRemapTable", Reply::none());

    exportLibrary();
    library->getMultiSampleRemapTableAsync({}, {}, &table, &log, &remapTableDone);
    // Both requests must have reached the server before shutdown, so they are pending when the
    // client goes.
    ASSERT_TRUE(instrument.waitForRequests(kSoundLibraryService, "ExportLibrary", 1, kGenerousWait));
    ASSERT_TRUE(instrument.waitForRequests(kSoundLibraryService, "GetMultiSampleRemapTable", 1, kGenerousWait));
    // Without an answer and without a deadline, nothing ends them.
    EXPECT_TRUE(completions().all().empty());

    // The callbacks have run by the time reset returns, so the count is checked without waiting;
    // the failed export reports 0 files and the remap table keeps its seeded pair and "old" log.
    client.reset();
    auto seen = completions().all();
    ASSERT_EQ(seen.size(), 2u);
    std::vector<std::string> outcomes = {seen[0].outcome, seen[1].outcome};
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"false; [3 6 9 10] 0", "false; [" + kB + ">" + kB + "] old"}));
}

TEST_F(SoundLibraryAsyncTest, SoundListExportsSendThePresentListsAndHoldThemUntilTheCallback)
{
    using namespace NebuProtocolMessage;
    // 0x100000007 is 2^32 + 7 = 4294967303, beyond 32 bits, so the expectations show the full
    // 64-bit id in the callback text and the request.
    SoundList first(0x100000007);
    SoundList second(9);
    // Building the list from raw pointers takes the one reference each starts with beyond 0; the
    // null entry is left out of the request but shown as "empty" in the callback.
    const RemoteSoundLibrary::SoundLists lists = {&first, nullptr, &second};
    // The test's own list holds each once.
    const int heldByTheTest = 1;
    ASSERT_EQ(first.references, heldByTheTest);

    answer("ExportSoundList", respond<ExportSoundListResponse>("num_files_exported: 2"));
    // The 300ms delay keeps the export pending, so the extra reference can be seen at the next
    // check.
    instrument.setReplyDelay(kSoundLibraryService, "ExportSoundList", 300ms);
    library->exportSoundList(lists, Poco::Path("/Export/Lists/"), &exportSoundListDone);
    EXPECT_EQ(first.references, heldByTheTest + 1);
    ASSERT_TRUE(completions().waitFor(1));
    EXPECT_EQ(completions().all().at(0).outcome, "true; [4294967303 empty 9] 2");
    sent<ExportSoundListRequest>("sound_list_object_id: [4294967303, 9] folder_path: '/Export/Lists/'")(
        instrument.requests(kSoundLibraryService, "ExportSoundList").at(0).payload);

    answer("ExportSoundListBundle",
           respond<ExportSoundListBundleResponse>("result: RESULT_FILE_IO_ERROR num_files_exported: 1"));
    library->exportSoundListBundle(&second, Poco::Path("/Export/list.bundle"), &exportBundleDone);
    ASSERT_TRUE(completions().waitFor(2));
    EXPECT_EQ(completions().all().at(1).outcome, "false; [9] 1");
    sent<ExportSoundListBundleRequest>("sound_list_object_id: 9 file_path: '/Export/list.bundle'")(
        instrument.requests(kSoundLibraryService, "ExportSoundListBundle").at(0).payload);

    // Without a sound list the bundle fails at once, asking nothing.
    library->exportSoundListBundle(nullptr, Poco::Path("/Export/none.bundle"), &exportBundleDone);
    // No wait is needed: with a null list the callback ran before exportSoundListBundle returned.
    ASSERT_EQ(completions().all().size(), 3u);
    EXPECT_EQ(completions().all().at(2).outcome, "false; [empty] 0");
    EXPECT_EQ(instrument.requestCount(kSoundLibraryService, "ExportSoundListBundle"), 1u);

    // Every reference that an export took is given back once its callback ran.
    client.reset();
    // After the runtime is gone each count is back to the test's own one reference.
    EXPECT_EQ(first.references, heldByTheTest);
    EXPECT_EQ(second.references, heldByTheTest);
}

} // namespace
} // namespace SessionTest
