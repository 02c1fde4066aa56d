#pragma once

#include "API/Client/RemoteFileSystem.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Pelmora::Marivelle {

// The update package: a zip archive read in place from a block that outlives
// it, its manifest install.info and the check of every file it lists.
//
// A file is named by its base name, the entry name after its last "/": that
// is the name it gets on the instrument, where every file lands in one flat
// folder, so the listed names are matched to base names exactly and the
// package must not hold two files of one base name, nor one that is empty,
// "." or "..", or holds a control character, nor one whose name is not
// UTF-8. Folder entries (names ending in "/") carry no file and are left out.
class UpdatePackage {
public:
    struct File {
        int zipIndex = 0;
        juce::String baseName;
        std::int64_t size = 0;
    };

    // What install.info says. The reader's grammar: lines end at LF, CR, CR LF
    // or a zero byte; a line holding "VERSION" anywhere gives the version
    // (the line without its first 8 characters), else one holding "TIME_EST"
    // the time (without its first 9; its leading integer the minutes); every
    // other line must split at spaces, tabs, CR and LF (double quotes group)
    // into exactly two tokens, a name and a 32-character digest. Later lines
    // replace earlier ones. A line that is not UTF-8 is defective.
    struct Manifest {
        juce::String version;
        juce::String timeEstimateText;
        std::int64_t timeEstimate = 0;
        std::map<juce::String, juce::String> digests; // by name, in code-point order
    };

    static constexpr const char* manifestName = "install.info";
    static constexpr std::size_t blockSize = RemoteFileSystem::chunkSize;
    // A longer estimate is taken as a day: the install time-out stays finite.
    static constexpr int longestTimeEstimateMinutes = 1440;

    // Over the block in place; it is never copied.
    UpdatePackage(const void* data, std::size_t size);
    ~UpdatePackage();
    UpdatePackage(const UpdatePackage&) = delete;
    UpdatePackage& operator=(const UpdatePackage&) = delete;

    // Every entry of the archive, folders included.
    int getNumEntries() const;
    // The files to transfer, in the archive's directory order.
    const std::vector<File>& files() const { return fileList; }
    // The file of that exact base name, or null.
    const File* findEntry(const juce::String& baseName) const;
    // A new stream over the file's uncompressed bytes, or null.
    std::unique_ptr<juce::InputStream> openEntry(const File& file);
    // False when two files share a base name or one is unsafe (see above).
    bool hasSafeNames() const;

    // False on the first defective line; a manifest that reads to its end may
    // still lack a version, a time or a file (isComplete).
    static bool readManifest(juce::InputStream& in, Manifest& manifest);
    static bool isComplete(const Manifest& manifest);
    // The estimate that a TIME_EST text gives: C's atoi of it (leading white
    // space and a sign allowed, 0 without digits), held at
    // longestTimeEstimateMinutes; never overflows.
    static std::int64_t timeEstimateOf(const juce::String& text);

    // The whole check: safe names, a complete manifest, every listed file
    // present and its MD5 equal to the listed digest. Returns the total size
    // of the listed files, 0 when the package is invalid; the version and
    // estimate are handed out only then. Progress runs over the listed bytes
    // (setTotalSize, then addProgress per block) with a pause after every
    // block that spreads about two seconds over the check. A stop request
    // ends it early with the total; the caller looks at its stop flag first.
    std::uint64_t validatePackage(juce::String& version, int& timeEstimate,
                                  RemoteFileSystem::ProgressListener& listener);

    // Digests size bytes of the stream block by block. False when the stream
    // ends early or reading fails; a stop request ends with true and a partial
    // digest.
    static bool computeMD5(juce::InputStream& in, std::int64_t size, unsigned char* digest, int pauseMs,
                           RemoteFileSystem::ProgressListener& listener);

    // Reads until count bytes arrived or the stream ends; the bytes read.
    static int readFully(juce::InputStream& in, char* buffer, int count);

private:
    juce::MemoryInputStream block;
    juce::ZipFile archive;
    std::vector<File> fileList;
};

} // namespace Pelmora::Marivelle
