/*
 * Serves the simulated instrument's FileSystemService over a real folder on disk, turning each
 * remote path into a path under that folder with localPath. install registers each method on the
 * Instrument through serve, which answers a per-method forced result when setForcedResult set one
 * and otherwise runs the handler. StartSystemUpdate is registered on the raw record instead, so it
 * can leave a request unanswered. One mutex guards all mutable state, the root included. The root
 * is made lazily as a private temporary folder unless the constructor or useRoot gave one, and
 * only such a private root is ever removed. The setters and getters that follow read and write
 * that same state under the lock.
 */
#include "simulator/SimulatedFileSystemService.h"

#include "simulator/Instrument.h"

#include "API/Message/FileSystemMessages.pb.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace Pelmora::Simulator {

using namespace NebuProtocolMessage;
namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the trailing XXXXXX inside the buffer, so the pattern must be a writable
// string, and the edited pattern is the new folder's path; failure throws instead of returning an
// empty path.
fs::path makePrivateRoot()
{
    std::string pattern = (fs::temp_directory_path() / "nebu-simulator-files-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a root folder for the simulated file system");
    return pattern;
}

// pwrite may write fewer bytes than asked, so the loop keeps going until nothing is left, retrying
// on EINTR and failing on any other error or a zero-byte write. pwrite never moves the file
// position, so the offset is advanced by hand: 10 bytes at offset 100 with a first write of 4
// continue with 6 bytes at offset 104.
bool writeAll(int fd, const std::string& data, std::uint64_t offset)
{
    const char* next = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t written = ::pwrite(fd, next, left, static_cast<off_t>(offset));
        if (written == -1 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

// Lists a folder in name order, so answers do not depend on the disk's order.
// Symbolic links are listed as files and never followed.
void listFolder(const fs::path& folder, bool recurse,
                google::protobuf::RepeatedPtrField<GetFileListResponse_FileNode>& nodes)
{
    // All entries are gathered and sorted by file name before any node is added, so the node order
    // is the sorted order.
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        entries.push_back(entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });

    for (const fs::directory_entry& entry : entries) {
        GetFileListResponse_FileNode* node = nodes.Add();
        node->set_name(entry.path().filename().string());
        // directory_entry::is_directory follows links, so the extra is_symlink test makes a link
        // to a folder count as a file that is never recursed into.
        const bool isFolder = entry.is_directory() && !entry.is_symlink();
        node->set_is_folder(isFolder);
        if (recurse && isFolder)
            listFolder(entry.path(), true, *node->mutable_child_node());
    }
}

} // namespace

// useRoot creates the folder when missing and leaves ownsRoot false, so the destructor keeps it.
SimulatedFileSystemService::SimulatedFileSystemService(const fs::path& root)
{
    useRoot(root);
}

SimulatedFileSystemService::~SimulatedFileSystemService()
{
    // Only a private root made by rootLocked is removed; errors are ignored so the destructor
    // cannot throw.
    if (!ownsRoot)
        return;
    std::error_code ignored;
    fs::remove_all(rootFolder, ignored);
}

void SimulatedFileSystemService::useRoot(const fs::path& root)
{
    // Runs before the lock is taken and throws when the folder cannot be made.
    fs::create_directories(root);
    std::lock_guard<std::mutex> lock(mutex);
    // A private root made before is removed, since nothing else would remove it once rootFolder
    // moves on.
    if (ownsRoot) {
        std::error_code ignored;
        fs::remove_all(rootFolder, ignored);
    }
    // canonical gives an absolute path with no links or dots; localPath builds on it, so "/" maps
    // to exactly root() and the root comparisons in writeFile and deleteFile hold.
    rootFolder = fs::canonical(root);
    ownsRoot = false;
}

fs::path SimulatedFileSystemService::root() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return rootLocked();
}

// The caller must hold the mutex. rootFolder and ownsRoot are mutable so that const callers can
// make the private root on first use.
fs::path SimulatedFileSystemService::rootLocked() const
{
    if (rootFolder.empty()) {
        rootFolder = makePrivateRoot();
        ownsRoot = true;
    }
    return rootFolder;
}

// Splits the remote path at '/' and appends the pieces one by one. Empty pieces and "." are
// skipped, so "//a/./b" maps to <root>/a/b and both "" and "/" map to the root itself. Because
// start becomes end + 1, a final piece is still read and the loop stops once start passes the
// size: "a/b" yields "a", then "b", and then start is 4.
std::optional<fs::path> SimulatedFileSystemService::localPath(const std::string& remotePath) const
{
    // An embedded NUL would cut the path short once it reaches a C call such as open.
    if (remotePath.find('\0') != std::string::npos)
        return std::nullopt;

    fs::path full = root();
    std::size_t start = 0;
    while (start <= remotePath.size()) {
        const std::size_t end = std::min(remotePath.find('/', start), remotePath.size());
        const std::string element = remotePath.substr(start, end - start);
        start = end + 1;
        if (element.empty() || element == ".")
            continue;
        // ".." is refused outright, never resolved, so no remote path can climb above the root.
        if (element == "..")
            return std::nullopt;
        full /= element;
        // A link could point anywhere; nothing under the root may pass one.
        std::error_code ec;
        // symlink_status does not follow the link. A piece that does not exist yet is no link, so
        // paths to new files still pass.
        if (fs::is_symlink(fs::symlink_status(full, ec)))
            return std::nullopt;
    }
    return full;
}

std::optional<int> SimulatedFileSystemService::forcedResult(const std::string& method) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = forcedResults.find(method);
    if (found == forcedResults.end())
        return std::nullopt;
    return found->second;
}

int SimulatedFileSystemService::writeFile(const std::string& path, std::uint64_t offset, const std::string& data)
{
    const std::optional<fs::path> local = localPath(path);
    // root() locks the mutex itself, so it is called here before the lock is taken further down.
    if (!local || *local == root())
        return RESULT_WRONG_PARAMETER;
    // The end of the write must not pass the largest off_t. The test subtracts from the maximum
    // rather than adding to the offset, so the check cannot overflow itself.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - data.size())
        return RESULT_WRONG_PARAMETER;

    std::error_code ec;
    // Missing parent folders are created, so writing "/A/B/f" works on an empty root.
    fs::create_directories(local->parent_path(), ec);
    if (ec)
        return RESULT_FILE_IO_ERROR;

    // Never truncated: a write lands at its offset, whatever was there.
    const int fd = ::open(local->c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // O_NOFOLLOW makes open fail when the last piece is a symbolic link; that case, like any other
    // open failure, answers RESULT_FILE_IO_ERROR.
    if (fd == -1)
        return RESULT_FILE_IO_ERROR;
    const bool written = writeAll(fd, data, offset);
    ::close(fd);
    if (!written)
        return RESULT_FILE_IO_ERROR;

    // Only a successful write is logged, under the remote path as given.
    std::lock_guard<std::mutex> lock(mutex);
    writeLog.push_back({path, offset, data.size()});
    return RESULT_OK;
}

int SimulatedFileSystemService::deleteFile(const std::string& path, bool recursive)
{
    // localPath refuses links, so symlink_status here only tells a missing object
    // (RESULT_NO_OBJECT) from a file or a folder.
    const std::optional<fs::path> local = localPath(path);
    if (!local || *local == root())
        return RESULT_WRONG_PARAMETER;

    std::error_code ec;
    const fs::file_status status = fs::symlink_status(*local, ec);
    if (!fs::exists(status))
        return RESULT_NO_OBJECT;
    if (fs::is_directory(status) && recursive)
        fs::remove_all(*local, ec);
    else
        fs::remove(*local, ec); // a folder that is not empty stays
    // A plain remove of a folder that is not empty sets ec, so that case answers
    // RESULT_FILE_IO_ERROR.
    return ec ? RESULT_FILE_IO_ERROR : RESULT_OK;
}

template <class Request, class Response, class Handler>
void SimulatedFileSystemService::serve(Instrument& instrument, const char* method, Handler handler)
{
    // The lambda keeps the method pointer itself, so the name passed in must outlive the
    // registration (string literals do). The forced result is read on every call, so
    // setForcedResult takes effect without installing again.
    instrument.registerMethod<Request, Response>(
        kServiceName, method, [this, method, handler](const Request& request, Response& response) {
            if (auto forced = forcedResult(method)) {
                response.set_result(static_cast<QueryResult>(*forced));
                return;
            }
            handler(request, response);
        });
}

void SimulatedFileSystemService::install(Instrument& instrument)
{
    serve<GetExternalRootPathRequest, GetExternalRootPathResponse>(
        instrument, "GetExternalRootPath", [this](const GetExternalRootPathRequest&, GetExternalRootPathResponse& response) {
            std::lock_guard<std::mutex> lock(mutex);
            response.set_result(RESULT_OK);
            // Answers the configured text, "/" by default, not the folder on disk.
            response.set_root_path(externalRootPath);
        });

    serve<GetFileListRequest, GetFileListResponse>(
        instrument, "GetFileList", [this](const GetFileListRequest& request, GetFileListResponse& response) {
            const std::optional<fs::path> local = localPath(request.folder_path());
            if (!local) {
                response.set_result(RESULT_WRONG_PARAMETER);
                return;
            }
            std::error_code ec;
            // With ec given, a missing path reads as no folder, and it answers RESULT_NO_OBJECT
            // just like a path that names a file.
            if (!fs::is_directory(fs::symlink_status(*local, ec))) {
                response.set_result(RESULT_NO_OBJECT);
                return;
            }
            try {
                listFolder(*local, request.recurse_directories(), *response.mutable_file_node());
                response.set_result(RESULT_OK);
            } catch (const fs::filesystem_error&) {
                // directory_iterator throws on a failed read; clearing the nodes keeps a failed
                // answer from carrying half a listing.
                response.clear_file_node();
                response.set_result(RESULT_FILE_IO_ERROR);
            }
        });

    serve<SynchronizeRequest, SynchronizeResponse>(
        instrument, "Synchronize", [this](const SynchronizeRequest&, SynchronizeResponse& response) {
            ::sync();
            // The count rises only after sync has returned.
            std::lock_guard<std::mutex> lock(mutex);
            ++synchronizeCount;
            response.set_result(RESULT_OK);
        });

    serve<WriteGlobalSettingsRequest, WriteGlobalSettingsResponse>(
        instrument, "WriteGlobalSettings", [this](const WriteGlobalSettingsRequest&, WriteGlobalSettingsResponse& response) {
            std::lock_guard<std::mutex> lock(mutex);
            // Only counted; nothing is written to disk.
            ++globalSettingsWriteCount;
            response.set_result(RESULT_OK);
        });

    serve<WriteFileRequest, WriteFileResponse>(
        instrument, "WriteFile", [this](const WriteFileRequest& request, WriteFileResponse& response) {
            response.set_result(static_cast<QueryResult>(
                writeFile(request.file_path(), request.file_offset_bytes(), request.buffer())));
        });

    serve<DeleteFileRequest, DeleteFileResponse>(
        instrument, "DeleteFile", [this](const DeleteFileRequest& request, DeleteFileResponse& response) {
            response.set_result(static_cast<QueryResult>(deleteFile(request.file_path(), request.recursive())));
        });

    // Registered on the raw record, so that it can leave a request unanswered.
    instrument.registerMethod(kServiceName, "StartSystemUpdate", [this](const RequestRecord& record) {
        const auto request = record.as<StartSystemUpdateRequest>();
        StartSystemUpdateResponse response;
        // This method bypasses serve, so the forced result is checked here.
        if (auto forced = forcedResult("StartSystemUpdate")) {
            response.set_result(static_cast<QueryResult>(*forced));
            return Reply::response(response);
        }
        // Resolved before the lock because localPath calls root(), which takes the same
        // non-recursive mutex.
        const std::optional<fs::path> folder = localPath(request.updater_path());
        // The starter runs under the lock, so that once setUpdateStarter has
        // replaced it no call of it is still running.
        std::lock_guard<std::mutex> lock(mutex);
        // Every request's path is recorded in order, even one that is refused or left unanswered.
        updatePaths.push_back(request.updater_path());
        // Reply::none sends nothing back, so the client waits until its deadline.
        if (!systemUpdateAnswered)
            return Reply::none();
        // A path that localPath refuses answers RESULT_WRONG_PARAMETER only when answers are on.
        if (!folder) {
            response.set_result(RESULT_WRONG_PARAMETER);
            return Reply::response(response);
        }
        response.set_result(static_cast<QueryResult>(systemUpdateResult));
        response.set_result_string(systemUpdateText);
        // The starter runs only when the configured result is OK, and its answer replaces both the
        // result and the text.
        if (systemUpdateResult != RESULT_OK || !updateStarter)
            return Reply::response(response);
        const UpdateAnswer answer = updateStarter(*folder);
        response.set_result(static_cast<QueryResult>(answer.result));
        response.set_result_string(answer.text);
        return Reply::response(response);
    });

    serve<GetCalibrationDataRequest, GetCalibrationDataResponse>(
        instrument, "GetCalibrationData", [this](const GetCalibrationDataRequest&, GetCalibrationDataResponse& response) {
            std::lock_guard<std::mutex> lock(mutex);
            response.set_result(RESULT_OK);
            response.set_calibration_data(calibration);
        });

    serve<SetCalibrationDataRequest, SetCalibrationDataResponse>(
        instrument, "SetCalibrationData", [this](const SetCalibrationDataRequest& request, SetCalibrationDataResponse& response) {
            std::lock_guard<std::mutex> lock(mutex);
            // Calibration data is kept as an opaque string and given back unchanged by
            // GetCalibrationData.
            calibration = request.calibration_data();
            response.set_result(RESULT_OK);
        });
}

void SimulatedFileSystemService::setForcedResult(const std::string& method, std::optional<int> result)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A nullopt result erases the entry, so the method does its normal work again.
    if (result)
        forcedResults[method] = *result;
    else
        forcedResults.erase(method);
}

void SimulatedFileSystemService::setSystemUpdateAnswer(int result, const std::string& resultText, bool answered)
{
    std::lock_guard<std::mutex> lock(mutex);
    systemUpdateResult = result;
    systemUpdateText = resultText;
    // Applies to requests that arrive afterwards.
    systemUpdateAnswered = answered;
}

void SimulatedFileSystemService::setUpdateStarter(UpdateStarter starter)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Taking the lock waits for any running starter call, so the old starter is never called after
    // this returns.
    updateStarter = std::move(starter);
}

std::vector<std::string> SimulatedFileSystemService::systemUpdatePaths() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return updatePaths;
}

void SimulatedFileSystemService::setExternalRootPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    externalRootPath = path;
}

void SimulatedFileSystemService::setCalibrationData(const std::string& data)
{
    std::lock_guard<std::mutex> lock(mutex);
    calibration = data;
}

std::string SimulatedFileSystemService::calibrationData() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return calibration;
}

int SimulatedFileSystemService::globalSettingsWrites() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return globalSettingsWriteCount;
}

int SimulatedFileSystemService::synchronizations() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return synchronizeCount;
}

// Returns a copy, so later writes do not change a list the caller holds.
std::vector<SimulatedFileSystemService::Write> SimulatedFileSystemService::writes() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return writeLog;
}

void SimulatedFileSystemService::clearWrites()
{
    std::lock_guard<std::mutex> lock(mutex);
    writeLog.clear();
}

} // namespace Pelmora::Simulator
