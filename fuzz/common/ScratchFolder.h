#pragma once

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <string>

namespace PelmoraFuzz {

// A folder of its own under the temporary folder (in memory where the
// system has /dev/shm), removed with everything in it when this goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& suffix)
        : path(Poco::TemporaryFile::tempName(Poco::File("/dev/shm").exists() ? "/dev/shm" : "") + suffix)
    {
        Poco::File(path).createDirectories();
    }
    ~ScratchFolder()
    {
        try {
            Poco::File(path).remove(true);
        } catch (const Poco::Exception&) {
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const Poco::Path path;
};

} // namespace PelmoraFuzz
