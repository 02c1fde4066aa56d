// The file system's check of a local update folder: install.info read from
// any bytes, beside a few files that its lines may name.
#include "FuzzTarget.h"

#include "API/Client/RemoteFileSystem.h"
#include "ScratchFolder.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <fstream>
#include <string>

namespace {

struct UpdateFolder {
    UpdateFolder()
    {
        // "rootfs.tgz" holds "rootfs" (MD5 307cfa55...), "empty" nothing.
        std::ofstream(Poco::Path(path, "rootfs.tgz").toString(), std::ios::binary) << "rootfs";
        std::ofstream(Poco::Path(path, "empty").toString(), std::ios::binary);
        Poco::File(Poco::Path(path, "folder").toString()).createDirectories();
    }

    // The target writes the manifest for every input: in memory where it
    // can be.
    PelmoraFuzz::ScratchFolder folder{"-install-info"};
    const Poco::Path& path = folder.path;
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
