// The update thread against the simulated instrument over real sockets:
// what it sends, in which order and in which pieces, how each failure ends a
// run, and how a cancel before any block stops it.
#include "UpdatePanelFixture.h"

#include "EmbeddedResources.h"

#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/QueryResult.pb.h"

#include <atomic>
#include <filesystem>
#include <fstream>

namespace UpdateTest {
namespace {

using namespace NebuProtocolMessage;
using Pelmora::Simulator::RequestRecord;

// Block size the update thread writes in: each file's writes start at multiples of it, and only
// the last one is shorter. For a 300000-byte file that gives writes at offset 0 (131072 bytes),
// 131072 (131072 bytes) and 262144 (37856 bytes).
constexpr std::size_t kBlock = 131072;

// Reads a zip held in memory and returns each entry's name and full contents in the zip's
// directory order, which is the order the upload test expects writes in. Folder entries come back
// with empty bytes. The stream does not copy the block, so the block must outlive the zip.
std::vector<PackageEntry> entriesOf(const char* block, int size)
{
    juce::MemoryInputStream in(block, static_cast<std::size_t>(size), false);
    juce::ZipFile zip(in);
    std::vector<PackageEntry> entries;
    for (int i = 0; i < zip.getNumEntries(); ++i) {
        std::unique_ptr<juce::InputStream> entry(zip.createStreamForEntry(i));
        juce::MemoryBlock bytes;
        entry->readIntoMemoryBlock(bytes);
        entries.push_back({zip.getEntry(i)->filename.toStdString(),
                           std::string(static_cast<const char*>(bytes.getData()), bytes.getSize())});
    }
    return entries;
}

using UpdateThreadTest = UpdatePanelTest;

// Runs two packages through a whole transfer. The start answer is forced to fail, so each run ends
// after its last request with a known alert, and the recorded requests and writes can then be
// checked.
TEST_F(UpdateThreadTest, UploadsEveryFileByteIdenticalInBlocksBetweenDeleteAndStart)
{
    int size = 0;
    const char* built =
        Pelmora::Marivelle::findEmbeddedResource(Pelmora::Marivelle::packageResourceIdentifier("1.0.3").c_str(), size);
    ASSERT_NE(built, nullptr);
    const PackageEntry tiny{"2.0.0/tiny.bin", "x"};
    // A folder entry, a manifest listing only tiny.bin, tiny.bin itself, and an empty file.
    // Together they check that folders and empty files produce no write.
    const std::vector<PackageEntry> underOneBlock = {
        {"2.0.0/", ""},
        {"2.0.0/install.info", "VERSION 2.0.0\nTIME_EST 2\n" + manifestLines({tiny})},
        tiny,
        {"2.0.0/empty.bin", ""},
    };
    struct Case {
        const char* what;
        std::vector<PackageEntry> entries;
        bool useBuilt;
        juce::String newVersion;
    };
    const Case cases[] = {
        {"the build's package", entriesOf(built, size), true, "New version: 1.0.3"},
        {"a package under one block", underOneBlock, false, "New version: 2.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the requests and writes left by the previous case, so each case compares only its
        // own.
        instrument.clearRequests();
        files().clearWrites();
        // For the built case an empty block is passed, and the run is then expected to show 1.0.3,
        // the version of the embedded package.
        panel->usePackage(c.useBuilt ? juce::MemoryBlock() : makeZip(c.entries));
        files().setSystemUpdateAnswer(RESULT_GENERIC_FAILURE, "stop here");

        // Counts the alerts raised so far, so the wait targets the one this case raises.
        const std::size_t shown = alerts.size();
        pressStart();
        ASSERT_TRUE(waitForAlert(shown + 1));
        EXPECT_EQ(alerts.back().message, "stop here");
        EXPECT_EQ(label("NewVersion").getText(), c.newVersion);
        ASSERT_TRUE(closeAlert());
        // A refused start still leads to the install screen, as the refused-start test below also
        // checks.
        ASSERT_TRUE(waitForState(SystemUpdateComponent::Installing));

        const auto requests = fileRequests();
        // At least the DeleteFile that empties the target folder and the final StartSystemUpdate.
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests.front().method, "DeleteFile");
        const auto deleted = requests.front().as<DeleteFileRequest>();
        EXPECT_EQ(deleted.file_path(), "/Updater/CurrentUpdater");
        EXPECT_TRUE(deleted.recursive());
        EXPECT_EQ(requests.back().method, "StartSystemUpdate");
        EXPECT_EQ(requests.back().as<StartSystemUpdateRequest>().updater_path(), "/Updater/CurrentUpdater");

        // Every file, in directory order, in blocks at k * 131072; nothing
        // for folders or empty files.
        std::vector<Pelmora::Simulator::SimulatedFileSystemService::Write> expected;
        for (const PackageEntry& entry : c.entries) {
            // Only the base name is kept. "2.0.0/tiny.bin" becomes
            // "/Updater/CurrentUpdater/tiny.bin", and the folder entry "2.0.0/" becomes the folder
            // path itself, because rfind finds the trailing slash.
            const std::string remote = "/Updater/CurrentUpdater/" + entry.name.substr(entry.name.rfind('/') + 1);
            if (entry.name.back() == '/' || entry.bytes.empty()) {
                EXPECT_TRUE(remoteFile(remote).empty()) << remote;
                continue;
            }
            EXPECT_TRUE(remoteFile(remote) == entry.bytes) << remote;
            // One expected write per block, at the block's offset, with the smaller of a full
            // block and what is left of the file.
            for (std::size_t offset = 0; offset < entry.bytes.size(); offset += kBlock)
                expected.push_back({remote, offset, std::min(kBlock, entry.bytes.size() - offset)});
        }
        const auto writes = files().writes();
        ASSERT_EQ(writes.size(), expected.size());
        for (std::size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].path, expected[i].path) << i;
            EXPECT_EQ(writes[i].offset, expected[i].offset) << i;
            EXPECT_EQ(writes[i].size, expected[i].size) << i;
        }
        // Waits for the thread to end, then resets the panel to Idle so the next case starts from
        // the same state.
        ASSERT_TRUE(waitForThreadEnd());
        panel->setState(SystemUpdateComponent::Idle);
        ASSERT_TRUE(waitForState(SystemUpdateComponent::Idle));
    }
}

// package builds the zip the panel uses. arrange, when set, injects the fault after the package is
// chosen and before Start. alert is the expected message. writes tells whether any WriteFile
// reaches the instrument before the run fails.
struct FailureCase {
    const char* name;
    std::function<juce::MemoryBlock()> package;
    std::function<void(UpdatePanelTest&)> arrange;
    const char* alert;
    bool writes;
};

// A valid quick package, so that the run fails only through the fault its case arranges.
juce::MemoryBlock transferPackage()
{
    return makeZip(quickPackage());
}

// NoArchive is not a zip at all. InvalidPackage is a zip whose check fails. Both fail before any
// write, while the transfer cases fail after writing has begun.
const FailureCase failureCases[] = {
    {"NoArchive", [] { return juce::MemoryBlock(std::string(1000, 'z').data(), 1000); }, nullptr,
     "Unable to read file", false},
    {"InvalidPackage",
     [] { return makeZip({{"a/install.info", "VERSION 2\nTIME_EST 0\nx.bin " + md5Hex("x") + "\n"}, {"a/x.bin", "x"}}); },
     nullptr, "Invalid updater files", false},
    {"RefusedWrite", transferPackage,
     [](UpdatePanelTest& test) { test.files().setForcedResult("WriteFile", RESULT_FILE_IO_ERROR); },
     "File transfer failed", true},
    {"UnansweredWrite", transferPackage,
     [](UpdatePanelTest& test) {
         // The instrument receives each WriteFile but never answers it; the shorter long timeout
         // lets the run give up within the test's waits.
         test.instrument.setNoReply("FileSystemService", "WriteFile", true);
         test.client->setLongTimeout(300);
     },
     "File transfer failed", true},
    {"FolderNotEmptied", transferPackage,
     [](UpdatePanelTest& test) {
         // The delete is refused and a stale file is left in the folder's local copy, so the
         // target folder is not empty and the run fails before writing.
         test.files().setForcedResult("DeleteFile", RESULT_GENERIC_FAILURE);
         const auto stale = *test.files().localPath("/Updater/CurrentUpdater/stale.bin");
         std::filesystem::create_directories(stale.parent_path());
         std::ofstream(stale) << "old";
     },
     "File transfer failed", false},
    {"UnlistedFileEndsEarly", [] { return withStatedSize(transferPackage(), "2.0.0/notes.bin", 4 * 131072); },
     nullptr, "File transfer failed", true},
};

class UpdateFailureTest : public UpdatePanelTest, public ::testing::WithParamInterface<FailureCase> {};

// Every failure must end in exactly one alert with this title, return the panel to Idle, send no
// start request and leave the host not busy.
TEST_P(UpdateFailureTest, EndsTheRunWithItsAlertAndReturnsToIdle)
{
    const FailureCase& c = GetParam();
    panel->usePackage(c.package());
    if (c.arrange)
        c.arrange(*this);

    pressStart();
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alerts.back().title, "System Update Failed");
    EXPECT_EQ(alerts.back().message, c.alert);
    ASSERT_TRUE(closeAlert());
    ASSERT_TRUE(waitForState(SystemUpdateComponent::Idle));
    ASSERT_TRUE(waitForThreadEnd());
    // Handles any message the thread posted late, so the Idle check below sees the final state and
    // not a passing one.
    flushMessages();
    EXPECT_EQ(panel->getState(), SystemUpdateComponent::Idle);
    EXPECT_EQ(instrument.requestCount("FileSystemService", "StartSystemUpdate"), 0u);
    // Compares whether any write happened, not how many.
    EXPECT_EQ(instrument.requestCount("FileSystemService", "WriteFile") > 0, c.writes);
    EXPECT_FALSE(host.busy);
    EXPECT_EQ(alerts.size(), 1u);
}

// Names each instance after its case, so a failure report shows which fault failed.
INSTANTIATE_TEST_SUITE_P(Failures, UpdateFailureTest, ::testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The instrument's own refusal text is shown verbatim, and the install screen follows anyway.
TEST_F(UpdateThreadTest, ARefusedStartShowsTheInstrumentsTextThenTheInstallScreen)
{
    panel->usePackage(makeZip(quickPackage()));
    files().setSystemUpdateAnswer(RESULT_GENERIC_FAILURE, "Battery too low to update");
    pressStart();
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alerts.back().message, "Battery too low to update");
    ASSERT_TRUE(closeAlert());
    ASSERT_TRUE(waitForState(SystemUpdateComponent::Installing));
    EXPECT_EQ(label("Message").getText(),
              "Installing update. Do not power off. Screen may go black for a few seconds.");
}

TEST_F(UpdateThreadTest, AnUnansweredStartSaysSoThenShowsTheInstallScreen)
{
    panel->usePackage(makeZip(quickPackage()));
    // The third argument keeps the answer from being sent, so only the deadline can end the wait.
    files().setSystemUpdateAnswer(RESULT_OK, "never sent", false);
    pressStart();
    // The start has a fixed deadline of 30 s.
    ASSERT_TRUE(waitForAlert(1, 3 * kGenerousWaitMs));
    EXPECT_EQ(alerts.back().message, "The instrument did not answer the request to start the update.");
    ASSERT_TRUE(closeAlert());
    EXPECT_TRUE(waitForState(SystemUpdateComponent::Installing));
}

// A cancel that arrives while the instrument handles request number k of a
// method: up to the start request the run ends before its next block,
// without an alert and without the install screen. Once the start request
// is sent the instrument may be installing: the cancel is ignored and the
// install screen follows.
struct CancelCase {
    // Which method's request the cancel waits for.
    const char* name;
    const char* method;
    // 1-based count of that method's requests at which the cancel arrives.
    std::size_t arrival;
    // Number of WriteFile requests expected in all: with cancels before a block, the write being
    // handled when the cancel arrives still counts.
    std::size_t writes;
    int endState;
};

// The quick package is written in six blocks.
const CancelCase cancelCases[] = {
    {"BeforeTheFirstBlock", "DeleteFile", 1, 0, SystemUpdateComponent::Idle},
    {"BeforeBlock2", "WriteFile", 1, 1, SystemUpdateComponent::Idle},
    {"BeforeBlock3", "WriteFile", 2, 2, SystemUpdateComponent::Idle},
    {"BeforeBlock4", "WriteFile", 3, 3, SystemUpdateComponent::Idle},
    {"BeforeBlock5", "WriteFile", 4, 4, SystemUpdateComponent::Idle},
    {"BeforeBlock6", "WriteFile", 5, 5, SystemUpdateComponent::Idle},
    {"BeforeTheStart", "WriteFile", 6, 6, SystemUpdateComponent::Idle},
    {"DuringTheStart", "StartSystemUpdate", 1, 6, SystemUpdateComponent::Installing},
};

class UpdateCancelTest : public UpdatePanelTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(UpdateCancelTest, EndsTheRunBeforeItsNextBlock)
{
    const CancelCase& c = GetParam();
    panel->usePackage(makeZip(quickPackage()));
    // Atomic because the observer runs on the instrument's serving thread while the test thread
    // reads nothing else from it.
    std::atomic<std::size_t> seen{0};
    // On the instrument's serving thread, while the thread waits for the answer.
    instrument.setRequestObserver([&](const RequestRecord& request) {
        // Fires once, at the arrival-th request of the method. For BeforeBlock3 the cancel arrives
        // during the second WriteFile, so 2 writes are recorded and a third is never sent.
        if (request.method == c.method && ++seen == c.arrival)
            panel->cancelUpdate();
    });

    pressStart();
    ASSERT_TRUE(waitForThreadEnd());
    // Removed before c and seen, which the observer captures by reference, go out of scope.
    instrument.setRequestObserver(nullptr);
    flushMessages();
    const bool installing = c.endState == SystemUpdateComponent::Installing;
    EXPECT_EQ(panel->getState(), c.endState);
    EXPECT_EQ(instrument.requestCount("FileSystemService", "WriteFile"), c.writes);
    EXPECT_EQ(instrument.requestCount("FileSystemService", "StartSystemUpdate"), installing ? 1u : 0u);
    EXPECT_TRUE(alerts.empty());
    // The host stays busy only once the start request has gone out.
    EXPECT_EQ(host.busy, installing);
    if (installing) {
        EXPECT_FALSE(button("Select...").isVisible());
        EXPECT_FALSE(button("Cancel").isVisible());
    } else {
        // Polls until Select... is enabled again, because re-enabling it may still wait on queued
        // messages.
        EXPECT_TRUE(pumpUntil([this] { return button("Select...").isEnabled(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Cancels, UpdateCancelTest, ::testing::ValuesIn(cancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace UpdateTest
