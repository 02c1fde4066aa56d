/*
 * Tests RemoteFileSystem's file and folder uploads against the simulated instrument's file
 * service. The FileSystemSession fixture provides a local folder, the instrument's view of its
 * files through onInstrument, the remote file system, the client and result knobs. Checks read the
 * WriteFile and DeleteFile requests the instrument recorded: chunk count, offsets and sizes, which
 * timeout each call waits on, stop requests from a ProgressRecorder, and failures. For folders
 * they also check the recursive delete of the update folder before any write.
 */
#include "FileSystemSession.h"
#include "ProgressRecorder.h"

#include "API/Message/FileSystemMessages.pb.h"

#include <algorithm>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using NebuProtocolMessage::DeleteFileRequest;
using NebuProtocolMessage::WriteFileRequest;
using Pelmora::RemoteFileSystem;
using Pelmora::Testing::FileSystemSession;
using Pelmora::Testing::ProgressRecorder;

// The chunk size comes from RemoteFileSystem itself, so the sizes below sit around it whatever its
// value.
constexpr std::size_t chunk = RemoteFileSystem::chunkSize;
constexpr const char* service = "FileSystemService";

class ChunkedUpload : public FileSystemSession
{
protected:
    // Decodes every recorded WriteFile request, in the order the instrument stored them.
    std::vector<WriteFileRequest> writeRequests() const
    {
        std::vector<WriteFileRequest> requests;
        for (const auto& record : instrument.requests(service, "WriteFile"))
            requests.push_back(record.as<WriteFileRequest>());
        return requests;
    }
};

TEST_F(ChunkedUpload, FilesArriveByteIdenticalInChunksAtFixedOffsets)
{
    // The sizes cover empty, one byte, one below a chunk, exactly one chunk, one above a chunk,
    // and several chunks with a partial tail.
    const std::size_t sizes[] = {0, 1, chunk - 1, chunk, chunk + 1, 3 * 1024 * 1024 + 12345};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        // Clearing the requests makes the checks below count only this size's upload.
        instrument.clearRequests();
        // The pattern is seeded with the size, so each file's content differs.
        const std::string content = patterned(size, static_cast<unsigned>(size));
        const std::string name = "file" + std::to_string(size) + ".bin";
        writeLocal(local / name, content);

        ProgressRecorder listener;
        ASSERT_TRUE(remote->uploadFile(pocoPath(local / name), Poco::Path("/Uploads/" + name), &listener));

        const auto requests = writeRequests();
        // Ceiling division: 0 bytes give no request, a chunk plus 1 gives 2, and a chunk minus 1
        // gives 1.
        ASSERT_EQ(requests.size(), (size + chunk - 1) / chunk);
        for (std::size_t k = 0; k < requests.size(); ++k) {
            EXPECT_EQ(requests[k].file_path(), "/Uploads/" + name);
            EXPECT_EQ(requests[k].file_offset_bytes(), k * chunk);
            // Every chunk but the last is full. For a chunk plus 1 bytes, the second request
            // carries 1 byte at offset chunk.
            EXPECT_EQ(requests[k].buffer().size(), std::min(chunk, size - k * chunk));
        }
        EXPECT_EQ(listener.progressSum, static_cast<std::int64_t>(size));
        if (size == 0) {
            // With no write request at all, no file is created on the instrument.
            EXPECT_FALSE(fs::exists(onInstrument("/Uploads/" + name))) << "an empty file sends nothing";
            continue;
        }
        EXPECT_EQ(readLocal(onInstrument("/Uploads/" + name)), content);
    }
}

// A reply delayed by 1 s exceeds the 200 ms default timeout but not the 20 s long one. The upload
// succeeding while the delete fails shows which timeout each call waits on.
TEST_F(ChunkedUpload, WritesWaitForTheLongTimeoutAndDeletesForTheDefault)
{
    client.setDefaultTimeout(200);
    client.setLongTimeout(20000);
    instrument.setReplyDelay(service, "WriteFile", 1000ms);
    instrument.setReplyDelay(service, "DeleteFile", 1000ms);
    writeLocal(local / "slow.bin", "x");

    EXPECT_TRUE(remote->uploadFile(pocoPath(local / "slow.bin"), Poco::Path("/slow.bin"), nullptr));
    EXPECT_FALSE(remote->deleteFile(Poco::Path("/slow.bin"), false));
}

TEST_F(ChunkedUpload, StopRequestEndsTheUploadAsSuccess)
{
    writeLocal(local / "big.bin", patterned(5 * chunk, 7));

    ProgressRecorder atOnce;
    // Stopping before anything is sent still counts as success, and no chunk goes out.
    atOnce.stopWhen = [](const ProgressRecorder&) { return true; };
    EXPECT_TRUE(remote->uploadFile(pocoPath(local / "big.bin"), Poco::Path("/big.bin"), &atOnce));
    EXPECT_EQ(instrument.requestCount(service, "WriteFile"), 0u);

    ProgressRecorder afterTwo;
    // The rule turns true once two progress reports are in, so exactly two chunks are written
    // before the stop.
    afterTwo.stopWhen = [](const ProgressRecorder& r) { return r.progress.size() == 2; };
    EXPECT_TRUE(remote->uploadFile(pocoPath(local / "big.bin"), Poco::Path("/big.bin"), &afterTwo));
    EXPECT_EQ(instrument.requestCount(service, "WriteFile"), 2u);
}

TEST_F(ChunkedUpload, RefusedOrUnansweredWriteFailsTheUpload)
{
    writeLocal(local / "three.bin", patterned(3 * chunk, 8));

    // The first write is refused, and the upload gives up without trying the other two chunks.
    files->setForcedResult("WriteFile", NebuProtocolMessage::RESULT_FILE_IO_ERROR);
    EXPECT_FALSE(remote->uploadFile(pocoPath(local / "three.bin"), Poco::Path("/three.bin"), nullptr));
    EXPECT_EQ(instrument.requestCount(service, "WriteFile"), 1u) << "no chunk after the refused one";
    files->setForcedResult("WriteFile", std::nullopt);

    instrument.clearRequests();
    // With a 300 ms long timeout and no reply, the first write times out and no further chunk is
    // sent.
    client.setLongTimeout(300);
    instrument.setNoReply(service, "WriteFile", true);
    EXPECT_FALSE(remote->uploadFile(pocoPath(local / "three.bin"), Poco::Path("/three.bin"), nullptr));
    EXPECT_EQ(instrument.requestCount(service, "WriteFile"), 1u);
}

TEST_F(ChunkedUpload, MissingLocalFileFailsWithoutARequest)
{
    // The local file is missing, so the upload fails before any request reaches the instrument.
    EXPECT_FALSE(remote->uploadFile(pocoPath(local / "absent.bin"), Poco::Path("/absent.bin"), nullptr));
    EXPECT_EQ(instrument.requestCount(service, "WriteFile"), 0u);
}

TEST_F(ChunkedUpload, FileOfMoreThanTwoGibibytesIsStreamed)
{
    const fs::path sparse = local / "huge.bin";
    const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_NE(fd, -1);
    // (2 << 30) + 1 is 2147483649 bytes, one past 2^31, created sparse so that no disk space is
    // spent.
    const bool sized = ::ftruncate(fd, (off_t(2) << 30) + 1) == 0;
    ::close(fd);
    if (!sized)
        GTEST_SKIP() << "file system cannot hold a sparse 2 GiB file";

    ProgressRecorder listener;
    // Stopping after two chunks keeps the test from sending 2 GiB. The second request's offset
    // shows that reading goes past the first chunk.
    listener.stopWhen = [](const ProgressRecorder& r) { return r.progress.size() == 2; };
    EXPECT_TRUE(remote->uploadFile(pocoPath(sparse), Poco::Path("/huge.bin"), &listener));
    const auto requests = writeRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].file_offset_bytes(), chunk);
}

class FolderUpload : public ChunkedUpload
{
protected:
    // The instrument folder that receives folder uploads, as named by RemoteFileSystem.
    const std::string updateFolder = RemoteFileSystem::updateFolder;
};

TEST_F(FolderUpload, EmptiesTheUpdateFolderThenSendsEveryFile)
{
    // A file left over from an earlier update must be gone afterwards, removed by the delete.
    writeLocal(onInstrument(updateFolder + "/old.bin"), "from an earlier update");
    const std::string rootfs = patterned(chunk + 99, 1);
    const std::string panel = patterned(4000, 2);
    writeLocal(local / "package/rootfs.tgz", rootfs);
    writeLocal(local / "package/panel0.bin", panel);
    writeLocal(local / "package/nested/skipped.bin", "not sent");

    ProgressRecorder listener;
    ASSERT_TRUE(remote->uploadFolder(pocoPath(local / "package"), &listener));

    const auto deletes = instrument.requests(service, "DeleteFile");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].as<DeleteFileRequest>().file_path(), updateFolder);
    EXPECT_TRUE(deletes[0].as<DeleteFileRequest>().recursive());
    // The delete reached the instrument before the first write did.
    EXPECT_LT(deletes[0].receivedAt, instrument.requests(service, "WriteFile").front().receivedAt);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(onInstrument(updateFolder)))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the top-level files arrive: old.bin is gone and the file in the nested folder is not
    // sent.
    EXPECT_EQ(names, (std::vector<std::string>{"panel0.bin", "rootfs.tgz"}));
    EXPECT_EQ(readLocal(onInstrument(updateFolder + "/rootfs.tgz")), rootfs);
    EXPECT_EQ(readLocal(onInstrument(updateFolder + "/panel0.bin")), panel);
    // Progress covers the bytes of both files together.
    EXPECT_EQ(listener.progressSum, static_cast<std::int64_t>(rootfs.size() + panel.size()));
}

TEST_F(FolderUpload, FolderOfOnlySubfoldersSucceedsAndMissingFolderFails)
{
    fs::create_directories(local / "only-folders/inner");
    ProgressRecorder listener;
    EXPECT_TRUE(remote->uploadFolder(pocoPath(local / "only-folders"), &listener));
    EXPECT_EQ(instrument.requestCount(service, "DeleteFile"), 1u);
    EXPECT_EQ(instrument.requestCount(service, "WriteFile"), 0u);

    EXPECT_FALSE(remote->uploadFolder(pocoPath(local / "absent"), &listener));
    // A missing local folder fails the upload, yet the remote folder is still deleted first.
    EXPECT_EQ(instrument.requestCount(service, "DeleteFile"), 2u) << "the remote folder is emptied first";
}

TEST_F(FolderUpload, OnlyRegularFilesAreSent)
{
    writeLocal(local / "package/rootfs.tgz", "root");
    ASSERT_EQ(mkfifo((local / "package/pipe").c_str(), 0600), 0);
    ProgressRecorder listener;
    auto uploading = std::async(std::launch::async, [&] { return remote->uploadFolder(pocoPath(local / "package"), &listener); });
    // Bounding the wait turns a blocked open on the pipe into a test failure rather than a hang.
    if (uploading.wait_for(generousWait) != std::future_status::ready) {
        // Stuck opening the pipe: a writer lets it go on.
        const int writer = open((local / "package/pipe").c_str(), O_WRONLY | O_NONBLOCK);
        close(writer);
        FAIL() << "the upload waited on a named pipe";
    }
    EXPECT_TRUE(uploading.get());
    // Only the regular file is written. The pipe is neither read nor created on the instrument.
    EXPECT_EQ(instrument.requestCount(service, "WriteFile"), 1u);
    EXPECT_FALSE(fs::exists(onInstrument(updateFolder + "/pipe")));
}

TEST_F(FolderUpload, FailedDeleteOfAFilledFolderStopsTheUpload)
{
    // An older, longer file would keep its tail behind the new content.
    const std::string old = patterned(3 * chunk, 3);
    writeLocal(onInstrument(updateFolder + "/rootfs.tgz"), old);
    writeLocal(local / "package/rootfs.tgz", patterned(chunk / 2, 4));

    // With the delete refused, no write happens and the longer old file keeps its content.
    files->setForcedResult("DeleteFile", NebuProtocolMessage::RESULT_FILE_IO_ERROR);
    ProgressRecorder listener;
    EXPECT_FALSE(remote->uploadFolder(pocoPath(local / "package"), &listener));
    EXPECT_EQ(instrument.requestCount(service, "WriteFile"), 0u);
    EXPECT_EQ(readLocal(onInstrument(updateFolder + "/rootfs.tgz")), old);

    files->setForcedResult("DeleteFile", std::nullopt);
    // Once the delete works again, the shorter new file replaces the old one completely.
    EXPECT_TRUE(remote->uploadFolder(pocoPath(local / "package"), &listener));
    EXPECT_EQ(readLocal(onInstrument(updateFolder + "/rootfs.tgz")), readLocal(local / "package/rootfs.tgz"));
}

TEST_F(FolderUpload, FailedDeleteOfAnAbsentFolderIsHarmless)
{
    writeLocal(local / "package/rootfs.tgz", "fresh");
    // The update folder does not exist yet, so a refused delete still lets the upload proceed.
    files->setForcedResult("DeleteFile", NebuProtocolMessage::RESULT_FILE_IO_ERROR);
    ProgressRecorder listener;
    EXPECT_TRUE(remote->uploadFolder(pocoPath(local / "package"), &listener));
    EXPECT_EQ(readLocal(onInstrument(updateFolder + "/rootfs.tgz")), "fresh");
}

TEST_F(FolderUpload, FirstFailingFileEndsTheWalk)
{
    writeLocal(local / "package/a.bin", "a");
    writeLocal(local / "package/b.bin", "b");
    files->setForcedResult("WriteFile", NebuProtocolMessage::RESULT_FILE_IO_ERROR);
    ProgressRecorder listener;
    // The first file's refused write ends the walk, so the second file is never sent.
    EXPECT_FALSE(remote->uploadFolder(pocoPath(local / "package"), &listener));
    EXPECT_EQ(instrument.requestCount(service, "WriteFile"), 1u);
}

} // namespace
