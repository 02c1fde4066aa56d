/*
 * Drives RemoteFileSystem and the raw file service stub against a session whose instrument serves
 * files from a local root, then checks both the answers and what landed on disk through
 * onInstrument, writeLocal and readLocal. The stub (files) can be told what to answer or which
 * result to force, and the instrument records every request and can withhold replies. Covered are
 * listing order and appending, recursive deletion, offset writes, the system update call with its
 * own deadline, calibration and settings calls, calls before any connection, and the root's
 * refusal of paths that reach outside it.
 */
#include "FileSystemSession.h"

#include "API/Message/FileSystemMessages.pelrpc.h"

#include <chrono>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Pelmora::FileSystemBase;
using Pelmora::RemoteFileSystem;
using Pelmora::Testing::FileSystemSession;
using NebuProtocolMessage::StartSystemUpdateRequest;

// The service name under which the instrument records requests and withholds replies.
constexpr const char* service = "FileSystemService";

class RemoteFiles : public FileSystemSession
{
};

TEST_F(RemoteFiles, FileListIsAppendedDepthFirst)
{
    writeLocal(onInstrument("/Music/a.wav"), "a");
    writeLocal(onInstrument("/Music/Sub/b.wav"), "b");
    writeLocal(onInstrument("/Music/Sub/Deeper/c.wav"), "c");

    // One preset entry, so the expected size of 3 is that entry plus Sub and a.wav, which shows
    // the listing appends rather than replaces.
    std::vector<FileSystemBase::FileEntry> entries(1);
    entries[0].name = "kept";
    ASSERT_TRUE(remote->getFileList(Poco::Path("/Music"), entries, true));

    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "kept");
    // Within each level the folder comes before the file: Sub before a.wav, and Deeper before
    // b.wav.
    EXPECT_EQ(entries[1].name, "Sub");
    EXPECT_TRUE(entries[1].isFolder);
    ASSERT_EQ(entries[1].children.size(), 2u);
    EXPECT_EQ(entries[1].children[0].name, "Deeper");
    ASSERT_EQ(entries[1].children[0].children.size(), 1u);
    EXPECT_EQ(entries[1].children[0].children[0].name, "c.wav");
    EXPECT_EQ(entries[1].children[1].name, "b.wav");
    EXPECT_FALSE(entries[1].children[1].isFolder);
    EXPECT_EQ(entries[2].name, "a.wav");

    std::vector<FileSystemBase::FileEntry> flat;
    // Without recursion the same two top-level entries come back, but Sub's children stay empty.
    ASSERT_TRUE(remote->getFileList(Poco::Path("/Music"), flat, false));
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_TRUE(flat[0].children.empty());

    // The earlier vector is reused so that a failure which appended anything would change its size
    // from 3.
    EXPECT_FALSE(remote->getFileList(Poco::Path("/Absent"), entries, true));
    EXPECT_EQ(entries.size(), 3u) << "a failed listing leaves the entries alone";
}

TEST_F(RemoteFiles, DeleteIsRecursiveOnlyWhenAsked)
{
    writeLocal(onInstrument("/Folder/inner/file"), "x");

    // A folder that still holds a file is not deleted without the recursive flag, and its content
    // stays.
    EXPECT_FALSE(remote->deleteFile(Poco::Path("/Folder"), false));
    EXPECT_TRUE(fs::exists(onInstrument("/Folder/inner/file")));
    EXPECT_TRUE(remote->deleteFile(Poco::Path("/Folder/inner/file"), false));
    // After the file is gone, inner is still there as an empty folder, so the recursive flag is
    // needed here.
    EXPECT_TRUE(remote->deleteFile(Poco::Path("/Folder"), true));
    EXPECT_FALSE(fs::exists(onInstrument("/Folder")));
    EXPECT_FALSE(remote->deleteFile(Poco::Path("/Folder"), true)) << "nothing left to delete";
}

TEST_F(RemoteFiles, WritesLandAtTheirOffsetsWithoutTruncating)
{
    // The missing parent folders Deep and New are created by the write.
    ASSERT_TRUE(remote->writeFile(Poco::Path("/Deep/New/file.bin"), 0, "0123456789"));
    // Offset 2 overwrites "23" with "ab"; the file keeps its 10 bytes because the write does not
    // truncate.
    ASSERT_TRUE(remote->writeFile(Poco::Path("/Deep/New/file.bin"), 2, "ab"));
    // Offset 12 lies past the end at 10, so bytes 10 and 11 are filled with zeros and the file
    // grows to 13 bytes.
    ASSERT_TRUE(remote->writeFile(Poco::Path("/Deep/New/file.bin"), 12, "z"));
    EXPECT_EQ(readLocal(onInstrument("/Deep/New/file.bin")), std::string("01ab456789\0\0z", 13));
}

TEST_F(RemoteFiles, SystemUpdateHandsBackTheInstrumentsText)
{
    struct Case {
        int result;
        const char* text;
        bool expected;
    };
    // Only RESULT_OK gives true, whether the text is empty or not; both failure results give
    // false.
    const Case cases[] = {
        {NebuProtocolMessage::RESULT_OK, "", true},
        {NebuProtocolMessage::RESULT_OK, "Update started", true},
        {NebuProtocolMessage::RESULT_GENERIC_FAILURE, "Not enough free space", false},
        {NebuProtocolMessage::RESULT_FILE_CONTENT_ERROR, "", false},
    };
    for (const Case& c : cases) {
        files->setSystemUpdateAnswer(c.result, c.text);
        // Prefilled so that even an empty text from the instrument can be seen replacing it.
        std::string text = "set by the caller";
        EXPECT_EQ(remote->startSystemUpdate(text), c.expected) << c.result;
        EXPECT_EQ(text, c.text) << "the instrument's text replaces the caller's, whatever the result";
    }
    // The request always names the same updater path, checked on the last one sent.
    const auto requests = instrument.requests(service, "StartSystemUpdate");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().as<StartSystemUpdateRequest>().updater_path(), "/Updater/CurrentUpdater");
}

TEST_F(RemoteFiles, UnansweredSystemUpdateWaitsItsOwnDeadline)
{
    // Both client timeouts are 100 ms, so a wait of 29 s or more can only come from the call's own
    // deadline.
    client.setDefaultTimeout(100);
    client.setLongTimeout(100);
    files->setSystemUpdateAnswer(NebuProtocolMessage::RESULT_OK, "never sent", false);

    std::string text = "set by the caller";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(remote->startSystemUpdate(text));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 29s) << "neither client timeout applies";
    // With no answer, the caller's text is not replaced.
    EXPECT_EQ(text, "set by the caller");
}

TEST_F(RemoteFiles, CalibrationSettingsAndRootPath)
{
    // The explicit length of 10 keeps the leading zero byte that a plain C string would end at.
    const std::string calibration("\x00\xff\x10 binary", 10);
    EXPECT_TRUE(remote->setCalibrationData(calibration));
    std::string read;
    EXPECT_TRUE(remote->getCalibrationData(read));
    EXPECT_EQ(read, calibration);

    // Unlike a call that gets no reply, a forced failure still brings an answer, and its empty
    // data overwrites the caller's string.
    files->setForcedResult("GetCalibrationData", NebuProtocolMessage::RESULT_FILE_IO_ERROR);
    EXPECT_FALSE(remote->getCalibrationData(read));
    EXPECT_EQ(read, "") << "the answer's (empty) data replaces the caller's";

    EXPECT_TRUE(remote->writeGlobalSettings());
    EXPECT_EQ(files->globalSettingsWrites(), 1);
    EXPECT_TRUE(remote->synchronize());

    files->setExternalRootPath("/media/usb0");
    EXPECT_EQ(remote->getExternalRootPath().toString(Poco::Path::PATH_UNIX), "/media/usb0");
    files->setForcedResult("GetExternalRootPath", NebuProtocolMessage::RESULT_NO_OBJECT);
    // With RESULT_NO_OBJECT forced, the path comes back empty.
    EXPECT_EQ(remote->getExternalRootPath().toString(), "");
}

TEST_F(RemoteFiles, FailedCallsLeaveOutputsAlone)
{
    client.setDefaultTimeout(200);
    // With no reply, the call ends at the 200 ms default timeout rather than with an answer, so
    // the caller's string is kept.
    instrument.setNoReply(service, "GetCalibrationData", true);
    std::string data = "kept";
    EXPECT_FALSE(remote->getCalibrationData(data));
    EXPECT_EQ(data, "kept");
}

TEST(RemoteFileSystemBeforeConnect, CallsFailAtOnce)
{
    // This client never connects, yet getFileSystem still hands out a proxy.
    Pelmora::Client client;
    RemoteFileSystem* remote = client.getFileSystem();
    ASSERT_NE(remote, nullptr);
    std::string text = "kept";
    EXPECT_FALSE(remote->writeGlobalSettings());
    EXPECT_FALSE(remote->startSystemUpdate(text));
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(remote->writeFile(Poco::Path("/x"), 0, "x"));
    EXPECT_EQ(remote->getExternalRootPath().toString(), "");
}

// Calls the service stub directly rather than through RemoteFileSystem, so each path reaches the
// instrument exactly as written; each helper returns the raw result code.
class InstrumentFileRoot : public FileSystemSession
{
protected:
    int rawWrite(const std::string& path)
    {
        NebuProtocolMessage::WriteFileRequest request;
        request.set_file_path(path);
        request.set_buffer("overwritten");
        NebuProtocolMessage::WriteFileResponse response;
        client.getFileSystemService()->WriteFile(request, &response, 5000);
        return response.result();
    }
    int rawDelete(const std::string& path)
    {
        NebuProtocolMessage::DeleteFileRequest request;
        request.set_file_path(path);
        // Recursive, so that a refusal cannot come from the folder not being empty.
        request.set_recursive(true);
        NebuProtocolMessage::DeleteFileResponse response;
        client.getFileSystemService()->DeleteFile(request, &response, 5000);
        return response.result();
    }
    int rawList(const std::string& path)
    {
        NebuProtocolMessage::GetFileListRequest request;
        request.set_folder_path(path);
        NebuProtocolMessage::GetFileListResponse response;
        client.getFileSystemService()->GetFileList(request, &response, 5000);
        return response.result();
    }
};

TEST_F(InstrumentFileRoot, RefusesEveryPathLeavingTheRoot)
{
    // The outside folder sits under base, beside the instrument's root and not within it.
    const fs::path outside = base / "outside";
    fs::create_directories(outside);
    writeLocal(outside / "victim.bin", "untouched");
    fs::create_directories(files->root() / "Updater");
    // Links inside the root that point outside: paths through them look as if they stay inside but
    // resolve outside.
    fs::create_directory_symlink(outside, files->root() / "Updater/link");
    fs::create_symlink(outside / "victim.bin", files->root() / "victim-link");

    // Raw texts through the stub: Poco::Path would tidy some of them away.
    const std::string paths[] = {
        "/../outside/victim.bin",
        "../outside/victim.bin",
        "/Updater/../../outside/victim.bin",
        "//../outside/victim.bin",
        "/./../outside/victim.bin",
        "/Updater/link/victim.bin",
        "/Updater/link/new.bin",
        "/Updater/link",
        "/victim-link",
        std::string("/Updater/a\0/../../outside/victim.bin", 36),
    };
    // Each path is tried with a write, a recursive delete and a listing, and each must be refused.
    for (const std::string& path : paths) {
        EXPECT_NE(rawWrite(path), NebuProtocolMessage::RESULT_OK) << path;
        EXPECT_NE(rawDelete(path), NebuProtocolMessage::RESULT_OK) << path;
        EXPECT_NE(rawList(path), NebuProtocolMessage::RESULT_OK) << path;
    }
    // Nothing outside changed, nothing was created through the link, and the link itself was not
    // deleted.
    EXPECT_EQ(readLocal(outside / "victim.bin"), "untouched");
    EXPECT_FALSE(fs::exists(outside / "new.bin"));
    EXPECT_TRUE(fs::is_symlink(files->root() / "Updater/link"));
}

TEST_F(InstrumentFileRoot, RefusesToDeleteTheRoot)
{
    writeLocal(onInstrument("/keep.bin"), "keep");
    // Four spellings of the root; the recursive delete must fail for each, and keep.bin must
    // survive it.
    for (const char* path : {"/", "", "/.", "//"}) {
        // PATH_UNIX makes Poco read the slashes the same way on every platform.
        EXPECT_FALSE(remote->deleteFile(Poco::Path(path, Poco::Path::PATH_UNIX), true)) << '"' << path << '"';
        EXPECT_TRUE(fs::exists(onInstrument("/keep.bin")));
    }
}

} // namespace
