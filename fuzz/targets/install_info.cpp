// The file system's check of a local update folder: install.info read from
// any bytes, beside a few files that its lines may name.
#include "FuzzTarget.h"

#include "API/Client/RemoteFileSystem.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <string>

namespace {

struct UpdateFolder {
    UpdateFolder()
    {
        Poco::File(path).createDirectories();
        // "rootfs.tgz" holds "rootfs" (MD5 307cfa55...), "empty" nothing.
        std::ofstream(Poco::Path(path, "rootfs.tgz").toString(), std::ios::binary) << "rootfs";
        std::ofstream(Poco::Path(path, "empty").toString(), std::ios::binary);
        Poco::File(Poco::Path(path, "folder").toString()).createDirectories();
    }

    // In memory where the system has such a folder: the target writes the
    // manifest for every input.
    Poco::Path path{Poco::TemporaryFile::tempName(Poco::File("/dev/shm").exists() ? "/dev/shm" : "") + "-install-info"};
    // Removed at exit, with whatever the last input left.
    Poco::TemporaryFile remover{path.toString()};
};

UpdateFolder& folder()
{
    static UpdateFolder instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Poco::Path& path = folder().path;
    {
        std::ofstream out(Poco::Path(path, Pelmora::RemoteFileSystem::manifestFileName).toString(),
                          std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string version;
    int timeEstimate = 0;
    const std::uint64_t total = Pelmora::RemoteFileSystem::validateUpdateFolder(path, version, timeEstimate, nullptr);
    // Only files of the folder count; nothing the manifest names outside it.
    if (total > 6)
        __builtin_trap();
    return 0;
}
