#include "API/Client/RemoteFileSystem.h"

#include "API/Client/BinaryFileRead.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <algorithm>
#include <exception>

namespace Pelmora {

bool RemoteFileSystem::uploadFile(const Poco::Path& localFile, const Poco::Path& remoteFile,
                                  ProgressListener* listener)
{
    BinaryFileRead reader;
    if (!reader.open(localFile.toString().c_str()))
        return false;

    // The chunk is read straight into the string that writeFile sends, so it
    // is copied only into the request; its capacity is kept for every chunk.
    std::string chunk;
    chunk.reserve(chunkSize);
    std::uint64_t remaining = static_cast<std::uint64_t>(reader.getSize());
    std::uint64_t offset = 0;

    while (remaining > 0) {
        if (listener != nullptr && listener->shouldStop())
            return true;

        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunkSize));
        chunk.resize(n);
        if (!reader.read(chunk.data(), n))
            return false;
        if (!writeFile(remoteFile, offset, chunk))
            return false;

        offset += n;
        remaining -= n;
        if (listener != nullptr)
            listener->addProgress(static_cast<std::int64_t>(n));
    }
    return true;
}

bool RemoteFileSystem::uploadFolder(const Poco::Path& localFolder, ProgressListener* listener)
{
    const Poco::Path remoteFolder(updateFolder);

    // WriteFile never truncates, so a file left from an earlier update that is
    // longer than its successor would keep its tail. A failed delete is
    // harmless only when nothing is left in the folder (or it is absent).
    if (!deleteFile(remoteFolder, true)) {
        std::vector<FileEntry> leftovers;
        if (getFileList(remoteFolder, leftovers, false) && !leftovers.empty())
            return false;
    }

    try {
        bool result = true;
        for (Poco::DirectoryIterator entry(localFolder), end; entry != end; ++entry) {
            if (!result)
                break;
            if (listener != nullptr && listener->shouldStop())
                break;
            // Only regular files: opening a named pipe or a device would
            // wait for a writer, or read for ever.
            if (!entry->isFile())
                continue;

            Poco::Path remoteFile(remoteFolder);
            remoteFile.makeDirectory();
            remoteFile.setFileName(entry.name());
            result = uploadFile(entry.path(), remoteFile, listener);
        }
        return result;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace Pelmora
