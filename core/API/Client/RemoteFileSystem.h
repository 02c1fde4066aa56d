#pragma once

#include "API/Client/FileSystemBase.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Pelmora {

class Client;

// Proxy of the instrument's FileSystemService. Every operation is one
// synchronous call through the owning client's stub, with the client's
// timeouts as they are at the moment of the call, and reduces its outcome
// to false (or an empty path) on any failure. Calls made before the client
// has ever connected fail at once.
class RemoteFileSystem : public FileSystemBase
{
public:
    // Implemented by callers of the upload and check operations; called on
    // the thread that runs the operation.
    class ProgressListener
    {
    public:
        virtual void setTotalSize(std::uint64_t totalBytes) = 0;
        virtual void addProgress(std::int64_t bytes) = 0;
        // Asked before every chunk and every file; true ends the operation.
        virtual bool shouldStop() = 0;

    protected:
        ~ProgressListener() = default;
    };

    static constexpr std::size_t chunkSize = 131072;
    static constexpr const char* updateFolder = "/Updater/CurrentUpdater";
    static constexpr const char* manifestFileName = "install.info";
    static constexpr int startSystemUpdateTimeoutMs = 30000;
    static constexpr int digestPauseBudgetMs = 2000;
    static constexpr int shortestDigestPauseMs = 10;

    explicit RemoteFileSystem(Client* owner);

    Poco::Path getExternalRootPath() override;
    bool getFileList(const Poco::Path& folder, std::vector<FileEntry>& entries, bool recurse) override;
    bool synchronize() override;
    bool writeFile(const Poco::Path& file, std::uint64_t offset, const std::string& data) override;
    bool deleteFile(const Poco::Path& file, bool recursive) override;
    bool startSystemUpdate(const Poco::Path& updaterPath, std::string& resultText) override;
    bool getCalibrationData(std::string& data) override;
    bool setCalibrationData(const std::string& data) override;

    bool writeGlobalSettings();

    // Starts the update from the fixed update folder.
    bool startSystemUpdate(std::string& resultText);

    // Writes the local file in chunks of chunkSize at offsets k * chunkSize.
    // True when every chunk was written or a stop request ended the upload.
    // The remote file is not truncated: a longer file already there keeps
    // its tail.
    bool uploadFile(const Poco::Path& localFile, const Poco::Path& remoteFile, ProgressListener* listener);

    // Empties updateFolder, then uploads every file (not subfolders) of the
    // local folder into it. Fails without writing when the remote folder
    // could not be emptied but still holds entries.
    bool uploadFolder(const Poco::Path& localFolder, ProgressListener* listener);

    // Checks a local update folder against its manifest: version and time
    // estimate lines and the MD5 of every listed file. Returns the total
    // size of the listed files, 0 when the check fails; a stop request
    // between files returns the total unchecked.
    static std::uint64_t validateUpdateFolder(const Poco::Path& folder, std::string& version, int& timeEstimate,
                                              ProgressListener* listener);

    // The pause after each digested chunk for listed files of this total:
    // digestPauseBudgetMs spread over the whole chunks, 0 below
    // shortestDigestPauseMs or when there is no whole chunk.
    static int digestPauseMs(std::uint64_t totalBytes);

    // Writes the 16-byte MD5 of the file into digest. A stop request ends
    // with true and the digest of what was read so far. pauseMs is slept
    // after every chunk when a listener is given.
    static bool computeFileMd5(const Poco::Path& file, unsigned char* digest, ProgressListener* listener,
                               int pauseMs);

private:
    Client* const client;
};

} // namespace Pelmora
