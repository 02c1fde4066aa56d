#pragma once

#include <Poco/Path.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Pelmora {

// The instrument's file service as the client library sees it. Remote paths
// travel in Unix form ("/" between elements, a leading "/" when absolute).
class FileSystemBase
{
public:
    // One node of a remote file list, with its whole subtree.
    struct FileEntry
    {
        std::string name;
        bool isFolder = false;
        std::vector<FileEntry> children;
    };

    virtual ~FileSystemBase() = default;

    // An empty path when the instrument cannot say.
    virtual Poco::Path getExternalRootPath() = 0;

    // Appends the listing to entries; entries stay untouched on failure.
    virtual bool getFileList(const Poco::Path& folder, std::vector<FileEntry>& entries, bool recurse) = 0;

    virtual bool synchronize() = 0;

    // Writes data at offset into the remote file, creating it; the file is
    // never truncated.
    virtual bool writeFile(const Poco::Path& file, std::uint64_t offset, const std::string& data) = 0;

    virtual bool deleteFile(const Poco::Path& file, bool recursive) = 0;

    // resultText receives the instrument's text whenever it answers, also
    // when the answer is a failure.
    virtual bool startSystemUpdate(const Poco::Path& updaterPath, std::string& resultText) = 0;

    // data receives the instrument's bytes whenever it answers.
    virtual bool getCalibrationData(std::string& data) = 0;

    virtual bool setCalibrationData(const std::string& data) = 0;
};

} // namespace Pelmora
