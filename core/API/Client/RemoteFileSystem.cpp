/*
 * Turns each file-system operation into one synchronous FileSystemService call through the
 * client's stub. Each method builds its request, runs the call through callService, which turns a
 * missing stub or an rpc_error into false, and then checks the response's result code. Paths
 * always travel as Unix-style text. getFileList turns the nested node tree of the reply into
 * FileEntry trees. Most calls use the client's default timeout; writeFile uses the long one, and
 * startSystemUpdate uses its own fixed constant.
 */
#include "API/Client/RemoteFileSystem.h"

#include "API/Client/Client.h"
#include "API/Message/FileSystemMessages.pelrpc.h"
#include "pelrpc/rpc.h"

namespace Pelmora {
namespace {

using NebuProtocolMessage::FileSystemService_Stub;
using NebuProtocolMessage::GetFileListResponse_FileNode;

std::string unixText(const Poco::Path& path)
{
    // PATH_UNIX gives '/' separators whatever the host's native style, so every request carries
    // the same path form.
    return path.toString(Poco::Path::PATH_UNIX);
}

// Depth first, so a child's whole subtree is filled before its next sibling.
void copyNode(const GetFileListResponse_FileNode& node, FileSystemBase::FileEntry& entry)
{
    entry.name = node.name();
    entry.isFolder = node.is_folder();
    // Reserving the exact child count lets the emplace_back calls below fill the vector without
    // growing it again.
    entry.children.reserve(node.child_node_size());
    for (const GetFileListResponse_FileNode& child : node.child_node()) {
        entry.children.emplace_back();
        // The recursion works on back() right after emplace_back, so each child is filled in place
        // and never copied afterwards.
        copyNode(child, entry.children.back());
    }
}

// Runs one synchronous stub call; false when there is no stub yet (the client
// never connected) or when the call did not end OK.
template <class Invoke>
bool callService(Client* client, Invoke&& invoke)
{
    // The stub is looked up on every call rather than stored, so each call uses whatever stub the
    // client holds at that moment.
    const auto stub = client->getFileSystemService();
    if (!stub)
        return false;
    try {
        invoke(*stub);
        return true;
    } catch (const pelrpc::rpc_error&) {
        return false;
    }
}

} // namespace

RemoteFileSystem::RemoteFileSystem(Client* owner)
    : client(owner)
{
}

Poco::Path RemoteFileSystem::getExternalRootPath()
{
    NebuProtocolMessage::GetExternalRootPathRequest request;
    NebuProtocolMessage::GetExternalRootPathResponse response;
    const bool answered = callService(client, [&](FileSystemService_Stub& stub) {
        stub.GetExternalRootPath(request, &response, client->getDefaultTimeout());
    });
    // On failure the caller gets a default-constructed Poco::Path and can test for it.
    if (!answered || response.result() != NebuProtocolMessage::RESULT_OK)
        return Poco::Path();
    // The root path is parsed as Unix-style text, the same form the requests use.
    return Poco::Path(response.root_path(), Poco::Path::PATH_UNIX);
}

bool RemoteFileSystem::getFileList(const Poco::Path& folder, std::vector<FileEntry>& entries, bool recurse)
{
    NebuProtocolMessage::GetFileListRequest request;
    request.set_folder_path(unixText(folder));
    request.set_recurse_directories(recurse);
    NebuProtocolMessage::GetFileListResponse response;
    const bool answered = callService(client, [&](FileSystemService_Stub& stub) {
        stub.GetFileList(request, &response, client->getDefaultTimeout());
    });
    // The function returns before touching entries, so a failed call leaves the caller's vector as
    // it was.
    if (!answered || response.result() != NebuProtocolMessage::RESULT_OK)
        return false;

    // New top-level entries are appended after any already in entries; the vector is not cleared
    // first.
    for (const GetFileListResponse_FileNode& node : response.file_node()) {
        entries.emplace_back();
        copyNode(node, entries.back());
    }
    return true;
}

bool RemoteFileSystem::synchronize()
{
    NebuProtocolMessage::SynchronizeRequest request;
    NebuProtocolMessage::SynchronizeResponse response;
    const bool answered = callService(client, [&](FileSystemService_Stub& stub) {
        stub.Synchronize(request, &response, client->getDefaultTimeout());
    });
    return answered && response.result() == NebuProtocolMessage::RESULT_OK;
}

bool RemoteFileSystem::writeFile(const Poco::Path& file, std::uint64_t offset, const std::string& data)
{
    NebuProtocolMessage::WriteFileRequest request;
    request.set_file_path(unixText(file));
    request.set_file_offset_bytes(offset);
    request.set_buffer(data);
    NebuProtocolMessage::WriteFileResponse response;
    const bool answered = callService(client, [&](FileSystemService_Stub& stub) {
        // Writes carry a data buffer, so they use the client's long timeout instead of the default
        // one.
        stub.WriteFile(request, &response, client->getLongTimeout());
    });
    return answered && response.result() == NebuProtocolMessage::RESULT_OK;
}

bool RemoteFileSystem::deleteFile(const Poco::Path& file, bool recursive)
{
    NebuProtocolMessage::DeleteFileRequest request;
    request.set_file_path(unixText(file));
    request.set_recursive(recursive);
    NebuProtocolMessage::DeleteFileResponse response;
    const bool answered = callService(client, [&](FileSystemService_Stub& stub) {
        stub.DeleteFile(request, &response, client->getDefaultTimeout());
    });
    return answered && response.result() == NebuProtocolMessage::RESULT_OK;
}

bool RemoteFileSystem::startSystemUpdate(const Poco::Path& updaterPath, std::string& resultText)
{
    NebuProtocolMessage::StartSystemUpdateRequest request;
    request.set_updater_path(unixText(updaterPath));
    NebuProtocolMessage::StartSystemUpdateResponse response;
    const bool answered = callService(client, [&](FileSystemService_Stub& stub) {
        // The update start uses the class's fixed startSystemUpdateTimeoutMs rather than either
        // client timeout.
        stub.StartSystemUpdate(request, &response, startSystemUpdateTimeoutMs);
    });
    // Without an answer, resultText is left untouched.
    if (!answered)
        return false;
    // Once the call is answered, resultText is set even when the result is not OK, so the caller
    // can show why the update did not start.
    resultText = response.result_string();
    return response.result() == NebuProtocolMessage::RESULT_OK;
}

bool RemoteFileSystem::startSystemUpdate(std::string& resultText)
{
    // The qualified name binds the call to this class's overload directly, without virtual
    // dispatch.
    return RemoteFileSystem::startSystemUpdate(Poco::Path(updateFolder), resultText);
}

bool RemoteFileSystem::getCalibrationData(std::string& data)
{
    NebuProtocolMessage::GetCalibrationDataRequest request;
    NebuProtocolMessage::GetCalibrationDataResponse response;
    const bool answered = callService(client, [&](FileSystemService_Stub& stub) {
        stub.GetCalibrationData(request, &response, client->getDefaultTimeout());
    });
    if (!answered)
        return false;
    // Like resultText above, data is overwritten whenever an answer came back, even when the
    // result is not OK.
    data = response.calibration_data();
    return response.result() == NebuProtocolMessage::RESULT_OK;
}

bool RemoteFileSystem::setCalibrationData(const std::string& data)
{
    NebuProtocolMessage::SetCalibrationDataRequest request;
    request.set_calibration_data(data);
    NebuProtocolMessage::SetCalibrationDataResponse response;
    const bool answered = callService(client, [&](FileSystemService_Stub& stub) {
        stub.SetCalibrationData(request, &response, client->getDefaultTimeout());
    });
    return answered && response.result() == NebuProtocolMessage::RESULT_OK;
}

bool RemoteFileSystem::writeGlobalSettings()
{
    NebuProtocolMessage::WriteGlobalSettingsRequest request;
    NebuProtocolMessage::WriteGlobalSettingsResponse response;
    const bool answered = callService(client, [&](FileSystemService_Stub& stub) {
        stub.WriteGlobalSettings(request, &response, client->getDefaultTimeout());
    });
    return answered && response.result() == NebuProtocolMessage::RESULT_OK;
}

} // namespace Pelmora
